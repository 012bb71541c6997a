#include "core/transport/RUDPSession.h"

#include <algorithm>
#include <limits>

#include "core/common/ByteOrder.h"
#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPRetransmitTimeout.h"

namespace orvane {

std::string_view toString(RUDPDeliveryFailure failure) {
    switch (failure) {
        case RUDPDeliveryFailure::messageTooLarge: return "messageTooLarge";
        case RUDPDeliveryFailure::sessionStopped: return "sessionStopped";
        case RUDPDeliveryFailure::timedOut: return "timedOut";
    }
    return "unknown";
}

std::shared_ptr<RUDPSession> RUDPSession::create(Runtime& runtime, const RUDPSessionParams& params) {
    return std::make_shared<RUDPSession>(Passkey{}, runtime, params);
}

RUDPSession::RUDPSession(Passkey, Runtime& runtime, const RUDPSessionParams& params)
    : runtime_(runtime),
      params_(params),
      queue_(runtime.makeQueue("com.orvane.rudp", QualityOfService::userInteractive)),
      adaptiveRetransmitNs_(RUDPRetransmitTimeout::initialNs),
      reorder_(params.maxWaitingMessages),
      receiveCap_(params.receiveCapBytes) {}

void RUDPSession::setReceiveCap(std::optional<size_t> capBytes) {
    std::lock_guard guard(lock_);
    receiveCap_ = capBytes;
}

RUDPSession::~RUDPSession() { stop(); }

RUDPSession::SpareBuffers& RUDPSession::spareBuffers() {
    thread_local SpareBuffers spare;
    return spare;
}

RUDPSession::Effects::Effects()
    : sends(std::move(spareBuffers().sends)), deliveries(std::move(spareBuffers().deliveries)) {}

RUDPSession::Effects::~Effects() {
    auto keep = [](auto& buffer, auto& spare) {
        buffer.clear();
        if (buffer.capacity() <= maxSpareEntries && buffer.capacity() > spare.capacity()) spare = std::move(buffer);
    };
    auto& spare = spareBuffers();
    keep(sends, spare.sends);
    keep(deliveries, spare.deliveries);
}

uint64_t RUDPSession::nowNs() const {
    // 0 marks a chunk never sent, so time 0 itself is never stamped.
    return std::max<uint64_t>(runtime_.clock().monotonicNs(), 1);
}

// Only the callbacks the effects call are copied: most steps only send, and
// a callback holding more than a pointer costs an allocation to copy.
RUDPSession::Callbacks RUDPSession::callbacksLocked(const Effects& effects) const {
    Callbacks callbacks;
    if (!effects.sends.empty()) callbacks.send = onSendRUDPPayload;
    if (!effects.deliveries.empty()) {
        if (onCompleteMessageWithProtection) {
            callbacks.completeWithProtection = onCompleteMessageWithProtection;
        } else {
            callbacks.complete = onCompleteMessage;
        }
    }
    if (!effects.givenUp.empty()) callbacks.failed = onDeliveryFailed;
    return callbacks;
}

void RUDPSession::run(const Callbacks& callbacks, Effects& effects) {
    if (effects.timerToCancel) effects.timerToCancel->cancel();
    if (callbacks.send) {
        for (const auto& out : effects.sends) callbacks.send(out.bytes(), out.encrypted);
    }
    for (const auto& message : effects.deliveries) {
        if (callbacks.completeWithProtection) {
            callbacks.completeWithProtection(message.bytes, message.wasEncrypted);
        } else if (callbacks.complete) {
            callbacks.complete(message.bytes);
        }
    }
    if (callbacks.failed) {
        for (uint32_t msgID : effects.givenUp) callbacks.failed(msgID, RUDPDeliveryFailure::timedOut);
    }
}

void RUDPSession::start() {
    std::lock_guard guard(lock_);
    if (isActive_) return;
    isActive_ = true;
    stopped_ = false;
    if (!pendingTx_.empty() || !incoming_.empty() || !reorder_.empty()) startTimerLocked();
}

void RUDPSession::stop() {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard guard(lock_);
        isActive_ = false;
        stopped_ = true;
        timerRunning_ = false;
        pendingTx_.clear();
        incoming_.clear();
        partialBytes_ = 0;
        completedMsgIDs_.clear();
        completedMsgOrder_.clear();
        reorder_.reset();
        timer = std::move(timer_);
    }
    if (timer) timer->cancel();
}

