// The receiving half of RUDPSession: reassembly of data chunks, their
// acknowledgements and the memory of completed messages.

#include <algorithm>

#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPSession.h"

namespace orvane {

void RUDPSession::ingestData(ByteView payload, bool wasEncrypted) {
    const auto chunk = RUDPFramer::parseDataChunk(payload);
    if (!chunk) return;
    Effects effects;
    Callbacks callbacks;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        callbacks = callbacksLocked();
        const uint64_t now = nowNs();
        pruneCompletedLocked(now);
        const ReceiveKey key{.id = chunk->msgID, .encrypted = wasEncrypted};
        if (completedMsgIDs_.contains(key)) {
            // A late duplicate: the sender missed our final acknowledgement.
            effects.sends.push_back({RUDPFramer::buildAck(key.id, RUDPFramer::wholeMessageIndex, 0), wasEncrypted});
        } else {
            IncomingMsg* msg = partialForLocked(key, chunk->chunkCount, now);
            if (!msg) return;
            storeChunkLocked(key, *msg, chunk->chunkIdx, chunk->chunk, now, effects);
        }
    }
    run(callbacks, effects);
}

RUDPSession::IncomingMsg* RUDPSession::partialForLocked(const ReceiveKey& key, uint16_t chunkCount, uint64_t now) {
    if (auto it = incoming_.find(key); it != incoming_.end()) {
        // A chunk count that changed mid-message is not this message: drop it unanswered.
        return it->second.totalChunks == chunkCount ? &it->second : nullptr;
    }
    if (incoming_.size() >= maxPartialMessages) evictOldestPartialLocked();
    return &incoming_.emplace(key, IncomingMsg{.totalChunks = chunkCount, .chunks = {}, .createdNs = now})
                .first->second;
}

void RUDPSession::evictOldestPartialLocked() {
    auto oldest = std::min_element(incoming_.begin(), incoming_.end(), [](const auto& a, const auto& b) {
        return a.second.createdNs < b.second.createdNs;
    });
    if (oldest != incoming_.end()) incoming_.erase(oldest);
}

void RUDPSession::storeChunkLocked(const ReceiveKey& key, IncomingMsg& msg, uint16_t chunkIdx, ByteView chunk,
                                   uint64_t now, Effects& effects) {
    msg.chunks.try_emplace(chunkIdx, chunk.begin(), chunk.end());  // a duplicate is acknowledged, not stored
    if (msg.chunks.size() < msg.totalChunks) {
        startTimerLocked();
        uint32_t mask = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            const uint32_t index = uint32_t{chunkIdx} + 1 + bit;
            if (index < msg.totalChunks && msg.chunks.contains(static_cast<uint16_t>(index))) mask |= 1u << bit;
        }
        effects.sends.push_back({RUDPFramer::buildAck(key.id, chunkIdx, mask), key.encrypted});
        return;
    }
    Bytes joined;
    for (const auto& [index, bytes] : msg.chunks) joined.insert(joined.end(), bytes.begin(), bytes.end());
    incoming_.erase(key);
    completedMsgIDs_[key] = now;
    completedMsgOrder_.push_back(key);
    pruneCompletedLocked(now);
    effects.sends.push_back({RUDPFramer::buildAck(key.id, RUDPFramer::wholeMessageIndex, 0), key.encrypted});
    effects.deliveries =
        reorder_.add({.msgID = key.id, .bytes = std::move(joined), .wasEncrypted = key.encrypted}, now);
    if (!reorder_.empty()) startTimerLocked();
}

void RUDPSession::pruneCompletedLocked(uint64_t now) {
    while (!completedMsgOrder_.empty()) {
        auto it = completedMsgIDs_.find(completedMsgOrder_.front());
        const bool keep = it != completedMsgIDs_.end() && now - it->second <= completedMemoryNs &&
                          completedMsgOrder_.size() <= maxRememberedCompletions;
        if (keep) return;
        if (it != completedMsgIDs_.end()) completedMsgIDs_.erase(it);
        completedMsgOrder_.pop_front();
    }
}

}  // namespace orvane
