#pragma once

#include "host/session/DatagramIngressPort.h"

namespace orvane {

class SessionCore;

// The session's side of datagram ingress's port: each member is one call on
// the session's core, of which it is a member.
class SessionIngressPort final : public DatagramIngressPort {
  public:
    explicit SessionIngressPort(SessionCore& core) : core_(core) {}

    bool isClosed() const override;
    std::optional<PairingCrypto> liveCrypto() const override;
    void noteClientActivity() override;
    SingleUDPPath singleUDPPath() const override;
    bool handleSingleUDPControl(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) override;
    void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) override;
    std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                   uint8_t epoch) override;
    void sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) override;
    void updateReplyPath(const std::shared_ptr<UdpFlow>& from) override;
    void deliverInput(const InputEvent& event) override;
    void handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
