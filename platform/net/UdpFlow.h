#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/common/Bytes.h"
#include "platform/net/NetEndpoint.h"
#include "platform/net/NetError.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The datagrams between a UDP listener and one remote endpoint. The listener
// hands out one object per endpoint, so the object's identity means "same
// path"; a cancelled flow is forgotten, and the next datagram from its
// endpoint makes a new object.
//
// Datagrams that arrive before start() wait in the flow (a bounded number,
// see UdpListenerOptions; later ones are dropped). Once started, each goes to
// the receive handler on the start queue, in arrival order. Handlers (set
// before start) never start after cancel() has returned and must not hold
// their flow strongly; cancel() releases them.
class UdpFlow {
  public:
    using StateHandler = std::function<void(const NetState& state)>;
    // The view is valid during the call only.
    using ReceiveHandler = std::function<void(ByteView datagram)>;

    virtual ~UdpFlow() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setReceiveHandler(ReceiveHandler handler) = 0;
    // Reports `ready` on `queue`, then delivers what waited.
    virtual void start(std::shared_ptr<SerialQueue> queue) = 0;

    // Sends one datagram to the endpoint at once, on the caller's thread,
    // without allocating; any thread. The system's error when it is refused
    // (too large, flow cancelled, listener closed). Accepted datagrams may
    // still be lost.
    virtual std::error_code send(ByteView datagram) = 0;

    virtual void cancel() = 0;

    virtual const NetEndpoint& remoteEndpoint() const = 0;
    // The local interface the last datagram arrived on ("eth0"); nothing
    // when it cannot be told.
    virtual std::optional<std::string> arrivalInterfaceName() const { return std::nullopt; }
};

}  // namespace orvane
