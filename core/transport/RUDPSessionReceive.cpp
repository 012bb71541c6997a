// The receiving half of RUDPSession: reassembly of data chunks, their
// acknowledgements, the memory of completed messages and the receive budget.

#include <algorithm>
#include <vector>

#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPSession.h"

namespace orvane {

namespace {

// Inserts `key` (not in `map`) in a spare node when there is one, keeping
// its buffers, and hands the new value to `fill`.
template <typename Map, typename Fill>
typename Map::iterator insertReusing(Map& map, std::vector<typename Map::node_type>& spares,
                                     const typename Map::key_type& key, Fill fill) {
    if (spares.empty()) {
        const auto inserted = map.try_emplace(key).first;
        fill(inserted->second);
        return inserted;
    }
    auto node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    fill(node.mapped());
    return map.insert(std::move(node)).position;
}

template <typename Node>
void keepSpare(std::vector<Node>& spares, Node node, size_t limit) {
    if (spares.size() < limit) spares.push_back(std::move(node));
}

}  // namespace

void RUDPSession::ingestData(ByteView payload, bool wasEncrypted) {
    const auto chunk = RUDPFramer::parseDataChunk(payload);
    if (!chunk) return;
    Effects effects;
    Callbacks callbacks;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        const uint64_t now = nowNs();
        pruneCompletedLocked(now);
        const ReceiveKey key{.id = chunk->msgID, .encrypted = wasEncrypted};
        if (completedMsgIDs_.contains(key)) {
            // A late duplicate: the sender missed our final acknowledgement.
            effects.sends.push_back(Outgoing::acknowledgement(key.id, RUDPFramer::wholeMessageIndex, 0, wasEncrypted));
        } else {
            IncomingMsg* msg = partialForLocked(key, chunk->chunkCount, now);
            if (!msg) return;
            storeChunkLocked(key, *msg, chunk->chunkIdx, chunk->chunk, now, effects);
        }
        // What a chunk adds falls due 12 s or more from now (a gap skipped,
        // a partial message or a completion forgotten).
        if (idleLocked()) {
            wakeTickLocked();
        } else {
            pullTickLocked(now + RUDPReorderBuffer::gapTimeoutNs + 1);
        }
        // A chunk dropped by the budget sends nothing: no callbacks to copy then.
        if (!effects.empty()) callbacks = callbacksLocked(effects);
    }
    run(callbacks, effects);
}

RUDPSession::IncomingMsg* RUDPSession::partialForLocked(const ReceiveKey& key, uint16_t chunkCount, uint64_t now) {
    if (auto it = incoming_.find(key); it != incoming_.end()) {
        // A chunk count that changed mid-message is not this message: drop it unanswered.
        return it->second.totalChunks == chunkCount ? &it->second : nullptr;
    }
    if (incoming_.size() >= params_.maxPartialMessages) evictOldestPartialLocked(nullptr);
    return &insertReusing(incoming_, spareIncoming_, key, [&](IncomingMsg& msg) {
                msg = {.totalChunks = chunkCount, .chunks = {}, .createdNs = now, .chargedBytes = 0};
            })->second;
}

// The oldest partial message other than `spared`; false when there is none.
bool RUDPSession::evictOldestPartialLocked(const ReceiveKey* spared) {
    auto oldest = incoming_.end();
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
        if (spared && it->first == *spared) continue;
        if (oldest == incoming_.end() || it->second.createdNs < oldest->second.createdNs) oldest = it;
    }
    if (oldest == incoming_.end()) return false;
    erasePartialLocked(oldest);
    return true;
}

void RUDPSession::erasePartialLocked(std::map<ReceiveKey, IncomingMsg>::iterator it) {
    partialBytes_ -= it->second.chargedBytes;
    auto& chunks = it->second.chunks;
    while (!chunks.empty() && spareChunks_.size() < maxSpareNodes)
        spareChunks_.push_back(chunks.extract(chunks.begin()));
    chunks.clear();
    keepSpare(spareIncoming_, incoming_.extract(it), maxSpareNodes);
}

