#include "host/session/SessionUdpReplyPathPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

void SessionUdpReplyPathPort::lendState(const std::function<void(SessionState&)>& function) {
    core_.lendState(function);
}

std::weak_ptr<UdpReplyPathPort> SessionUdpReplyPathPort::weakSession() {
    return core_.weakPort<UdpReplyPathPort>(this);
}

const std::shared_ptr<SerialQueue>& SessionUdpReplyPathPort::mediaQueue() const { return core_.queues.media; }

const std::shared_ptr<SerialQueue>& SessionUdpReplyPathPort::videoSendQueue() const { return core_.queues.videoSend; }

const SessionTransport& SessionUdpReplyPathPort::transport() const { return core_.transport; }

const std::shared_ptr<UdpPathInspector>& SessionUdpReplyPathPort::udpPathInspector() const {
    return core_.services.udpPathInspector;
}

uint16_t SessionUdpReplyPathPort::mediaPort() const { return core_.mediaPort; }

void SessionUdpReplyPathPort::handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
    (void)core_.ingress.handleIncomingUDP(datagram, from);
}

StreamController& SessionUdpReplyPathPort::stream() { return *core_.engines.stream; }

}  // namespace orvane
