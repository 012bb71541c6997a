#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/Bytes.h"
#include "core/security/UDPReplayWindow.h"
#include "core/transport/DatagramCodec.h"
#include "core/wire/InputEvent.h"
#include "core/wire/PacketHeader.h"
#include "host/session/HostSessionInterface.h"
#include "host/session/LifecycleRole.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// Takes the client's datagrams from the media listener and from the
// single-UDP path. Each must be exactly as long as its header says; beyond
// that only probes (answered plainly, before anything else, authenticated or
// not) and, on the single-UDP path, control datagrams (the control channel's)
// are taken without a seal. Everything else must come from a live session,
// open under its key and pass the replay window of its channel and epoch;
// it then stamps the client's activity and goes by channel: input to the Mac
// or the isolated seat, loss requests to the streaming side, pings answered
// with sealed pongs. Media-listener datagrams also move the reply path
// (UdpReplyPath).
//
// Nothing is ever reported to the client for a dropped datagram, and no
// reply goes out unsealed but a probe's acknowledgement, which echoes only
// what the probe carried: a flood of probes costs one reply of the same
// size per probe and nothing that stays behind.
//
// State: the ingress owns the probe acknowledgements' counter and the replay
// windows of every sealed datagram the session takes (media listener,
// single-UDP, USB), under its own lock; it reads the session's lifecycle and
// key through LifecycleRole, seals and sends replies through TransportRole,
// and hands control datagrams, input and reply-path moves on through its
// Links.
//
// Threads: both entries run on whatever thread the server delivers on; the
// ingress's lock is held only for the replay check.
class DatagramIngress {
  public:
    struct Parts {
        LifecycleRole& lifecycle;  // the facts checked before anything is opened or answered
        TransportRole& transport;  // the single-UDP path, reply sealing and sending
        SessionEngines& engines;   // the stream's loss recovery
    };
    // Where an accepted datagram goes on to; each is required.
    struct Links {
        // One control datagram of the single-UDP path, to the control channel.
        std::function<bool(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration)>
            handleSingleUDPControl;
        // An accepted media-listener datagram came on `from` (the reply path).
        std::function<void(const std::shared_ptr<UdpFlow>& from)> updateReplyPath;
        // The client's input, to the Mac or the isolated seat.
        std::function<void(const InputEvent& event)> deliverInput;
    };

    // How a session's single-UDP path takes datagrams.
    enum class SingleUDPPath {
        none,      // not a single-UDP session, or it has no raw send
        rawOnly,   // a raw send but no reliable layer: control datagrams are taken and dropped
        reliable,  // control datagrams go to the reliable layer
    };
    static SingleUDPPath singleUDPPath(const SessionTransport& transport);

    DatagramIngress(Parts parts, Links links);

    // See HostSessionInterface::handleIncomingUDP.
    bool handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from);
    // See HostSessionInterface::handleIncomingSingleUDP.
    bool handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration);

    // The header of a datagram of at least 16 bytes whose header parses and
    // whose length is exactly 16 + the header's payload length.
    static std::optional<PacketHeader> framedHeader(ByteView datagram);
    // The plain acknowledgement of a framed probe: channel probeAck, flags
    // none, the probe's epoch and timestamp, `sequence`, and the probe's
    // payload unchanged, so exactly as long as the probe.
    static Bytes probeAck(const PacketHeader& probe, ByteView datagram, uint32_t sequence);
    // The replay check of an opened datagram (window of its channel and
    // epoch) and, when it passes, the client's activity stamp.
    bool acceptFresh(const PacketHeader& header);

    // How many replay windows (channel and epoch pairs) exist; for tests.
    size_t replayWindowCount() const;

  private:
    enum class Path { mediaListener, singleUDP };

    void answerProbe(const PacketHeader& probe, ByteView datagram, const std::shared_ptr<UdpFlow>& from);
    // Opens a sealed datagram of a live session; nothing when any check fails.
    std::optional<OpenedDatagram> openLive(ByteView datagram);
    // False for a channel this path has no action for.
    bool route(Path path, const OpenedDatagram& opened, const std::shared_ptr<UdpFlow>& from);
    void answerPing(Path path, const OpenedDatagram& ping, const std::shared_ptr<UdpFlow>& from);

    const Parts parts_;
    const Links links_;
    std::atomic<uint32_t> probeAckSeq_{0};
    mutable std::mutex replayLock_;
    std::map<uint16_t, UDPReplayWindow> replayWindows_;  // key: channel + 256 * epoch
};

}  // namespace orvane
