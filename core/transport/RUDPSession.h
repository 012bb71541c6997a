#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPReorderBuffer.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Why a message handed to RUDPSession will not reach the peer.
enum class RUDPDeliveryFailure {
    messageTooLarge,  // over 8192 chunks (8,683,520 bytes); refused at once
    sessionStopped,   // enqueued while the session is stopped; refused at once
    timedOut,         // not fully acknowledged within 12 s of enqueueing; given up
};

std::string_view toString(RUDPDeliveryFailure failure);

// The settings of one RUDPSession.
struct RUDPSessionParams {
    // Bytes the receiving side may hold for the peer: every stored chunk of a
    // partial message, charged its bytes plus its bookkeeping
    // (RUDPSession::storedChunkOverheadBytes), and every completed message
    // waiting for an earlier one.
    // 64 MiB holds seven of the largest messages (8,683,520 bytes); without a
    // budget a peer could pin 256 of them (2.1 GB) for 12 s, or 64 partial
    // ones (576 MB) for 30 s.
    size_t receiveBudgetBytes = 64 * 1024 * 1024;
    // A hard cap for a peer not yet trusted (see RUDPSession::setReceiveCap);
    // nothing: no cap.
    std::optional<size_t> receiveCapBytes{};
    // Partial incoming messages held at once; a new one past this evicts the
    // oldest.
    size_t maxPartialMessages = 64;
    // Completed message IDs remembered (each at most 30 s) so that late
    // duplicates are acknowledged but not delivered again.
    size_t maxRememberedCompletions = 256;
    // Completed messages waiting for an earlier one; past this the nearest
    // gap is skipped (see RUDPReorderBuffer).
    size_t maxWaitingMessages = RUDPReorderBuffer::maxHeld;
};

// Carries whole messages reliably and exactly once over an unreliable
// datagram path (the control messages of a single-UDP session). It owns no
// socket: every payload it wants sent goes to onSendRUDPPayload, and the owner
// hands every payload received for it to ingest().
//
// Sending: a message is cut into chunks of up to 1060 bytes; at most 16 chunks
// of one message are in flight; a chunk not acknowledged within the adaptive
// retransmit timeout (initially 90 ms, fed by acknowledgement round trips and
// updateRTT) is resent on a 15 ms tick. Receiving: chunks are acknowledged
// one by one, completed messages are delivered once, and their IDs remembered
// (at most RUDPSessionParams::maxRememberedCompletions, at most 30 s) so late
// duplicates are acknowledged but not delivered again; a plain and a sealed message with the same ID are two
// messages. The `encrypted` flag travels with every payload: the owner seals,
// opens and checks. Completed messages are delivered in the order they were
// sent (see RUDPReorderBuffer for how gaps that cannot fill are skipped).
//
// Limits (RUDPSessionParams): maxPartialMessages partial incoming messages
// (the oldest is evicted), 30 s for a partial message, 12 s for an outgoing
// one (then onDeliveryFailed), and the receive budget. A chunk that would take
// the held bytes past the budget first releases completed messages early, gaps
// skipped as when more than maxWaitingMessages wait, then evicts the oldest
// other partial messages;
// when even that leaves no room the chunk is dropped unanswered, so its
// sender resends it later. debugState() counts each of these.
//
// Threads: any thread may call the public members; one lock guards the state
// and the retransmit tick runs on the session's own queue "com.orvane.rudp".
// Callbacks are copied under the lock and always called after it is released,
// so they may call back into the session (and the owner may hold its own lock
// while feeding the session). Install callbacks before start().
class RUDPSession : public std::enable_shared_from_this<RUDPSession> {
    struct Passkey {};

  public:
    static constexpr size_t windowChunks = 16;
    static constexpr uint64_t completedMemoryNs = 30'000'000'000;
    static constexpr uint64_t partialMessageLifetimeNs = 30'000'000'000;
    static constexpr uint64_t sendGiveUpNs = 12'000'000'000;
    static constexpr std::chrono::milliseconds tickInterval{15};
    static constexpr std::chrono::milliseconds tickLeeway{3};
    // What a stored chunk costs besides its bytes: its map node and buffer
    // (about 80 bytes with the allocator's rounding). An empty chunk is
    // legal, so without this 64 partial messages of 8192 empty chunks would
    // hold about 50 MB while counting as nothing.
    static constexpr size_t storedChunkOverheadBytes = 96;

    // For tests and diagnostics: what the receive budget holds and has done.
    struct DebugState {
        size_t heldBytes = 0;  // charged against the receive budget now
        size_t partialMessages = 0;
        size_t waitingMessages = 0;           // completed, waiting for an earlier one
        uint64_t budgetReleasedMessages = 0;  // completed messages released early by the budget
        uint64_t budgetEvictedPartials = 0;   // partial messages forgotten by the budget
        uint64_t budgetDroppedChunks = 0;     // chunks dropped unanswered by the budget
        friend bool operator==(const DebugState&, const DebugState&) = default;
    };

