#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/StreamConnector.h"
#include "platform/net/TcpListener.h"

namespace orvane {

class NetContext;

// What every connection a TcpStreamConnector opens gets.
struct TcpStreamConnectorOptions {
    bool noDelay = true;
    std::optional<TcpKeepAlive> keepAlive{};
};

// Opens outgoing TCP connections that are then used: the guest agent's link
// to the host. Each connect() is independent; its completion runs once on
// `queue`, with a connected, idle connection (its taker sets the state
// handler and starts it) or with why none opened. `host` is an address
// literal or a name. Any thread.
class TcpStreamConnector {
  public:
    using Completion = StreamConnector::Completion;

    virtual ~TcpStreamConnector() = default;
    virtual void connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue,
                         Completion completion) = 0;
};

// On a NetIo context: resolves the host and tries its addresses in turn.
class AsioTcpStreamConnector final : public TcpStreamConnector,
                                     public std::enable_shared_from_this<AsioTcpStreamConnector> {
  public:
    AsioTcpStreamConnector(std::shared_ptr<NetContext> context, TcpStreamConnectorOptions options);

    void connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue, Completion completion) override;

  private:
    const std::shared_ptr<NetContext> context_;
    const TcpStreamConnectorOptions options_;
};

}  // namespace orvane
