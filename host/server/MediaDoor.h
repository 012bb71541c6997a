#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "host/server/MediaFlowTable.h"
#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The media door: the UDP media listener and the flows it hands out, at most
// 32, those silent for 60 s first to go, and never one a session vouched for
// in the last seconds (see MediaFlowTable). It decides which flows are held
// and drops a flow that failed or was evicted; what a datagram means is the
// owner's, through route. The flow table has its own lock, taken once per
// datagram and never held while a flow or the owner is called.
//
// open() and close() run on the owner's queue; datagrams arrive on the flow
// queue. Every handler holds it weakly.
class MediaDoor : public std::enable_shared_from_this<MediaDoor> {
  public:
    struct Dependencies {
        Network& network;
        const Clock& clock;
        uint16_t port = 0;
        // Where the listener reports and where the flows deliver.
        std::shared_ptr<SerialQueue> listenQueue;
        std::shared_ptr<SerialQueue> flowQueue;
        std::function<void(const std::string& line)> log;
        // One non-empty datagram of a held flow; true when a session vouched
        // for it (it opened with the session's key), which keeps the flow live.
        std::function<bool(ByteView datagram, const std::shared_ptr<UdpFlow>& flow)> route;
        // A flow the door let go (evicted, idle, failed) after it was
        // cancelled, so that whoever sends on it stops at once; may be empty.
        std::function<void(const std::shared_ptr<UdpFlow>& flow)> dropped{};
    };

    explicit MediaDoor(Dependencies dependencies);

    // Listens on the port (replacing a listener); the error when it cannot.
    std::optional<NetError> open();
    // Cancels the listener and every flow.
    void close();
    // Forgets every flow and returns them, for the owner to cancel.
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> takeFlows();
    // Drops the flows silent for more than 60 s.
    void pruneIdle();

    size_t flowCount() const;
    // The port the listener holds; 0 before it started.
    uint16_t boundPort() const { return boundPort_; }

  private:
    void accept(std::shared_ptr<UdpFlow> flow);
    void arrived(const std::shared_ptr<UdpFlow>& flow, ByteView datagram);
    void forget(const std::shared_ptr<UdpFlow>& flow);
    void drop(const std::vector<std::shared_ptr<UdpFlow>>& flows) const;
    std::chrono::nanoseconds now() const;

    const Dependencies dependencies_;
    std::shared_ptr<UdpListener> listener_;  // on the listen queue
    std::atomic<uint16_t> boundPort_{0};
    mutable std::mutex lock_;
    MediaFlowTable flows_;  // guarded by lock_
};

}  // namespace orvane