    // The session keeps `runtime` for its clock, queue and timers; the runtime
    // must outlive it. The timer holds the session weakly, hence shared_ptr.
    static std::shared_ptr<RUDPSession> create(Runtime& runtime, const RUDPSessionParams& params = {});
    RUDPSession(Passkey, Runtime& runtime, const RUDPSessionParams& params);
    ~RUDPSession();

    RUDPSession(const RUDPSession&) = delete;
    RUDPSession& operator=(const RUDPSession&) = delete;

    // Called (outside the lock) with every payload to send, in the order
    // built; `encrypted` says whether the payload must travel sealed. The
    // receiver may call back into the session.
    std::function<void(ByteView payload, bool encrypted)> onSendRUDPPayload;
    // Called with every completed message, in sending order, after its
    // acknowledgement was sent. When onCompleteMessageWithProtection is
    // installed it is called instead, with whether the message arrived sealed.
    std::function<void(ByteView message)> onCompleteMessage;
    std::function<void(ByteView message, bool wasEncrypted)> onCompleteMessageWithProtection;
    // Called from the retransmit tick when a message is given up
    // (RUDPDeliveryFailure::timedOut) so that the owner can answer or close
    // instead of waiting for a reply that will never come.
    std::function<void(uint32_t msgID, RUDPDeliveryFailure reason)> onDeliveryFailed;

    // Retransmission runs only between start() and stop(). stop() forgets
    // every pending and partial message; until the next start(), enqueued
    // messages are refused and ingested payloads ignored.
    void start();
    void stop();

    // Queues `message` and sends its first chunks at once. Returns the
    // message ID (the first is 1), or why the message is refused.
    std::expected<uint32_t, RUDPDeliveryFailure> enqueueMessage(ByteView message, bool encrypted);

    // One received payload of this layer; `wasEncrypted` says whether it
    // arrived sealed. Malformed payloads are ignored.
    void ingest(ByteView rudpPayload, bool wasEncrypted);

    // Caps what the receiving side holds, partial messages and completed ones
    // waiting for order together, far below the budget: until its peer is
    // authenticated, a single-UDP session holds at most 65,536 bytes for it.
    // Under a cap nothing is released early or evicted to make room: a chunk
    // that does not fit is dropped unanswered (the peer resends it later).
    // Lifted (nothing) once the peer is authenticated; the budget then rules.
    void setReceiveCap(std::optional<size_t> capBytes);

    // A round-trip time the peer measured sets the retransmit timeout at once.
    void updateRTT(double ms);
    double currentRetransmitTimeoutMs() const;

    DebugState debugState() const;

  private:
    struct PendingTx {
        uint32_t msgID = 0;
        bool encrypted = false;
        // Framed data chunks, ready to send; never changed once queued, so
        // a send outside the lock shares them instead of copying each one.
        std::shared_ptr<const std::vector<Bytes>> chunks;
        // Bytes, not bits: the resend and acknowledgement paths walk them per
        // chunk, and a bit iterator costs several steps each.
        std::vector<uint8_t> acked;
        size_t ackedCount = 0;
        std::vector<uint64_t> sentAtNs;  // 0 = never sent
        uint64_t createdNs = 0;
    };
    struct ReceiveKey {
        uint32_t id = 0;
        bool encrypted = false;
        friend auto operator<=>(const ReceiveKey&, const ReceiveKey&) = default;
    };
    struct IncomingMsg {
        uint16_t totalChunks = 0;
        std::map<uint16_t, Bytes> chunks;
        uint64_t createdNs = 0;
        size_t chargedBytes = 0;  // against the receive budget
    };
    struct Outgoing {
        std::shared_ptr<const std::vector<Bytes>> chunks;  // a data chunk: (*chunks)[index] ...
        size_t index = 0;
        RUDPFramer::AckBytes ack{};  // ... or, without chunks, the acknowledgement
        bool encrypted = false;

        ByteView bytes() const { return chunks ? ByteView((*chunks)[index]) : ByteView(ack); }
        static Outgoing acknowledgement(uint32_t msgID, uint16_t chunkIdx, uint32_t ackMask, bool encrypted) {
            return {.chunks = nullptr,
                    .index = 0,
                    .ack = RUDPFramer::ackBytes(msgID, chunkIdx, ackMask),
                    .encrypted = encrypted};
        }
    };
    // What one locked step leaves to do once the lock is released.
    struct Effects {
        // The sends and deliveries start in the calling thread's spare
        // buffers (spareBuffers) and leave their buffers there again.
        Effects();
        ~Effects();
        Effects(const Effects&) = delete;
        Effects& operator=(const Effects&) = delete;

        std::vector<Outgoing> sends;
        std::vector<uint32_t> givenUp;
        std::shared_ptr<TimerSource> timerToCancel;
        std::vector<RUDPReorderBuffer::Message> deliveries;

