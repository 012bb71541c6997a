#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/net/Network.h"

namespace orvane {

// The control door: the TCP control listener and its service advertisement.
// It keeps the listener and the advert, replacing both on every open; what
// becomes of a connection, and of a listener that failed, is the owner's.
// Dead peers are noticed after 15 s of silence and three unanswered probes
// 5 s apart, well before a client's own reconnect gives up. open() and
// close() run on the owner's queue, where connections and failures arrive.
class ControlDoor : public std::enable_shared_from_this<ControlDoor> {
  public:
    struct Dependencies {
        Network& network;
        std::shared_ptr<SerialQueue> queue;
        uint16_t port = 0;
        // The listener failed; every failure is reported, a repeated one too.
        std::function<void(const NetError& error)> onFailed;
        // A new connection, to be admitted (or cancelled) by the owner.
        std::function<void(std::shared_ptr<StreamConnection> connection)> onConnection;
    };

    static constexpr TcpKeepAlive keepAlive{.idle = std::chrono::seconds(15), .interval = std::chrono::seconds(5)};

    explicit ControlDoor(Dependencies dependencies);

    // Listens on the port and advertises what `advert` makes of the bound
    // port; the error when it cannot listen (nothing changes then).
    std::optional<NetError> open(const std::function<ServiceRecord(uint16_t boundPort)>& advert);
    // Withdraws the advert and cancels the listener.
    void close();

    bool isOpen() const { return listener_ != nullptr; }
    // The port the listener holds; 0 before it started.
    uint16_t boundPort() const { return boundPort_; }

  private:
    const Dependencies dependencies_;
    // On the queue only.
    std::shared_ptr<TcpListener> listener_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    std::atomic<uint16_t> boundPort_{0};
};

}  // namespace orvane
