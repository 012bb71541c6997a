#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/Bytes.h"
#include "core/control/ClientCapabilities.h"
#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"
#include "core/control/StreamConfig.h"
#include "core/security/PairingCrypto.h"
#include "core/security/SealSequenceCounter.h"
#include "core/security/UDPReplayWindow.h"
#include "core/transport/RUDPFramer.h"
#include "core/wire/PacketHeader.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionTransport.h"
#include "host/stream/MediaLink.h"
#include "platform/net/NetError.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// What the hello handler commits once the client proved the pairing secret.
struct HelloCommit {
    PairingCrypto crypto;
    std::string deviceName;
    ClientCapabilities capabilities;
    StreamConfig negotiatedConfig;
};

// The session's control channel: starts the session under the handshake
// deadline, runs the TCP control connection (its receive loop, frame limits,
// sealed control and the replay check), carries control as reliable messages
// on the single-UDP path, and sends control messages on every transport. It
// leaves what a message means to the dispatcher and USB framing to
// UsbBinding.
//
// Sealed TCP control is switched on right after the welcome; from then on
// every inbound frame must be sealed with epoch 1 and a fresh sequence, and
// every outbound one but `welcome` and `authRejected` is sealed with the next
// transmit sequence. Frames are built on the control queue, so sequences
// follow the order of sending.
//
// Every failure ends the session with an English reason, the policy
// preserveForGracePeriod and the owner notified.
//
// State: the channel owns its sealing state (counters, the inbound replay
// window, whether sealed control is on) and the handshake deadline, under its
// own lock; the session's lifecycle and key it reads and commits through
// LifecycleRole, and what a message leads to it hands on through its Links.
//
// Threads: the TCP connection's events, the handshake timer, every send and
// the single-UDP message handling run on the control queue; replies on the
// media queue. The receive buffer and the send backlog are the control
// queue's alone.
class ControlChannel final : public ControlSenderRole {
  public:
    static constexpr std::chrono::seconds handshakeTimeout{8};
    // Every sealed frame and datagram the channel sends, and the only epoch
    // of sealed control it takes.
    static constexpr uint8_t sessionEpoch = MediaLink::sessionEpoch;
    // The largest message (its JSON) the single-UDP reliable layer carries.
    static constexpr size_t singleUDPMessageLimitBytes = RUDPFramer::maxChunkBytes * RUDPFramer::maxChunksPerMessage;
    static constexpr size_t receiveChunkBytes = 262'144;
    // Unsent TCP bytes a peer that never reads may leave behind: before
    // authentication it can only make the host echo heartbeats; after it,
    // one largest frame plus room for the replies around it.
    static constexpr size_t preAuthSendBacklogBytes = 1'048'576;
    static constexpr size_t sendBacklogMarginBytes = 1'048'576;
    // A receive buffer that grew past this is released once drained.
    static constexpr size_t receiveBufferShrinkBytes = 1'048'576;

    static constexpr std::string_view handshakeTimeoutReason = "TCP handshake timeout";
    static constexpr std::string_view tcpFailedPrefix = "TCP failed: ";
    static constexpr std::string_view decodeErrorPrefix = "Control decode error: ";
    // A peer's frame that is JSON but no message we know (a hello without
    // its fields): skipped, as every unknown message is, and before the key
    // exists logged as a refusal.
    static constexpr std::string_view unreadableMessageReason =
        "unreadable control message: a JSON object that is no known message";
    static constexpr std::string_view clientClosedReason = "Client closed TCP connection";
    static constexpr std::string_view receiveErrorPrefix = "TCP receive error: ";
    static constexpr std::string_view sendBacklogReason = "Control send backlog exceeded";
    static constexpr std::string_view sequenceExhaustedReason = "Control sequence space exhausted";

    // Where a decoded message and the facts of a commit go; each is required.
    struct Links {
        // A decoded message, to the session's dispatcher; on the control queue.
        std::function<void(const ControlMessage&)> dispatch;
        // The replay check of an opened single-UDP control datagram (the
        // ingress's window); one that passes stamps the client's activity.
        std::function<bool(const PacketHeader&)> acceptFresh;
        // A committed hello's configuration, to the stream, before the welcome
        // that admits any stream request.
        std::function<void(const StreamConfig&)> adoptNegotiatedConfig;
        // The session starts: shared services that follow the session started
        // last (the display manager's trace) turn to this one.
        std::function<void()> followSharedTraces;
        // A TCP session's hello that the server's gate checked, on the control
        // queue as soon as the session starts.
        std::function<void(const ControlMessage::Hello&)> handleVerifiedHello;
    };

    ControlChannel(LifecycleRole& lifecycle, QueuesRole& queues, const SessionTransport& transport, Links links);

    // Arms the handshake deadline and starts the transport (the TCP
    // connection, or the reliable layer); a USB session's binding goes on
    // from there. Once; nothing when the session is closed or authenticated,
    // or its deadline already ended.
    void start();
    // Before start(), on a TCP session: the hello the server's gate checked
    // goes to the hello handler first, then the bytes that followed it are
    // decoded as if just received.
    void admitVerifiedHello(AdmittedHello admitted);
    // Cancels the handshake deadline for good: the session authenticated or
    // closed. A later start() arms nothing.
    void endHandshakeDeadline();

    // Sends one message to the client; any thread. The JSON is built on the
    // calling thread, the transport work on the control queue in call order.
    // Refusals the caller can answer come back at once: an unencodable
    // message, or one too large for the single-UDP reliable layer (also
    // logged). A send after close is dropped silently.
    ControlSendResult sendControl(const ControlMessage& message) override;
    // The same, all on the control queue that the caller already runs on.
    void sendControlImmediately(const ControlMessage& message) override;

