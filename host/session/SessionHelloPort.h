#pragma once

#include "host/session/HelloHandshakePort.h"

namespace orvane {

class SessionCore;

// The session's side of the hello handler's port: each member is one call
// on the session's core, of which it is a member (weakSession() hands it out
// owning the core).
class SessionHelloPort final : public HelloHandshakePort {
  public:
    explicit SessionHelloPort(SessionCore& core) : core_(core) {}

    void lendState(const std::function<void(SessionState&)>& function) override;
    std::weak_ptr<HelloHandshakePort> weakSession() override;
    const Clock& clock() const override;
    const std::shared_ptr<SerialQueue>& controlQueue() const override;
    const std::string& pairingSecret() const override;
    bool acceptNonce(ByteView nonce) override;
    std::vector<VideoCodecType> hostCodecs() const override;
    bool isTcp() const override;
    void sendControl(const ControlMessage& message) override;
    void sendControlImmediately(const ControlMessage& message) override;
    void close(std::string reason) override;
    void logRefusal(std::string_view reason) const override;
    bool commitAuthentication(HelloCommit commit) override;
    void activate(ActivationRequest request) override;
    std::optional<NetworkInterface> primaryPhysicalIPv4Interface() override;
    std::shared_ptr<UdpFlow> makeFallbackUDPConnection(const FallbackUDPRequest& request) override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