namespace {

constexpr auto tickNs = static_cast<uint64_t>(std::chrono::nanoseconds(RUDPSession::tickInterval).count());

// The first beat of the grid from `originNs` strictly after `ns`.
uint64_t beatAfter(uint64_t originNs, uint64_t ns) {
    return ns < originNs ? originNs + tickNs : originNs + ((ns - originNs) / tickNs + 1) * tickNs;
}

}  // namespace

void RUDPSession::startTimerLocked() {
    if (!isActive_ || timerRunning_) return;
    timer_ = runtime_.makeTimer(queue_);
    timer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
    tickOriginNs_ = runtime_.clock().monotonicNs();
    nextTickNs_ = beatAfter(tickOriginNs_, tickOriginNs_);
    timer_->schedule(tickInterval, tickInterval, tickLeeway);
    timerRunning_ = true;
}

// What the tick would do first, and when, if nothing but time changed: a
// resend or a first send, a give-up, an expiry of a partial message, of a
// gap or of a remembered completion. `now` when the next beat has work (or
// stops the timer).
uint64_t RUDPSession::nextDueLocked(uint64_t now) const {
    if (idleLocked()) return now;
    uint64_t due = std::numeric_limits<uint64_t>::max();
    for (const auto& [msgID, tx] : pendingTx_) {
        due = std::min(due, tx.createdNs + sendGiveUpNs + 1);
        size_t inFlight = 0;
        bool neverSent = false;
        for (size_t i = 0; i < tx.chunks->size(); ++i) {
            if (tx.acked[i]) continue;
            if (tx.sentAtNs[i] == 0) {
                neverSent = true;
            } else {
                ++inFlight;
                due = std::min(due, tx.sentAtNs[i] + adaptiveRetransmitNs_);
            }
        }
        if (neverSent && inFlight < windowChunks) return now;
    }
    for (const auto& [key, msg] : incoming_) due = std::min(due, msg.createdNs + partialMessageLifetimeNs + 1);
    if (const auto expiry = reorder_.nextExpiryNs()) due = std::min(due, *expiry);
    if (!completedMsgOrder_.empty()) {
        const auto it = completedMsgIDs_.find(completedMsgOrder_.front());
        if (it == completedMsgIDs_.end() || completedMsgOrder_.size() > params_.maxRememberedCompletions) return now;
        due = std::min(due, it->second + completedMemoryNs + 1);
    }
    return due;
}

// After a tick: the timer sleeps through the beats with nothing due. An idle
// session's receive state (a partial message kept 30 s, say) then costs one
// wake-up instead of two thousand.
void RUDPSession::skipIdleBeatsLocked() {
    const uint64_t clockNow = runtime_.clock().monotonicNs();
    const uint64_t nextBeat = beatAfter(tickOriginNs_, clockNow);
    nextTickNs_ = nextBeat;
    const uint64_t due = nextDueLocked(nowNs());
    if (due <= nextBeat || due == std::numeric_limits<uint64_t>::max()) return;
    sleepUntilLocked(clockNow, std::max(nextBeat, beatAfter(tickOriginNs_, due - 1) - tickNs));
}

// Something falls due at `dueNs` (0: now) or later: the timer sleeps no
// later than the beat before the first beat at or after it.
void RUDPSession::pullTickLocked(uint64_t dueNs) {
    if (!timerRunning_ || !timer_) return;
    const uint64_t clockNow = runtime_.clock().monotonicNs();
    const uint64_t nextBeat = beatAfter(tickOriginNs_, clockNow);
    const uint64_t dueBeat = dueNs <= clockNow ? nextBeat : beatAfter(tickOriginNs_, dueNs - 1);
    if (nextTickNs_ <= dueBeat) return;
    sleepUntilLocked(clockNow, std::max(nextBeat, dueBeat - tickNs));
}

// The timer wakes on the beat before the one with work: reaching that beat
// sets the next one's deadline, as on a timer that never slept, so the tick
// keeps its place among other work due at the same instant (a datagram
// arriving then, say).
void RUDPSession::sleepUntilLocked(uint64_t clockNow, uint64_t beatNs) {
    if (beatNs == nextTickNs_) return;
    nextTickNs_ = beatNs;
    timer_->schedule(std::chrono::nanoseconds(beatNs - clockNow), tickInterval, tickLeeway);
}