    // Seals `payload` as one reply datagram (a pong) with the next reply
    // sequence and the given channel, timestamp and epoch; nothing without a
    // key. Shared by the single-UDP and USB paths.
    std::optional<Bytes> sealReplyDatagram(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                           uint8_t epoch);
    // A reply on the single-UDP path, sent from the media queue.
    void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch);

    // The hello handler's commit: unless the session is closed, displaced or
    // already authenticated, stores the key, the client and the negotiated
    // configuration, marks it authenticated, stamps its activity and stops
    // the handshake deadline; on USB it lifts the channel's pre-authentication
    // limits. False when nothing was committed.
    bool commitAuthentication(HelloCommit commit);
    // Activation's welcome: queued on the control queue, sent plain, and,
    // when `enableSealedControl`, sealed control switched on in the same task
    // so that no inbound frame is decoded in between.
    void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) override;

    // One TCP frame for `message` as sendControl would build it: sealed with
    // the next sequence when sealed control is on; nothing when closed, when
    // it cannot be built or when the sequence space is used up (the session
    // then closes). On the control queue.
    std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message);
    // Sends a built frame, counting it against the send backlog. On the
    // control queue.
    void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion = {});

    // Construction: the reliable layer's callbacks, each holding the session
    // weakly, and its receive cap until the hello is verified.
    void installSingleUDPCallbacks();

    // One control datagram of the single-UDP path (see
    // HostSessionInterface::handleIncomingSingleUDP); false for anything
    // else, which datagram ingress takes. A plain chunk before
    // authentication may declare at most this many chunks: a hello fits.
    static constexpr uint16_t maxPlainPreAuthChunks = 62;
    bool handleIncomingSingleUDPControl(ByteView datagram, const std::function<void()>& onAuthenticatedMigration);

    // The inbound replay check of sealed TCP control, for tests of its window.
    bool acceptInboundControlSequence(uint8_t epoch, uint32_t sequence);

    // The channel's own sealing state. The sealed counters (TCP control,
    // single-UDP control, replies) count from 0 and hand out 1 first; they
    // refuse to wrap (SealSequenceCounter), so no nonce repeats under the
    // session key. Sealed TCP control, once on, stays on.
    struct Counters {
        SealSequenceCounter tcpControlTxSeq{};
        UDPReplayWindow inboundControlSequenceWindow{};
        SealSequenceCounter singleUDPControlSeq{};
        SealSequenceCounter pongSeq{};
        bool isSealedControlOn = false;
    };
    // Runs `function(counters)` under the channel's own lock, never the
    // session's (tests set counters near their end through it).
    template <class F>
    decltype(auto) withCounters(F&& function) {
        std::lock_guard guard(lock_);
        return std::forward<F>(function)(counters_);
    }

  private:
    // One reading of the lifecycle's facts together with the session key.
    struct Facts {
        bool isAuthenticated = false;
        bool isClosed = false;
        std::optional<PairingCrypto> crypto{};
    };
    Facts readFacts() const;
    bool isAuthenticated() const;
    bool isClosed() const;
    void handshakeTimedOut();
    void handleConnectionState(const NetState& state);
    void receiveNextControlChunk();
    void handleControlReceive(Bytes content, bool isComplete, const std::optional<NetError>& error);
    // Decodes every whole frame of the buffer; false when the session closed.
    bool decodeBufferedFrames();
    // Gives the incomplete frame at `offset` its whole buffer at once.
    void reserveForNextFrame(size_t offset);
    std::optional<Bytes> tcpFrameFromJson(const std::string& json, bool mayBeSealed);
    void sendJsonOnTransport(const std::string& json, bool mayBeSealed);
    void sendSingleUDPControlPayload(ByteView payload, bool encrypted);
    void handleSingleUDPControlMessage(ByteView message, bool wasEncrypted);
    void closeWith(std::string reason);
    // The close reason of a frame that could not be decoded; logged as a
    // refusal while the peer is not authenticated.
    std::string decodeFailureReason(const ControlFramingError& error, bool authenticated);
    size_t sendBacklogLimit() const;

    // Runs `function()` on the control queue while the session lives.
    template <class F>
    void onControlQueue(F&& function) {
        queues_.queues().control->async(
            [weak = lifecycle_.weakSession(), function = std::forward<F>(function)]() mutable {
                if (auto session = weak.lock()) function();
            });
    }
    const TcpTransport* tcp() const { return std::get_if<TcpTransport>(&transport_); }
    const SingleUDPTransport* singleUDP() const { return std::get_if<SingleUDPTransport>(&transport_); }
    const UsbTransport* usb() const { return std::get_if<UsbTransport>(&transport_); }

    LifecycleRole& lifecycle_;
    QueuesRole& queues_;
    const SessionTransport& transport_;
    const Links links_;
    // Guards the counters and the handshake deadline; never held over a call out.
    std::mutex lock_;
    Counters counters_;
    std::shared_ptr<TimerSource> handshakeTimer_;
    bool handshakeDeadlineEnded_ = false;

    // Set before start() and taken by it.
    std::optional<ControlMessage::Hello> verifiedHello_;
    // On the control queue only (filled before start() with what followed
    // a verified hello).
    Bytes tcpReceiveBuffer_;
    size_t unsentTCPBytes_ = 0;
    // The epoch of a sealed frame the sequence check just refused for its
    // epoch, so the close reason says so rather than "replayed".
    std::optional<uint8_t> refusedEpoch_;
};

}  // namespace orvane
