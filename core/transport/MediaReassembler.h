#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/common/Bytes.h"
#include "core/transport/FrameAssembly.h"
#include "core/transport/MediaReassemblerParams.h"
#include "core/transport/MediaRecoveryWindowStats.h"
#include "core/transport/NACKRequest.h"
#include "core/transport/ReassembledVideoFrame.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The client side of video transport. Takes opened video and parity datagrams
// (header already parsed, payload already opened) as MediaFragmenter made
// them, collects each frame's fragments, rebuilds one lost data fragment per
// parity stripe, and releases whole frames in frame order. It decides how long
// a frame that is still missing fragments may hold back newer complete frames,
// gives frames up when waiting no longer pays, and says which fragments to ask
// the host for again (pendingNACKs). Losses are counted per statistics window.
//
// It leaves to its caller opening and replay checks, sending the NACKRequests,
// and the timers that call flushAgedHeldFrames / pendingNACKs /
// drainWindowStats: it never waits by itself. Time comes from the Clock's
// monotonic line, read once per operation.
//
// Memory is bounded by the table's frame count and by the byte budget
// (MediaReassemblerParams::byteBudget). A fragment that would take the table
// past the budget first evicts other frames, in the order the frame-count
// limit evicts them (incomplete ones given up and counted, keyframes
// reported to onKeyframeDropped); a fragment that still finds no room is
// dropped, and a frame that alone outgrows the budget (by a rebuilt
// fragment) is given up. debugState() counts both.
//
// Malformed, mismatched, duplicate, late and out-of-range fragments are
// dropped silently. Any thread may call any operation; one lock guards all
// state. onKeyframeDropped is called after the lock is released, on the
// calling thread, so it may call back in.
class MediaReassembler {
  public:
    // Wide-area hold bounds, from the smoothed round-trip time r in [10, 200]:
    // pFrameMs = clamp(1.35 r + 16, 28, 130), keyframeMs = clamp(2 r + 25, 55,
    // 420), maxAheadFrames = 6 at 90 fps or more, else 4 (the default params).
    struct WANReorderBounds {
        double pFrameMs = 0;
        double keyframeMs = 0;
        int maxAheadFrames = 0;
        friend bool operator==(const WANReorderBounds&, const WANReorderBounds&) = default;
    };

    // For tests: the frame-ID state, frame IDs in serial order, and the byte
    // budget's account (its counters restart at reset()).
    struct DebugState {
        std::vector<uint32_t> frameIDs;              // entries of the frame table
        std::vector<uint32_t> pendingMissingFrames;  // skipped-over IDs with no fragment yet
        std::optional<uint32_t> lastCompletedFrameID;
        std::optional<uint32_t> highestObservedFrameID;
        size_t heldBytes = 0;                 // charged against the byte budget now
        uint64_t budgetEvictedFrames = 0;     // frames evicted or given up by the budget
        uint64_t budgetRefusedFragments = 0;  // fragments dropped by the budget
    };

    // `clock` must outlive the reassembler. maxBufferedFrames below 1 is 1.
    MediaReassembler(const Clock& clock, int maxBufferedFrames, const MediaReassemblerParams& params = {});

    MediaReassembler(const MediaReassembler&) = delete;
    MediaReassembler& operator=(const MediaReassembler&) = delete;

    // Wide-area holding rules on or off (off at first).
    void setWANMode(bool enabled);
    // A finite positive rttMs is kept clamped into [10, 200]; an fps of at
    // least 30 is kept. Anything else leaves the old value (32 ms, 60 fps).
    void updateWANLinkHints(double rttMs, std::optional<int> fps);
    WANReorderBounds currentWANReorderBounds() const;

    // Handles one fragment; returns the newest frame this call released.
    std::optional<ReassembledVideoFrame> ingest(const PacketHeader& header, ByteView payload);
    // The same, returning every frame this call released, oldest first.
    std::vector<ReassembledVideoFrame> ingestBatch(const PacketHeader& header, ByteView payload);
    // Releases held complete frames (or gives up the incomplete frames in
    // front of them) once waiting has run out, when no fragment arrives to do
    // it. Call it from a timer while hasIncompleteFrames.
    std::vector<ReassembledVideoFrame> flushAgedHeldFrames();

    // The table holds any entry / more than one (complete held-back ones too).
    bool hasIncompleteFrames() const;
    bool hasOlderIncompleteFrame() const;

    // The loss-request pass: gives up frames that waited too long, then for
    // each incomplete frame decides whether to ask again for its missing data
    // fragments. At most one request per frame, oldest frame first, at most
    // 256 indices each and at most 3 requests per frame over its life.
    //   nowUs: the caller's time on the clock of the packets' timestampUs;
    //   rttMs: round-trip estimate (NaN counts as 10);
    //   useHeaderClockDelta: whether nowUs - timestampUs may excuse a frame
    //   from the waiting rules (sender and receiver clocks are aligned).
    std::vector<NACKRequest> pendingNACKs(uint32_t nowUs, double rttMs, bool useHeaderClockDelta);