        bool empty() const { return sends.empty() && givenUp.empty() && !timerToCancel && deliveries.empty(); }
    };
    struct Callbacks {
        std::function<void(ByteView, bool)> send;
        std::function<void(ByteView)> complete;
        std::function<void(ByteView, bool)> completeWithProtection;
        std::function<void(uint32_t, RUDPDeliveryFailure)> failed;
    };

    // Nearly every step sends something (an acknowledgement at least), and
    // every completed message is delivered, so each thread keeps the buffers
    // of its last step's sends and deliveries for its next one instead of
    // allocating them per datagram. A step nested in a callback finds them
    // taken and allocates its own.
    struct SpareBuffers {
        std::vector<Outgoing> sends;
        std::vector<RUDPReorderBuffer::Message> deliveries;
    };
    static SpareBuffers& spareBuffers();
    static constexpr size_t maxSpareEntries = 64;

    uint64_t nowNs() const;
    Callbacks callbacksLocked(const Effects& effects) const;
    void startTimerLocked();
    void tick();
    // The tick runs on a 15 ms grid from the timer's start, but a beat with
    // nothing due is skipped: after each tick the timer sleeps until the beat
    // before the first at which something falls due as things stand. A step
    // that adds something due sooner pulls the timer back accordingly
    // (pullTickLocked); one that shortens the retransmit timeout or leaves
    // nothing to do wakes it for the next beat (wakeTickLocked), where a tick
    // looks again or stops the timer. So every resend, give-up and expiry
    // happens on the beat it would on a timer that never skipped one.
    uint64_t nextDueLocked(uint64_t now) const;
    bool idleLocked() const { return pendingTx_.empty() && incoming_.empty() && reorder_.empty(); }
    void skipIdleBeatsLocked();
    void pullTickLocked(uint64_t dueNs);
    void sleepUntilLocked(uint64_t clockNow, uint64_t beatNs);
    void wakeTickLocked() { pullTickLocked(0); }
    static void sendChunk(PendingTx& tx, size_t index, uint64_t now, Effects& effects);
    void sendNeverSentLocked(PendingTx& tx, size_t budget, uint64_t now, Effects& effects);
    void retransmitLocked(PendingTx& tx, uint64_t now, Effects& effects);
    void ingestAck(ByteView payload, bool wasEncrypted);
    void applyAckLocked(PendingTx& tx, uint16_t chunkIdx, uint32_t ackMask, uint64_t now);
    void ingestData(ByteView payload, bool wasEncrypted);
    void storeChunkLocked(const ReceiveKey& key, IncomingMsg& msg, uint16_t chunkIdx, ByteView chunk, uint64_t now,
                          Effects& effects);
    IncomingMsg* partialForLocked(const ReceiveKey& key, uint16_t chunkCount, uint64_t now);
    bool makeRoomLocked(const ReceiveKey& key, size_t charge, Effects& effects);
    bool evictOldestPartialLocked(const ReceiveKey* spared);
    void erasePartialLocked(std::map<ReceiveKey, IncomingMsg>::iterator it);
    void pruneCompletedLocked(uint64_t now);
    void rememberCompletedLocked(const ReceiveKey& key, uint64_t now);
    void takeSample(uint64_t sentAtNs, uint64_t now);
    static void run(const Callbacks& callbacks, Effects& effects);

    Runtime& runtime_;
    const RUDPSessionParams params_;
    mutable std::mutex lock_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<TimerSource> timer_;
    bool timerRunning_ = false;
    uint64_t tickOriginNs_ = 0;  // the grid's origin: the clock when the timer started
    uint64_t nextTickNs_ = 0;    // the beat the timer is armed for
    uint64_t adaptiveRetransmitNs_;
    uint32_t nextMsgID_ = 0;
    std::map<uint32_t, PendingTx> pendingTx_;
    std::map<ReceiveKey, IncomingMsg> incoming_;
    // Nodes of finished partial messages and of their chunks, buffers
    // included, and of forgotten completions, kept for the next ones (a few:
    // bounded whatever the peer sends). Every received message passes
    // through all three maps.
    static constexpr size_t maxSpareNodes = 16;
    std::vector<std::map<ReceiveKey, IncomingMsg>::node_type> spareIncoming_;
    std::vector<std::map<uint16_t, Bytes>::node_type> spareChunks_;
    std::vector<std::map<ReceiveKey, uint64_t>::node_type> spareCompleted_;
    std::map<ReceiveKey, uint64_t> completedMsgIDs_;
    std::deque<ReceiveKey> completedMsgOrder_;
    RUDPReorderBuffer reorder_;
    size_t partialBytes_ = 0;  // charged by the chunks in incoming_
    uint64_t budgetReleasedMessages_ = 0;
    uint64_t budgetEvictedPartials_ = 0;
    uint64_t budgetDroppedChunks_ = 0;
    std::optional<size_t> receiveCap_;
    bool isActive_ = false;
    bool stopped_ = false;
};

}  // namespace orvane
