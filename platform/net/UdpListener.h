#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/NetError.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// How a UDP listener binds, and the bounds that keep a flood of datagrams
// from costing unbounded memory.
struct UdpListenerOptions {
    uint16_t port = 0;  // 0: an ephemeral port, see boundPort()
    bool reuseAddress = true;
    // A numeric IPv4 or IPv6 address to bind to; empty: every address of
    // both families ("::", dual stack).
    std::string bindAddress{};
    // The IP traffic class (IPv6) and type of service (IPv4) of what the
    // flows send, e.g. 0xB8 for expedited forwarding; none: the default.
    std::optional<int> trafficClass{};
    // Flows announced to the new-flow handler but not yet started. Datagrams
    // from further new endpoints are dropped until the taker catches up.
    size_t maxUntakenFlows = 64;
    // Datagrams waiting in one flow for its receive handler; later ones are
    // dropped. 256 datagrams of 1,200 bytes are 2.6 ms of a 1 Gbit/s link.
    size_t maxQueuedDatagramsPerFlow = 256;
    // The same bound in bytes, so that 256 datagrams of 64 KiB cannot pile up.
    size_t maxQueuedBytesPerFlow = 1 << 20;
    // The socket's receive buffer; absorbs bursts while the taker's queue is busy.
    int receiveBufferBytes = 4 << 20;
};

// Receives datagrams on the dual-stack "::" and sorts them into one UdpFlow
// per remote endpoint; each new endpoint is announced to the new-flow handler.
// The port is bound when the listener is made. Handlers (set before start)
// run on the start queue and never start after cancel() has returned; they
// must not hold their listener strongly. cancel() closes the socket: flows
// still held stop receiving, and their sends fail.
class UdpListener {
  public:
    using StateHandler = std::function<void(const NetState& state)>;
    using NewFlowHandler = std::function<void(std::shared_ptr<UdpFlow> flow)>;

    virtual ~UdpListener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewFlowHandler(NewFlowHandler handler) = 0;
    virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
    virtual void cancel() = 0;
    virtual uint16_t boundPort() const = 0;
};

}  // namespace orvane
