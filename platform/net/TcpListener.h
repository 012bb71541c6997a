#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/NetError.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

struct TcpKeepAlive {
    std::chrono::seconds idle{15};     // silence before the first probe
    std::chrono::seconds interval{5};  // between probes
    friend bool operator==(const TcpKeepAlive&, const TcpKeepAlive&) = default;
};

// How a TCP listener binds and what every accepted connection gets.
struct TcpListenerOptions {
    uint16_t port = 0;  // 0: an ephemeral port, see boundPort()
    bool noDelay = true;
    std::optional<TcpKeepAlive> keepAlive{};
    bool reuseAddress = true;
    // A numeric IPv4 or IPv6 address to bind to; empty: every address of
    // both families ("::", dual stack).
    std::string bindAddress{};
};

// Accepts TCP connections on the dual-stack "::" (IPv4 peers appear as
// "::ffff:…"). The port is bound when the listener is made, so a port in use
// fails there; start() begins accepting and reports `ready`.
//
// Handlers (set before start) run on the start queue, one at a time, and none
// starts after cancel() has returned. A new connection arrives idle: its
// taker starts it. A listener that fails stays failed. Handlers must not hold
// their listener strongly; cancel() releases them.
class TcpListener {
  public:
    using StateHandler = std::function<void(const NetState& state)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<StreamConnection> connection)>;

    virtual ~TcpListener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
    // Stops accepting and closes the listening socket; connections already
    // handed out live on.
    virtual void cancel() = 0;
    virtual uint16_t boundPort() const = 0;
};

}  // namespace orvane
