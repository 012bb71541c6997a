#include "core/transport/MediaReassembler.h"

#include <algorithm>
#include <cmath>

namespace orvane {

MediaReassembler::MediaReassembler(const Clock& clock, int maxBufferedFrames, const MediaReassemblerParams& params)
    : clock_(clock),
      maxBufferedFrames_(std::max(1, maxBufferedFrames)),
      params_(params),
      wanSmoothedRttMs_(params.wanInitialRtt.count()),
      wanTargetFps_(params.wanInitialFps) {}

void MediaReassembler::setWANMode(bool enabled) {
    locked([&] { wanReorderMode_ = enabled; });
}

void MediaReassembler::updateWANLinkHints(double rttMs, std::optional<int> fps) {
    locked([&] {
        if (std::isfinite(rttMs) && rttMs > 0) {
            wanSmoothedRttMs_ = std::clamp(rttMs, params_.wanMinRtt.count(), params_.wanMaxRtt.count());
        }
        if (fps && *fps >= params_.wanMinFps) wanTargetFps_ = *fps;
    });
}

MediaReassembler::WANReorderBounds MediaReassembler::currentWANReorderBounds() const {
    std::lock_guard guard(lock_);
    return wanBounds();
}

MediaReassembler::WANReorderBounds MediaReassembler::wanBounds() const {
    const MediaReassemblerParams& p = params_;
    const double rtt = std::clamp(wanSmoothedRttMs_, p.wanMinRtt.count(), p.wanMaxRtt.count());
    return WANReorderBounds{
        .pFrameMs = std::clamp(p.wanPFrameRttFactor * rtt + p.wanPFrameHoldBase.count(), p.wanPFrameHoldMin.count(),
                               p.wanPFrameHoldMax.count()),
        .keyframeMs = std::clamp(p.wanKeyframeRttFactor * rtt + p.wanKeyframeHoldBase.count(),
                                 p.wanKeyframeHoldMin.count(), p.wanKeyframeHoldMax.count()),
        .maxAheadFrames = wanTargetFps_ >= p.wanHighFrameRate ? p.wanMaxAheadFramesAtHighRate : p.wanMaxAheadFrames};
}

std::optional<ReassembledVideoFrame> MediaReassembler::ingest(const PacketHeader& header, ByteView payload) {
    auto released = ingestBatch(header, payload);
    if (released.empty()) return std::nullopt;
    return std::move(released.back());
}

std::vector<ReassembledVideoFrame> MediaReassembler::ingestBatch(const PacketHeader& header, ByteView payload) {
    return locked([&] {
        std::vector<ReassembledVideoFrame> released;
        handleFragment(header, payload, released);
        return released;
    });
}

std::vector<ReassembledVideoFrame> MediaReassembler::flushAgedHeldFrames() {
    return locked([&] {
        std::vector<ReassembledVideoFrame> released;
        if (!frames_.empty()) releaseWalk(clock_.monotonicNs(), released);
        return released;
    });
}

bool MediaReassembler::hasIncompleteFrames() const {
    std::lock_guard guard(lock_);
    return !frames_.empty();
}

bool MediaReassembler::hasOlderIncompleteFrame() const {
    std::lock_guard guard(lock_);
    return frames_.size() > 1;
}

MediaRecoveryWindowStats MediaReassembler::drainWindowStats() {
    return locked([&] {
        const uint64_t now = clock_.monotonicNs();
        expirePending(params_.missingFrameNoticeAge.count(), now);
        MediaRecoveryWindowStats stats = window_;
        stats.maxNetworkStallMs = std::max(window_.maxNetworkStallMs, oldestIncompleteAgeMs(now));
        window_ = {};
        return stats;
    });
}

double MediaReassembler::currentOldestIncompleteAgeMs() const {
    std::lock_guard guard(lock_);
    return oldestIncompleteAgeMs(clock_.monotonicNs());
}

double MediaReassembler::oldestIncompleteAgeMs(uint64_t nowNs) const {
    double oldest = 0;
    for (const auto& [id, entry] : frames_) {
        if (entry.isComplete() || entry.firstSeenMonotonicNs > nowNs) continue;
        oldest = std::max(oldest, elapsedMs(entry.firstSeenMonotonicNs, nowNs));
    }
    return oldest;
}

void MediaReassembler::reset() {
    locked([&] {
        frames_.clear();
        pendingMissingFrames_.clear();
        lastCompletedFrameID_.reset();
        highestObservedFrameID_.reset();
        window_ = {};
        budgetEvictedFrames_ = 0;
        budgetRefusedFragments_ = 0;
    });
}

void MediaReassembler::setOnKeyframeDropped(std::function<void(uint32_t)> callback) {
    std::lock_guard guard(lock_);
    onKeyframeDropped_ = std::move(callback);
}

std::function<void(uint32_t)> MediaReassembler::onKeyframeDropped() const {
    std::lock_guard guard(lock_);
    return onKeyframeDropped_;
}

MediaReassembler::DebugState MediaReassembler::debugState() const {
    std::lock_guard guard(lock_);
    DebugState state{.frameIDs = serialOrder(),
                     .pendingMissingFrames = {},
                     .lastCompletedFrameID = lastCompletedFrameID_,
                     .highestObservedFrameID = highestObservedFrameID_,
                     .heldBytes = heldBytes(),
                     .budgetEvictedFrames = budgetEvictedFrames_,
                     .budgetRefusedFragments = budgetRefusedFragments_};
    for (const auto& [id, noticed] : pendingMissingFrames_) state.pendingMissingFrames.push_back(id);
    const uint32_t reference = highestObservedFrameID_.value_or(0);
    std::ranges::sort(state.pendingMissingFrames, {},
                      [reference](uint32_t id) { return serialDistance(id, reference); });
    return state;
}

// --- One fragment.

void MediaReassembler::handleFragment(const PacketHeader& header, ByteView payload,
                                      std::vector<ReassembledVideoFrame>& released) {
    const auto fragment = VideoFragment::accept(header, payload);
    if (!fragment) return;
    const uint64_t now = clock_.monotonicNs();
    if (!passesStaleCheck(*fragment)) return;
    const uint32_t frameID = fragment->fragmentHeader.frameID;
    trackMissingFrames(frameID, now);

    std::optional<FrameAssembly> fresh;
    FrameAssembly* assembly = findAssembly(*fragment, now, fresh);
    if (!assembly) return;
    if (!makeRoom(frameID, fragment->body.size(), now)) {
        ++budgetRefusedFragments_;
        return;
    }
    const int index = fragment->fragmentHeader.fragIndex;
    const auto stored = fragment->isParity ? assembly->storeParity(index - assembly->dataFragCount, fragment->body, now)
                                           : assembly->storeData(index, fragment->body, now);
    if (!stored) return;
    if (stored->nackRecovered) ++window_.nackRecoveredShards;
    if (stored->fecRecovered) ++window_.fecRecoveredShards;
    if (fresh) assembly = &frames_.emplace(frameID, std::move(*fresh)).first->second;
    afterStore(*assembly, now, released);
}

// Fragments of frames already passed are late and dropped, except the first
// keyframe of a sender that restarted its frame numbering.
bool MediaReassembler::passesStaleCheck(const VideoFragment& fragment) {
    if (!lastCompletedFrameID_) return true;
    const uint32_t frameID = fragment.fragmentHeader.frameID;
    const int32_t distance = serialDistance(frameID, *lastCompletedFrameID_);
    if (distance > 0) return true;
    if (!fragment.isKeyframe || frameID > params_.restartMaxFrameID || distance >= -params_.restartMinBackwardJump) {
        return false;
    }
    frames_.clear();
    pendingMissingFrames_.clear();
    lastCompletedFrameID_.reset();
    highestObservedFrameID_.reset();
    return true;
}

// Frame IDs skipped over by a small forward jump are remembered as pending, so
// that a frame of which no fragment ever arrives is still counted as lost.
void MediaReassembler::trackMissingFrames(uint32_t frameID, uint64_t nowNs) {
    pendingMissingFrames_.erase(frameID);
    if (!highestObservedFrameID_) {
        highestObservedFrameID_ = frameID;
        return;
    }
    const int32_t gap = serialDistance(frameID, *highestObservedFrameID_);
    if (gap >= 2 && gap <= params_.maxTrackedGap) {
        for (uint32_t id = *highestObservedFrameID_ + 1; id != frameID; ++id) {
            if (!frames_.contains(id)) pendingMissingFrames_.try_emplace(id, nowNs);
        }
    }
    if (gap >= 1) highestObservedFrameID_ = frameID;
    while (pendingMissingFrames_.size() > params_.maxPendingMissingFrames) {
        pendingMissingFrames_.erase(
            std::ranges::min_element(pendingMissingFrames_, {}, [](const auto& entry) { return entry.second; })->first);
    }
}

FrameAssembly* MediaReassembler::findAssembly(const VideoFragment& fragment, uint64_t nowNs,
                                              std::optional<FrameAssembly>& fresh) {
    auto it = frames_.find(fragment.fragmentHeader.frameID);
    if (it != frames_.end() && it->second.epoch != fragment.header.epoch) {
        frames_.erase(it);  // a new sequence space: the old fragments say nothing about this frame
        it = frames_.end();
    }
    if (it != frames_.end()) return it->second.accepts(fragment) ? &it->second : nullptr;
    // Enters the table only once its first fragment is stored.
    fresh.emplace(fragment, nowNs);
    return &*fresh;
}

void MediaReassembler::afterStore(FrameAssembly& assembly, uint64_t nowNs,
                                  std::vector<ReassembledVideoFrame>& released) {
    const uint32_t frameID = assembly.frameID;  // the entry may be released or evicted below
    if (assembly.hasAllData()) {
        assembly.complete();
        if (assembly.nackRecoveredCount > 0 && nowNs >= assembly.firstSeenMonotonicNs) {
            raiseStall(elapsedMs(assembly.firstSeenMonotonicNs, nowNs));
        }
        releaseWalk(nowNs, released);
    }
    evictOverCapacity(nowNs);
    evictOverBudget(frameID, nowNs);
}

// --- Release, eviction and loss accounting.

void MediaReassembler::releaseWalk(uint64_t nowNs, std::vector<ReassembledVideoFrame>& released) {
    const std::vector<uint32_t> order = serialOrder();
    std::optional<uint32_t> lastReleased;
    for (size_t at = 0; at < order.size(); ++at) {
        FrameAssembly& entry = frames_.at(order[at]);
        if (!entry.isComplete()) {
            if (holdsTheWalk(entry, order, at, nowNs)) break;
            continue;  // passed over: given up below if a later frame goes out
        }
        ++window_.completedFrames;
        if (entry.completedFrame->recoveredViaFEC) ++window_.fecRecoveredFrames;
        lastCompletedFrameID_ = order[at];
        lastReleased = order[at];
        released.push_back(std::move(*entry.completedFrame));
    }
    if (lastReleased) removeThrough(order, *lastReleased, nowNs);
}

// Whether an incomplete frame is still worth waiting for, holding back every
// complete frame behind it.
bool MediaReassembler::holdsTheWalk(const FrameAssembly& entry, const std::vector<uint32_t>& order, size_t at,
                                    uint64_t nowNs) const {
    int ahead = 0;
    bool keyframeAhead = false;
    for (size_t later = at + 1; later < order.size(); ++later) {
        const FrameAssembly& next = frames_.at(order[later]);
        if (!next.isComplete()) continue;
        ++ahead;
        keyframeAhead = keyframeAhead || next.isKeyframe;
    }
    const double age = elapsedMs(entry.firstSeenMonotonicNs, nowNs);
    const double quiet = elapsedMs(entry.lastFragmentMonotonicNs, nowNs);
    const MediaReassemblerParams& p = params_;
    if (!wanReorderMode_) {
        if (!entry.isKeyframe) {
            return !keyframeAhead && age < p.localPFrameHold.count() && ahead < p.localPFrameMaxAhead;
        }
        const double hold = quiet < p.localKeyframeActiveWindow.count() ? p.localKeyframeHold.count()
                                                                        : p.localKeyframeQuietHold.count();
        return age < hold && !keyframeAhead;
    }
    const WANReorderBounds bounds = wanBounds();
    if (!entry.isKeyframe) return age < bounds.pFrameMs && ahead < bounds.maxAheadFrames;
    double hold = bounds.keyframeMs;
    if (!keyframeAhead && quiet < p.wanKeyframeActiveWindow.count())
        hold = std::max(hold, p.wanKeyframeMinHold.count());
    const int limit = maxBufferedFrames_ >= p.wanLargeTableFrames
                          ? p.wanLargeTableMaxAhead
                          : std::max(bounds.maxAheadFrames, maxBufferedFrames_ - p.wanTableReserve);
    return age < hold && ahead < limit;
}

// Everything at or before the last released frame is done: incomplete frames
// there are given up, skipped IDs there are lost whole. `order` is the table's
// serial order, unchanged since the walk took it; its entries go by their
// place in it, not by serial distance from the last released one: a hostile
// sender's IDs may lie 2^31 apart, where that distance orders nothing, and a
// released frame left in the table would go out again, empty.
void MediaReassembler::removeThrough(const std::vector<uint32_t>& order, uint32_t lastReleased, uint64_t nowNs) {
    for (uint32_t id : order) {
        const auto it = frames_.find(id);
        if (!it->second.isComplete()) giveUp(it->second, nowNs);
        frames_.erase(it);
        if (id == lastReleased) break;
    }
    std::erase_if(pendingMissingFrames_, [&](const auto& entry) {
        if (serialDistance(entry.first, lastReleased) > 0) return false;
        countMissingWholeFrame(entry.second, nowNs);
        return true;
    });
}

void MediaReassembler::evictOverCapacity(uint64_t nowNs) {
    while (frames_.size() > size_t(maxBufferedFrames_)) {
        const std::vector<uint32_t> order = serialOrder();
        evict(frames_.find(evictionVictim(order, nowNs).value_or(order.front())), nowNs);
    }
}

void MediaReassembler::evict(Frames::iterator it, uint64_t nowNs) {
    if (!it->second.isComplete()) giveUp(it->second, nowNs);
    frames_.erase(it);
}

size_t MediaReassembler::heldBytes() const {
    size_t total = 0;
    for (const auto& [id, entry] : frames_) total += entry.heldBytes;
    return total;
}

// Whether `bytes` more fit the budget once frames other than `frameID` were
// evicted as the frame-count limit evicts them.
bool MediaReassembler::makeRoom(uint32_t frameID, size_t bytes, uint64_t nowNs) {
    const size_t budget = params_.byteBudget;
    while (heldBytes() + bytes > budget) {
        if (!evictOneBesides(frameID, nowNs)) return false;
    }
    return true;
}

// A rebuilt fragment can take the table past the budget after the store:
// other frames go first, then the frame itself.
void MediaReassembler::evictOverBudget(uint32_t frameID, uint64_t nowNs) {
    while (heldBytes() > params_.byteBudget) {
        if (evictOneBesides(frameID, nowNs)) continue;
        const auto self = frames_.find(frameID);
        if (self == frames_.end()) return;
        evict(self, nowNs);
        ++budgetEvictedFrames_;
    }
}

bool MediaReassembler::evictOneBesides(uint32_t frameID, uint64_t nowNs) {
    std::vector<uint32_t> order = serialOrder();
    std::erase(order, frameID);
    if (order.empty()) return false;
    evict(frames_.find(evictionVictim(order, nowNs).value_or(order.front())), nowNs);
    ++budgetEvictedFrames_;
    return true;
}

// The oldest entry that is not a keyframe still worth protecting.
std::optional<uint32_t> MediaReassembler::evictionVictim(const std::vector<uint32_t>& order, uint64_t nowNs) const {
    const MediaReassemblerParams& p = params_;
    const double baseHold = wanReorderMode_ ? wanBounds().keyframeMs : p.localKeyframeQuietHold.count();
    for (uint32_t id : order) {
        const FrameAssembly& entry = frames_.at(id);
        if (!entry.isKeyframe || entry.isComplete() || entry.firstSeenMonotonicNs > nowNs) return id;
        const double quiet = elapsedMs(entry.lastFragmentMonotonicNs, nowNs);
        double protection = baseHold;
        if (wanReorderMode_ && quiet < p.wanKeyframeActiveWindow.count()) {
            protection = std::max(baseHold, p.wanKeyframeMinHold.count());
        }
        if (!wanReorderMode_ && quiet < p.localKeyframeActiveWindow.count()) {
            protection = std::max(baseHold, p.localKeyframeHold.count());
        }
        if (elapsedMs(entry.firstSeenMonotonicNs, nowNs) >= protection) return id;
    }
    return std::nullopt;
}

void MediaReassembler::giveUp(const FrameAssembly& entry, uint64_t nowNs) {
    ++window_.unhealedDroppedFrames;
    window_.unhealedMissingShards += std::max(entry.dataFragCount - entry.receivedDataCount, 1);
    if (entry.isKeyframe) droppedKeyframes_.push_back(entry.frameID);
    raiseStall(elapsedMs(entry.firstSeenMonotonicNs, nowNs));
}

void MediaReassembler::countMissingWholeFrame(uint64_t noticedNs, uint64_t nowNs) {
    ++window_.unhealedDroppedFrames;
    ++window_.missingWholeFrames;
    raiseStall(elapsedMs(noticedNs, nowNs));
}

void MediaReassembler::expirePending(double limitMs, uint64_t nowNs) {
    const double limit =
        wanReorderMode_ ? wanBounds().pFrameMs : std::min(limitMs, params_.localKeyframeQuietHold.count());
    std::erase_if(pendingMissingFrames_, [&](const auto& entry) {
        if (elapsedMs(entry.second, nowNs) < limit) return false;
        countMissingWholeFrame(entry.second, nowNs);
        return true;
    });
}

void MediaReassembler::raiseStall(double ms) { window_.maxNetworkStallMs = std::max(window_.maxNetworkStallMs, ms); }

// Table IDs oldest first. Ordered by distance from the newest ID seen, a total
// order even when hostile IDs lie more than 2^31 apart (where plain serial
// comparison would not be transitive).
std::vector<uint32_t> MediaReassembler::serialOrder() const {
    std::vector<uint32_t> order;
    order.reserve(frames_.size());
    for (const auto& [id, entry] : frames_) order.push_back(id);
    if (order.empty()) return order;
    const uint32_t reference = highestObservedFrameID_.value_or(order.front());
    std::ranges::sort(order, {}, [reference](uint32_t id) { return serialDistance(id, reference); });
    return order;
}

}  // namespace orvane
