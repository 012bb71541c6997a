#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/control/NetworkPathKind.h"
#include "host/api/HostSessionSnapshot.h"
#include "host/stream/VirtualWorkspaceClosePolicy.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

class HostSessionInterface;

// Handed to the active single-UDP session with a datagram from an address the
// server does not know: the session calls it, synchronously, only for a
// sealed datagram that opened with its key and passed its replay window, and
// the server then moves the peer to that address.
using SingleUDPMigration = std::function<void()>;

// A session's flags, read together under the session's own lock.
struct HostSessionFlags {
    bool isAuthenticated = false;  // the hello was verified and the welcome sent
    bool isStreaming = false;
    bool isClosed = false;     // close has run
    bool isDisplaced = false;  // another client replaced it
    friend bool operator==(const HostSessionFlags&, const HostSessionFlags&) = default;

    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
};

// What a session tells its owner. The server installs them, each holding the
// server weakly, before it starts the session.
struct HostSessionCallbacks {
    // Asked synchronously while a hello is validated, with the hello's own
    // time stamp (none for an unstamped hello): false rejects the handshake
    // as replayed.
    std::function<bool(ByteView nonce, std::optional<int64_t> helloStampedAtMs)> onValidateHandshakeNonce;
    // One log line of the session.
    std::function<void(const std::string& line)> onLog;
    // On the session's thread, outside its lock, after the handshake
    // succeeded and before the welcome is sent.
    std::function<void(const std::shared_ptr<HostSessionInterface>& session, const std::string& deviceName,
                       NetworkPathKind path)>
        onPrepareTakeover;
    // Once the welcome is out and the session is live.
    std::function<void(const std::shared_ptr<HostSessionInterface>& session, const std::string& deviceName,
                       NetworkPathKind path)>
        onAuthenticated;
    // On the session's thread whenever it publishes a snapshot, unless closed.
    std::function<void(const HostSessionSnapshot& snapshot)> onSnapshotUpdated;
    // Last in close, exactly once, when close was asked to notify.
    std::function<void(const std::shared_ptr<HostSessionInterface>& session, const std::string& reason)> onDisconnected;
    // The session ended or stopped streaming and left a virtual display
    // behind: the display generation it owned, or nothing.
    std::function<void(std::optional<uint64_t> generation)> onScheduleGraceTeardown;
    // A stream job of the session reuses the existing virtual display.
    std::function<void()> onCancelGraceTeardown;
};

// One connected client, as the host server sees it: what the server reads,
// starts, feeds and closes. The session's own working belongs to the session.
class HostSessionInterface {
  public:
    // What a single-UDP session's reliable layer may hold before its hello is
    // verified: a hello is far smaller.
    static constexpr size_t singleUDPPreAuthReceiveCapBytes = 65'536;

    virtual ~HostSessionInterface() = default;

    // A random UUID in text form, fixed at construction; it keys the
    // server's pending table.
    virtual const std::string& sessionID() const = 0;
    // The device name of the client's hello; nothing before authentication.
    virtual std::optional<std::string> clientDeviceName() const = 0;
    virtual HostSessionFlags flags() const = 0;
    // Live, and its active stream captures the isolated seat.
    virtual bool isIsolatedSeatStreamActive() const = 0;

    virtual void setCallbacks(HostSessionCallbacks callbacks) = 0;
    // Arms the handshake deadline and starts the transport.
    virtual void start() = 0;
    // A USB session: start(), then the control frame that promoted its
    // channel, then it attaches to the channel, whose frames queued meanwhile
    // are replayed in arrival order. An undecodable first frame closes it.
    virtual void startUSB(Bytes initialControlPayload) = 0;

    // Ignored once closed. Applies `policy` to the session's workspace and,
    // with `notifyDisconnected`, calls onDisconnected last.
    virtual void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) = 0;
    // Marks the session displaced, tells its client, and closes it with
    // "Replaced by <name>" and the hand-off policy.
    virtual void notifyReplacedAndClose(std::string byDeviceName) = 0;

    // Offers one datagram of the media listener that came on `from`. True
    // when the session consumed it (answered a probe, or opened and used a
    // sealed packet); the server then does nothing more with it.
    virtual bool handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) = 0;
    // The media listener let `flow` go (evicted, idle or failed; already
    // cancelled): a session sending on it stops at once and takes the path
    // of the client's next accepted datagram. Nothing by default.
    virtual void udpFlowDropped(const std::shared_ptr<UdpFlow>& flow) { (void)flow; }

    // Offers one datagram of the punch port to a single-UDP session; true when
    // consumed. A sealed control datagram must open and pass the replay
    // window (then `onAuthenticatedMigration`, when given, runs before the
    // payload goes on); a plain one is taken only as a reliable-message
    // acknowledgement once authenticated, and before that as any reliable
    // payload whose data chunks declare at most 62 chunks. Media datagrams
    // only sealed, and only while live.
    //
    // Until authenticated, the session's reliable layer holds at most
    // singleUDPPreAuthReceiveCapBytes for its peer, partial messages and
    // messages waiting for order together; a chunk beyond that is dropped
    // unacknowledged. Without the cap one unauthenticated peer could pin
    // about 21 MB (64 partial messages plus 256 completed ones), and the 24
    // peers the server keeps about 500 MB; with it they hold 1.6 MB.
    virtual bool handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) = 0;

    // Sends on the session's control channel, never blocking the caller.
    virtual void sendControl(ControlMessage message) = 0;

    // While live and streaming: the next video frame is a full picture.
    virtual void forceVisualRefresh() = 0;
    // While streaming the isolated seat: reapplies its capture geometry.
    virtual void refreshIsolatedSeatCaptureGeometry() = 0;
};

}  // namespace orvane
