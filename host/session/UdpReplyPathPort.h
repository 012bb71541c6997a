#pragma once

#include <cstdint>
#include <memory>

#include "core/common/Bytes.h"
#include "host/session/SessionStateLender.h"
#include "host/session/SessionTransport.h"
#include "host/stream/StreamController.h"
#include "platform/net/UdpFlow.h"
#include "platform/net/UdpPathInspector.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the UDP reply path reaches of its session: its state record (the
// incoming and reply connections, the pin, the path, the flags), its
// transport (the TCP control connection and its interface resolver), the
// machine's path inspector, the media port, datagram ingress for what a
// pinned connection receives, the stream engine a move resyncs, and the
// queues its connections run and are cancelled on. The session implements
// it; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class UdpReplyPathPort : public SessionStateLender {
  public:
    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<UdpReplyPathPort> weakSession() = 0;
    // Where pinned connections run and replies go out, and the video
    // transmit queue a replaced connection's cancel waits behind.
    virtual const std::shared_ptr<SerialQueue>& mediaQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& videoSendQueue() const = 0;

    virtual const SessionTransport& transport() const = 0;
    // None when the host pins nothing.
    virtual const std::shared_ptr<UdpPathInspector>& udpPathInspector() const = 0;
    // The host's media port, which a pinned IPv4 connection binds; 0 for any.
    virtual uint16_t mediaPort() const = 0;
    // A datagram that came on a pinned connection, as if on `from` (see
    // HostSessionInterface::handleIncomingUDP).
    virtual void handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) = 0;
    // The stream engine; its own locks are never taken inside lendState.
    virtual StreamController& stream() = 0;
};

}  // namespace orvane