std::expected<uint32_t, RUDPDeliveryFailure> RUDPSession::enqueueMessage(ByteView message, bool encrypted) {
    const size_t chunkCount =
        std::max<size_t>(1, (message.size() + RUDPFramer::maxChunkBytes - 1) / RUDPFramer::maxChunkBytes);
    if (chunkCount > RUDPFramer::maxChunksPerMessage) return std::unexpected(RUDPDeliveryFailure::messageTooLarge);

    // Frame outside the lock (a message may be megabytes); the ID is patched in below.
    PendingTx tx;
    tx.encrypted = encrypted;
    tx.acked.assign(chunkCount, false);
    tx.sentAtNs.assign(chunkCount, 0);
    auto chunks = std::make_shared<std::vector<Bytes>>();
    chunks->reserve(chunkCount);
    for (size_t i = 0; i < chunkCount; ++i) {
        const size_t from = i * RUDPFramer::maxChunkBytes;
        const auto bytes = message.subspan(from, std::min(RUDPFramer::maxChunkBytes, message.size() - from));
        chunks->push_back(
            RUDPFramer::buildDataChunk(0, static_cast<uint16_t>(i), static_cast<uint16_t>(chunkCount), bytes));
    }

    Effects effects;
    effects.sends.reserve(std::min(chunkCount, windowChunks));
    Callbacks callbacks;
    uint32_t msgID = 0;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return std::unexpected(RUDPDeliveryFailure::sessionStopped);
        msgID = ++nextMsgID_;
        for (auto& chunk : *chunks) storeBigEndian(chunk.data() + 1, msgID);
        tx.chunks = std::move(chunks);
        tx.msgID = msgID;
        tx.createdNs = nowNs();
        sendNeverSentLocked(tx, windowChunks, tx.createdNs, effects);
        pendingTx_.insert_or_assign(msgID, std::move(tx));
        startTimerLocked();
        pullTickLocked(nowNs() + adaptiveRetransmitNs_);
        callbacks = callbacksLocked(effects);
    }
    run(callbacks, effects);
    return msgID;
}

void RUDPSession::sendChunk(PendingTx& tx, size_t index, uint64_t now, Effects& effects) {
    tx.sentAtNs[index] = now;
    effects.sends.push_back({.chunks = tx.chunks, .index = index, .ack = {}, .encrypted = tx.encrypted});
}

void RUDPSession::sendNeverSentLocked(PendingTx& tx, size_t budget, uint64_t now, Effects& effects) {
    for (size_t i = 0; i < tx.chunks->size() && budget > 0; ++i) {
        if (tx.acked[i] || tx.sentAtNs[i] != 0) continue;
        sendChunk(tx, i, now, effects);
        --budget;
    }
}

void RUDPSession::ingest(ByteView rudpPayload, bool wasEncrypted) {
    if (rudpPayload.empty()) return;
    if (rudpPayload[0] == RUDPFramer::subTypeData)
        ingestData(rudpPayload, wasEncrypted);
    else if (rudpPayload[0] == RUDPFramer::subTypeAck)
        ingestAck(rudpPayload, wasEncrypted);
}

void RUDPSession::ingestAck(ByteView payload, bool wasEncrypted) {
    const auto ack = RUDPFramer::parseAck(payload);
    if (!ack) return;
    Effects effects;
    Callbacks callbacks;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        auto it = pendingTx_.find(ack->msgID);
        if (it == pendingTx_.end() || it->second.encrypted != wasEncrypted) return;
        PendingTx& tx = it->second;
        const uint64_t now = nowNs();
        const uint64_t timeoutBefore = adaptiveRetransmitNs_;
        if (ack->chunkIdx == RUDPFramer::wholeMessageIndex) {
            if (tx.sentAtNs[0] != 0) takeSample(tx.sentAtNs[0], now);
            pendingTx_.erase(it);
        } else {
            applyAckLocked(tx, ack->chunkIdx, ack->ackMask, now);
            if (tx.ackedCount == tx.acked.size()) {
                pendingTx_.erase(it);
            } else {
                size_t inFlight = 0;
                for (size_t i = 0; i < tx.chunks->size(); ++i) inFlight += !tx.acked[i] && tx.sentAtNs[i] != 0;
                if (inFlight < windowChunks) sendNeverSentLocked(tx, windowChunks - inFlight, now, effects);
            }
        }
        if (adaptiveRetransmitNs_ < timeoutBefore || idleLocked()) {
            wakeTickLocked();
        } else if (!effects.sends.empty()) {
            pullTickLocked(now + adaptiveRetransmitNs_);
        }
        // Most acknowledgements free no window room: no callbacks to copy then.
        if (!effects.empty()) callbacks = callbacksLocked(effects);
    }
    run(callbacks, effects);
}