// Whether `charge` more bytes fit the receive budget once completed messages
// were released early and other partial messages evicted, oldest first; under
// a cap, whether they fit as things are.
// Released messages go out in `effects`, as the reorder limit releases them.
bool RUDPSession::makeRoomLocked(const ReceiveKey& key, size_t charge, Effects& effects) {
    const size_t budget = params_.receiveBudgetBytes;
    auto fits = [&] { return partialBytes_ + reorder_.heldBytes() + charge <= budget; };
    if (receiveCap_) {
        // An untrusted peer makes no room for itself at the expense of what
        // it already sent.
        return fits() && partialBytes_ + reorder_.heldBytes() + charge <= *receiveCap_;
    }
    if (fits()) return true;
    const size_t partialAndCharge = partialBytes_ + charge;
    const size_t before = effects.deliveries.size();
    reorder_.releaseUntilHeldBytesAtMost(budget - std::min(budget, partialAndCharge), effects.deliveries);
    budgetReleasedMessages_ += effects.deliveries.size() - before;
    while (!fits() && evictOldestPartialLocked(&key)) ++budgetEvictedPartials_;
    return fits();
}

void RUDPSession::storeChunkLocked(const ReceiveKey& key, IncomingMsg& msg, uint16_t chunkIdx, ByteView chunk,
                                   uint64_t now, Effects& effects) {
    // A duplicate is acknowledged again, not stored.
    if (!msg.chunks.contains(chunkIdx)) {
        const size_t charge = chunk.size() + storedChunkOverheadBytes;
        if (!makeRoomLocked(key, charge, effects)) {
            ++budgetDroppedChunks_;
            if (msg.chunks.empty()) erasePartialLocked(incoming_.find(key));
            return;
        }
        insertReusing(msg.chunks, spareChunks_, chunkIdx,
                      [&](Bytes& bytes) { bytes.assign(chunk.begin(), chunk.end()); });
        msg.chargedBytes += charge;
        partialBytes_ += charge;
    }
    if (msg.chunks.size() < msg.totalChunks) {
        startTimerLocked();
        // Bit i: chunk chunkIdx + 1 + i is held too (a walk over the held
        // chunks after this one, not 32 look-ups).
        uint32_t mask = 0;
        for (auto it = msg.chunks.upper_bound(chunkIdx);
             it != msg.chunks.end() && it->first <= uint32_t{chunkIdx} + 32 && it->first < msg.totalChunks; ++it) {
            mask |= 1u << (it->first - chunkIdx - 1);
        }
        effects.sends.push_back(Outgoing::acknowledgement(key.id, chunkIdx, mask, key.encrypted));
        return;
    }
    Bytes joined;
    if (msg.chunks.size() == 1) {
        // A one-chunk message keeps its buffer, unless the buffer is a
        // larger chunk's before: what waits for delivery is its size.
        Bytes& only = msg.chunks.begin()->second;
        joined = only.capacity() == only.size() ? std::move(only) : Bytes(only.begin(), only.end());
    } else {
        size_t size = 0;
        for (const auto& [index, bytes] : msg.chunks) size += bytes.size();
        joined.reserve(size);
        for (const auto& [index, bytes] : msg.chunks) joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    erasePartialLocked(incoming_.find(key));
    rememberCompletedLocked(key, now);
    pruneCompletedLocked(now);
    effects.sends.push_back(Outgoing::acknowledgement(key.id, RUDPFramer::wholeMessageIndex, 0, key.encrypted));
    reorder_.add({.msgID = key.id, .bytes = std::move(joined), .wasEncrypted = key.encrypted}, now, effects.deliveries);
    if (!reorder_.empty()) startTimerLocked();
}

void RUDPSession::pruneCompletedLocked(uint64_t now) {
    while (!completedMsgOrder_.empty()) {
        auto it = completedMsgIDs_.find(completedMsgOrder_.front());
        const bool keep = it != completedMsgIDs_.end() && now - it->second <= completedMemoryNs &&
                          completedMsgOrder_.size() <= params_.maxRememberedCompletions;
        if (keep) return;
        if (it != completedMsgIDs_.end()) keepSpare(spareCompleted_, completedMsgIDs_.extract(it), maxSpareNodes);
        completedMsgOrder_.pop_front();
    }
}

// Every completed message is remembered and, 30 s or 256 completions later,
// forgotten: its node goes back to a few spares rather than to the heap. The
// key is new: ingestData answers a remembered one as a late duplicate before
// it can complete again.
void RUDPSession::rememberCompletedLocked(const ReceiveKey& key, uint64_t now) {
    insertReusing(completedMsgIDs_, spareCompleted_, key, [&](uint64_t& completedNs) { completedNs = now; });
    completedMsgOrder_.push_back(key);
}

}  // namespace orvane
