// The loss-request pass of MediaReassembler: which missing data fragments to
// ask the host for again, and when asking no longer pays.
#include <algorithm>
#include <cmath>

#include "core/transport/MediaReassembler.h"

namespace orvane {

// Every figure of one pass, derived from the caller's round-trip estimate R
// (see MediaReassemblerParams for the defaults). "High" latency lengthens
// every wait; on a fast local link (not high) a resend that cannot arrive
// before the frame's deadline is not asked for at all.
struct MediaReassembler::LossRequestTuning {
    double rttMs;                  // R: the estimate clamped into [1, 300], NaN as 10
    bool high;                     // R > 25
    bool wan;                      // wide-area rules
    double resendSpacingMs;        // Q = clamp(1.15 R, 15, 120): between requests for one frame
    double pFrameExpiryMs;         // 240 high, else 150
    double keyframeQuietExpiryMs;  // 650 high, else 250, once fragments stopped for 120 ms
    double minAgeMs;               // M: 7 wide-area, else 8 high, 10 not
    double pFrameDeadlineMs;       // X = max(R + 8, 16); keyframes 180
    double quietWaitMs;            // G: 35 wide-area or high, else 12

    static LossRequestTuning make(double rttMs, bool wan, const MediaReassemblerParams& p) {
        const double rtt = std::isfinite(rttMs) ? std::clamp(rttMs, p.lossMinRtt.count(), p.lossMaxRtt.count())
                                                : p.lossUnknownRtt.count();
        const bool high = rtt > p.lossHighRtt.count();
        return LossRequestTuning{
            .rttMs = rtt,
            .high = high,
            .wan = wan,
            .resendSpacingMs =
                std::clamp(p.resendSpacingRttFactor * rtt, p.resendSpacingMin.count(), p.resendSpacingMax.count()),
            .pFrameExpiryMs = high ? p.pFrameExpiryHigh.count() : p.pFrameExpiry.count(),
            .keyframeQuietExpiryMs = high ? p.keyframeQuietExpiryHigh.count() : p.keyframeQuietExpiry.count(),
            .minAgeMs =
                wan ? p.minRequestAgeWideArea.count() : (high ? p.minRequestAgeHigh.count() : p.minRequestAge.count()),
            .pFrameDeadlineMs = std::max(rtt + p.pFrameDeadlineRttMargin.count(), p.pFrameDeadlineMin.count()),
            .quietWaitMs = (wan || high) ? p.quietWaitHighOrWideArea.count() : p.quietWait.count()};
    }
};

std::vector<NACKRequest> MediaReassembler::pendingNACKs(uint32_t nowUs, double rttMs, bool useHeaderClockDelta) {
    return locked([&] {
        const LossRequestTuning tuning = LossRequestTuning::make(rttMs, wanReorderMode_, params_);
        const uint64_t now = clock_.monotonicNs();
        if (tuning.wan && tuning.rttMs > params_.lossMinRtt.count()) {
            wanSmoothedRttMs_ = std::clamp(tuning.rttMs, params_.wanMinRtt.count(), params_.wanMaxRtt.count());
        }
        expireStaleFrames(tuning.pFrameExpiryMs, tuning.keyframeQuietExpiryMs, now);
        expirePending(tuning.pFrameExpiryMs, now);

        std::vector<NACKRequest> requests;
        const std::vector<uint32_t> order = serialOrder();
        for (uint32_t id : order) {
            FrameAssembly& entry = frames_.at(id);
            if (entry.isComplete()) continue;
            const bool hasNewer = id != order.back();
            if (auto request = lossRequest(entry, hasNewer, useHeaderClockDelta, nowUs, now, tuning)) {
                requests.push_back(std::move(*request));
            }
        }
        return requests;
    });
}

void MediaReassembler::expireStaleFrames(double pFrameLimitMs, double keyframeQuietLimitMs, uint64_t nowNs) {
    for (uint32_t id : serialOrder()) {
        const auto it = frames_.find(id);
        const FrameAssembly& entry = it->second;
        if (entry.isComplete() || entry.firstSeenMonotonicNs > nowNs) continue;
        const double age = elapsedMs(entry.firstSeenMonotonicNs, nowNs);
        const bool quiet = elapsedMs(entry.lastFragmentMonotonicNs, nowNs) >= params_.keyframeQuiet.count();
        const bool expired = entry.isKeyframe
                                 ? age > params_.keyframeExpiry.count() || (quiet && age > keyframeQuietLimitMs)
                                 : age > pFrameLimitMs;
        if (!expired) continue;
        giveUp(entry, nowNs);
        frames_.erase(it);
    }
}

std::optional<NACKRequest> MediaReassembler::lossRequest(FrameAssembly& entry, bool hasNewer, bool useHeaderClockDelta,
                                                         uint32_t nowUs, uint64_t nowNs,
                                                         const LossRequestTuning& tuning) {
    const MediaReassemblerParams& p = params_;
    if (entry.nackCount >= p.maxRequestsPerFrame) return std::nullopt;
    const double age = elapsedMs(entry.firstSeenMonotonicNs, nowNs);
    // A frame whose capture time is already well past on the sender's clock
    // is not young, whatever its age here.
    bool excused = false;
    if (useHeaderClockDelta) {
        const auto sinceCapture = std::chrono::microseconds(nowUs - entry.timestampUs);
        excused = sinceCapture >= (tuning.high ? p.excusedSinceCaptureMinHigh : p.excusedSinceCaptureMin) &&
                  sinceCapture <= (tuning.high ? p.excusedSinceCaptureMaxHigh : p.excusedSinceCaptureMax);
    }
    if (!excused && waitsWhileYoung(entry, age, hasNewer, tuning)) return std::nullopt;

    if (!tuning.wan && !tuning.high && !excused) {
        const auto& gapAt = entry.firstGapDetectedMonotonicNs;
        if (gapAt && nowNs >= *gapAt && elapsedMs(*gapAt, nowNs) < p.freshGapWait.count() && !hasNewer) {
            return std::nullopt;
        }
        const double deadline = entry.isKeyframe ? p.keyframeDeadline.count() : tuning.pFrameDeadlineMs;
        // A resend would come too late.
        if (deadline - age <= tuning.rttMs + p.resendArrivalMargin.count()) return std::nullopt;
    }

    if (entry.lastNackMonotonicNs) {
        bool spaced = nowNs >= *entry.lastNackMonotonicNs &&
                      elapsedMs(*entry.lastNackMonotonicNs, nowNs) >= tuning.resendSpacingMs;
        if (!spaced && entry.lastNackCallerUs) {
            const uint32_t sinceRequest = nowUs - *entry.lastNackCallerUs;
            spaced = static_cast<int32_t>(sinceRequest) >= 0 && double(sinceRequest) >= tuning.resendSpacingMs * 1000;
        }
        if (!spaced) return std::nullopt;
    }

    // Behind the highest fragment received, holes are losses; past it the
    // tail may still be in flight, unless the frame has gone quiet, a newer
    // frame has started, or the frame is excused.
    const bool quiet =
        nowNs >= entry.lastFragmentMonotonicNs && elapsedMs(entry.lastFragmentMonotonicNs, nowNs) >= tuning.quietWaitMs;
    const bool largeKeyframe = entry.isKeyframe && entry.dataFragCount > p.largeKeyframeFragments;
    const bool wholeFrame = hasNewer || quiet || (excused && !tuning.wan && !largeKeyframe);
    const int end = wholeFrame ? entry.dataFragCount : std::clamp(entry.highestDataIdxSeen, 0, entry.dataFragCount);
    // On a fast local link a P-frame's hole is asked for once; a second ask
    // could not arrive in time.
    const bool onlyNewHoles = !tuning.wan && !tuning.high && !entry.isKeyframe;

    NACKRequest request{.frameID = entry.frameID, .missingFragIndices = {}};
    for (int index = 0; index < end && request.missingFragIndices.size() < p.maxIndicesPerRequest; ++index) {
        if (!entry.dataShards[size_t(index)].empty()) continue;
        if (onlyNewHoles && entry.nackedMask[size_t(index)]) continue;
        request.missingFragIndices.push_back(static_cast<uint16_t>(index));
        entry.nackedMask[size_t(index)] = true;
    }
    if (request.missingFragIndices.empty()) return std::nullopt;
    entry.lastNackMonotonicNs = nowNs;
    entry.lastNackCallerUs = nowUs;
    ++entry.nackCount;
    return request;
}

// Young frames wait for their fragments to arrive on their own; a newer frame
// in the table cuts the wait short, since this one's tail is no longer coming.
bool MediaReassembler::waitsWhileYoung(const FrameAssembly& entry, double ageMs, bool hasNewer,
                                       const LossRequestTuning& tuning) const {
    const MediaReassemblerParams& p = params_;
    if (entry.isKeyframe && tuning.wan) return ageMs < p.wideAreaKeyframeWait.count();
    if (entry.isKeyframe && entry.dataFragCount > p.largeKeyframeFragments) return ageMs < p.largeKeyframeWait.count();
    const double newerCutsAfterMs =
        (tuning.wan && !entry.isKeyframe) ? p.newerFrameCutsWaitWideArea.count() : p.newerFrameCutsWait.count();
    return ageMs < tuning.minAgeMs && (!hasNewer || ageMs < newerCutsAfterMs);
}

}  // namespace orvane