void RUDPSession::applyAckLocked(PendingTx& tx, uint16_t chunkIdx, uint32_t ackMask, uint64_t now) {
    const size_t count = tx.chunks->size();
    if (chunkIdx < count) {
        if (!tx.acked[chunkIdx] && tx.sentAtNs[chunkIdx] != 0) takeSample(tx.sentAtNs[chunkIdx], now);
        tx.ackedCount += !tx.acked[chunkIdx];
        tx.acked[chunkIdx] = true;
    }
    for (size_t bit = 0; bit < 32; ++bit) {
        const size_t index = size_t{chunkIdx} + 1 + bit;
        if ((ackMask >> bit) & 1u && index < count) {
            tx.ackedCount += !tx.acked[index];
            tx.acked[index] = true;
        }
    }
}

void RUDPSession::takeSample(uint64_t sentAtNs, uint64_t now) {
    // The send time is overwritten by every resend, so a sample after a
    // resend measures from the latest send.
    adaptiveRetransmitNs_ = RUDPRetransmitTimeout::afterSample(adaptiveRetransmitNs_, now - sentAtNs);
}

void RUDPSession::tick() {
    Effects effects;
    Callbacks callbacks;
    {
        std::lock_guard guard(lock_);
        const uint64_t now = nowNs();
        for (auto it = pendingTx_.begin(); it != pendingTx_.end();) {
            if (now - it->second.createdNs > sendGiveUpNs) {
                effects.givenUp.push_back(it->first);
                it = pendingTx_.erase(it);
            } else {
                retransmitLocked(it->second, now, effects);
                ++it;
            }
        }
        pruneCompletedLocked(now);
        for (auto it = incoming_.begin(); it != incoming_.end();) {
            auto next = std::next(it);
            if (now - it->second.createdNs > partialMessageLifetimeNs) erasePartialLocked(it);
            it = next;
        }
        reorder_.expire(now, effects.deliveries);
        if (idleLocked()) {
            effects.timerToCancel = std::move(timer_);
            timerRunning_ = false;
        } else if (timerRunning_ && timer_) {
            skipIdleBeatsLocked();
        }
        if (!effects.empty()) callbacks = callbacksLocked(effects);
    }
    run(callbacks, effects);
}

void RUDPSession::retransmitLocked(PendingTx& tx, uint64_t now, Effects& effects) {
    const uint64_t rto = adaptiveRetransmitNs_;
    auto due = [&](size_t i) { return !tx.acked[i] && tx.sentAtNs[i] != 0 && now - tx.sentAtNs[i] >= rto; };
    size_t inFlight = 0;
    for (size_t i = 0; i < tx.chunks->size(); ++i) inFlight += !tx.acked[i] && tx.sentAtNs[i] != 0 && !due(i);
    size_t budget = windowChunks - std::min(windowChunks, inFlight);
    for (size_t i = 0; i < tx.chunks->size() && budget > 0; ++i) {
        if (!due(i)) continue;
        sendChunk(tx, i, now, effects);
        --budget;
    }
    sendNeverSentLocked(tx, budget, now, effects);
}

void RUDPSession::updateRTT(double ms) {
    std::lock_guard guard(lock_);
    if (auto timeout = RUDPRetransmitTimeout::fromReportedRtt(ms)) {
        if (*timeout < adaptiveRetransmitNs_) wakeTickLocked();
        adaptiveRetransmitNs_ = *timeout;
    }
}

double RUDPSession::currentRetransmitTimeoutMs() const {
    std::lock_guard guard(lock_);
    return static_cast<double>(adaptiveRetransmitNs_) / 1'000'000.0;
}

RUDPSession::DebugState RUDPSession::debugState() const {
    std::lock_guard guard(lock_);
    return {.heldBytes = partialBytes_ + reorder_.heldBytes(),
            .partialMessages = incoming_.size(),
            .waitingMessages = reorder_.heldCount(),
            .budgetReleasedMessages = budgetReleasedMessages_,
            .budgetEvictedPartials = budgetEvictedPartials_,
            .budgetDroppedChunks = budgetDroppedChunks_};
}

}  // namespace orvane