    // The window's counters (then zeroed). Skipped frames seen 150 ms ago or
    // more count as missing first; maxNetworkStallMs includes the age of the
    // oldest incomplete frame.
    MediaRecoveryWindowStats drainWindowStats();
    // Age in ms of the oldest entry without a completed frame; 0 when none.
    double currentOldestIncompleteAgeMs() const;

    // Back to the initial frame state with zeroed counters; the wide-area
    // settings and onKeyframeDropped stay.
    void reset();

    // Told the frame ID of every keyframe given up (evicted, expired or passed
    // over), once per ID, after the operation that gave it up.
    void setOnKeyframeDropped(std::function<void(uint32_t)> callback);
    std::function<void(uint32_t)> onKeyframeDropped() const;

    DebugState debugState() const;

  private:
    using Frames = std::unordered_map<uint32_t, FrameAssembly>;

    // Runs `body` under the lock, then reports the keyframes it gave up.
    template <typename Body>
    auto locked(Body&& body);

    void handleFragment(const PacketHeader& header, ByteView payload, std::vector<ReassembledVideoFrame>& released);
    bool passesStaleCheck(const VideoFragment& fragment);
    void trackMissingFrames(uint32_t frameID, uint64_t nowNs);
    FrameAssembly* findAssembly(const VideoFragment& fragment, uint64_t nowNs, std::optional<FrameAssembly>& fresh);
    void afterStore(FrameAssembly& assembly, uint64_t nowNs, std::vector<ReassembledVideoFrame>& released);

    void releaseWalk(uint64_t nowNs, std::vector<ReassembledVideoFrame>& released);
    bool holdsTheWalk(const FrameAssembly& entry, const std::vector<uint32_t>& order, size_t at, uint64_t nowNs) const;
    void removeThrough(const std::vector<uint32_t>& order, uint32_t lastReleased, uint64_t nowNs);
    void evictOverCapacity(uint64_t nowNs);
    bool makeRoom(uint32_t frameID, size_t bytes, uint64_t nowNs);
    void evictOverBudget(uint32_t frameID, uint64_t nowNs);
    bool evictOneBesides(uint32_t frameID, uint64_t nowNs);
    void evict(Frames::iterator it, uint64_t nowNs);
    size_t heldBytes() const;
    std::optional<uint32_t> evictionVictim(const std::vector<uint32_t>& order, uint64_t nowNs) const;
    void giveUp(const FrameAssembly& entry, uint64_t nowNs);
    void countMissingWholeFrame(uint64_t noticedNs, uint64_t nowNs);
    void expirePending(double limitMs, uint64_t nowNs);
    void expireStaleFrames(double pFrameLimitMs, double keyframeQuietLimitMs, uint64_t nowNs);
    struct LossRequestTuning;
    std::optional<NACKRequest> lossRequest(FrameAssembly& entry, bool hasNewer, bool useHeaderClockDelta,
                                           uint32_t nowUs, uint64_t nowNs, const LossRequestTuning& tuning);
    bool waitsWhileYoung(const FrameAssembly& entry, double ageMs, bool hasNewer,
                         const LossRequestTuning& tuning) const;
    double oldestIncompleteAgeMs(uint64_t nowNs) const;
    WANReorderBounds wanBounds() const;
    std::vector<uint32_t> serialOrder() const;
    void raiseStall(double ms);

    const Clock& clock_;
    mutable std::mutex lock_;
    const int maxBufferedFrames_;
    const MediaReassemblerParams params_;
    Frames frames_;
    std::optional<uint32_t> lastCompletedFrameID_;
    std::optional<uint32_t> highestObservedFrameID_;
    std::unordered_map<uint32_t, uint64_t> pendingMissingFrames_;  // frame ID -> noticed at (ns)
    bool wanReorderMode_ = false;
    double wanSmoothedRttMs_;
    int wanTargetFps_;
    std::function<void(uint32_t)> onKeyframeDropped_;
    std::vector<uint32_t> droppedKeyframes_;  // given up during the current operation
    uint64_t budgetEvictedFrames_ = 0;
    uint64_t budgetRefusedFragments_ = 0;

    MediaRecoveryWindowStats window_;  // the window counters
};

template <typename Body>
auto MediaReassembler::locked(Body&& body) {
    std::vector<uint32_t> dropped;
    std::function<void(uint32_t)> callback;
    auto report = [&] {
        dropped.swap(droppedKeyframes_);
        if (!dropped.empty()) callback = onKeyframeDropped_;
    };
    auto notify = [&] {
        if (callback) {
            for (uint32_t frameID : dropped) callback(frameID);
        }
    };
    if constexpr (std::is_void_v<decltype(body())>) {
        {
            std::lock_guard guard(lock_);
            body();
            report();
        }
        notify();
    } else {
        std::unique_lock guard(lock_);
        auto result = body();
        report();
        guard.unlock();
        notify();
        return result;
    }
}

}  // namespace orvane
