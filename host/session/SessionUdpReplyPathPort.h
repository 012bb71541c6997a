#pragma once

#include "host/session/UdpReplyPathPort.h"

namespace orvane {

class SessionCore;

// The session's side of the UDP reply path's port: each member is one call
// on the session's core, of which it is a member (weakSession() hands it out
// owning the core).
class SessionUdpReplyPathPort final : public UdpReplyPathPort {
  public:
    explicit SessionUdpReplyPathPort(SessionCore& core) : core_(core) {}

    const SessionTransport& transport() const override;
    const std::shared_ptr<UdpPathInspector>& udpPathInspector() const override;
    uint16_t mediaPort() const override;
    void lendState(const std::function<void(SessionState&)>& function) override;
    std::weak_ptr<UdpReplyPathPort> weakSession() override;
    const std::shared_ptr<SerialQueue>& mediaQueue() const override;
    const std::shared_ptr<SerialQueue>& videoSendQueue() const override;
    void handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) override;
    StreamController& stream() override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
