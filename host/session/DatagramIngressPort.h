#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/InputEvent.h"
#include "core/wire/PacketHeader.h"
#include "host/session/HostSessionInterface.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// What datagram ingress reaches of its session: the lifecycle's facts it
// checks before it opens or answers anything, the activity stamp, and the
// neighbours an accepted datagram goes on to (the control channel's
// single-UDP layer and reply sealing, the reply path, the input side, the
// stream's loss recovery). The session implements it; a test fakes it.
//
// Every member may be called from any thread; none is called with a lock of
// the ingress held.
class DatagramIngressPort {
  public:
    virtual ~DatagramIngressPort() = default;

    // How the session's single-UDP path takes datagrams.
    enum class SingleUDPPath {
        none,      // not a single-UDP session, or it has no raw send
        rawOnly,   // a raw send but no reliable layer: control datagrams are taken and dropped
        reliable,  // control datagrams go to the reliable layer
    };

    virtual bool isClosed() const = 0;
    // The session key while the session is live (authenticated, not closed,
    // not displaced); nothing otherwise.
    virtual std::optional<PairingCrypto> liveCrypto() const = 0;
    // The client was heard from now (the monotonic media clock).
    virtual void noteClientActivity() = 0;

    virtual SingleUDPPath singleUDPPath() const = 0;
    // One control datagram of the single-UDP path, to the control channel.
    virtual bool handleSingleUDPControl(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) = 0;
    // A reply on the single-UDP path, sealed and sent by the control channel.
    virtual void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) = 0;
    // One reply datagram sealed with the next reply sequence; nothing without a key.
    virtual std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                           uint8_t epoch) = 0;
    // Sends a sealed reply to the session's current UDP reply connection, or
    // to `from` when it has none.
    virtual void sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) = 0;
    // An accepted media-listener datagram came on `from`.
    virtual void updateReplyPath(const std::shared_ptr<UdpFlow>& from) = 0;

    virtual void deliverInput(const InputEvent& event) = 0;
    virtual void handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) = 0;
};

}  // namespace orvane
