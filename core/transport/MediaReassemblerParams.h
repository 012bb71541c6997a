#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane {

// The tunables of MediaReassembler: how long an incomplete frame may hold back
// newer ones, when it is given up, and when and how often its missing
// fragments are asked for again. R below is the round-trip estimate the
// caller hands to pendingNACKs, r the smoothed wide-area round trip.
struct MediaReassemblerParams {
    using Milliseconds = std::chrono::duration<double, std::milli>;

    // --- Memory.

    // Bytes the frame table may hold: fragment and parity bodies, rebuilt
    // fragments and complete frames held back. Without it one incomplete frame
    // of 8192 fragments of 65535 bytes holds 537 MB, a table of 16 such frames
    // 8.6 GB; 64 MiB is seven of the largest frames the fragmenter sends
    // (9,453,568 bytes).
    size_t byteBudget = 64 * 1024 * 1024;

    // --- Frame IDs.

    // Skipped IDs remembered as possibly lost whole; the oldest is forgotten first.
    size_t maxPendingMissingFrames = 512;
    // Larger forward jumps are a restart or a long outage, not loss.
    int32_t maxTrackedGap = 32;
    // A keyframe at or below this ID, at least restartMinBackwardJump behind
    // the last released frame, is a sender that restarted its numbering.
    uint32_t restartMaxFrameID = 32;
    int32_t restartMinBackwardJump = 64;
    // Skipped IDs that waited this long count as missing in drainWindowStats
    // (on a local link never longer than localKeyframeQuietHold).
    Milliseconds missingFrameNoticeAge{150};

    // --- Local holding rules: how long an incomplete frame holds back the
    // complete frames behind it.

    Milliseconds localPFrameHold{16};
    int localPFrameMaxAhead = 2;                 // complete frames it may hold back
    Milliseconds localKeyframeHold{240};         // while its fragments keep coming…
    Milliseconds localKeyframeQuietHold{180};    // …and once they stopped
    Milliseconds localKeyframeActiveWindow{60};  // "keep coming": a fragment within this

    // --- Wide-area holding rules. With r clamped into [wanMinRtt, wanMaxRtt]:
    // P-frames clamp(1.35 r + 16, 28, 130) ms, keyframes clamp(2 r + 25, 55,
    // 420) ms, and at most 6 frames ahead at 90 fps or more, else 4.

    Milliseconds wanMinRtt{10};
    Milliseconds wanMaxRtt{200};
    Milliseconds wanInitialRtt{32};
    int wanInitialFps = 60;
    int wanMinFps = 30;  // lower frame-rate hints are ignored
    double wanPFrameRttFactor = 1.35;
    Milliseconds wanPFrameHoldBase{16};
    Milliseconds wanPFrameHoldMin{28};
    Milliseconds wanPFrameHoldMax{130};
    double wanKeyframeRttFactor = 2;
    Milliseconds wanKeyframeHoldBase{25};
    Milliseconds wanKeyframeHoldMin{55};
    Milliseconds wanKeyframeHoldMax{420};
    int wanHighFrameRate = 90;
    int wanMaxAheadFramesAtHighRate = 6;
    int wanMaxAheadFrames = 4;
    // A keyframe whose fragments keep coming (the last one within the active
    // window) with no keyframe complete behind it is held at least this.
    Milliseconds wanKeyframeMinHold{350};
    Milliseconds wanKeyframeActiveWindow{120};
    // How many complete frames an incomplete wide-area keyframe may hold
    // back: 8 in a table of 10 or more frames, else the table less 2 (at
    // least the P-frame allowance).
    int wanLargeTableFrames = 10;
    int wanLargeTableMaxAhead = 8;
    int wanTableReserve = 2;

    // --- Loss requests (pendingNACKs).

    int maxRequestsPerFrame = 3;
    size_t maxIndicesPerRequest = 256;  // half a NACKRequest: always fits one
    // R: the caller's estimate clamped into [lossMinRtt, lossMaxRtt], NaN as
    // lossUnknownRtt; "high" latency above lossHighRtt lengthens every wait.
    Milliseconds lossMinRtt{1};
    Milliseconds lossMaxRtt{300};
    Milliseconds lossUnknownRtt{10};
    Milliseconds lossHighRtt{25};
    // Q = clamp(1.15 R, 15, 120): between two requests for one frame.
    double resendSpacingRttFactor = 1.15;
    Milliseconds resendSpacingMin{15};
    Milliseconds resendSpacingMax{120};
    // Frames given up by age: P-frames after 240 ms (high) or 150 ms;
    // keyframes after keyframeExpiry, or once quiet for keyframeQuiet after
    // 650 ms (high) or 250 ms.
    Milliseconds pFrameExpiryHigh{240};
    Milliseconds pFrameExpiry{150};
    Milliseconds keyframeExpiry{1000};
    Milliseconds keyframeQuiet{120};
    Milliseconds keyframeQuietExpiryHigh{650};
    Milliseconds keyframeQuietExpiry{250};
    // M: a frame younger than this waits for its fragments on its own.
    Milliseconds minRequestAgeWideArea{7};
    Milliseconds minRequestAgeHigh{8};
    Milliseconds minRequestAge{10};
    // A newer frame cuts that wait short after this (wide-area P-frames, others).
    Milliseconds newerFrameCutsWaitWideArea{5};
    Milliseconds newerFrameCutsWait{2};
    // Keyframes wait by their own rule: wide-area ones, and ones of more than
    // largeKeyframeFragments data fragments.
    Milliseconds wideAreaKeyframeWait{16};
    int largeKeyframeFragments = 100;
    Milliseconds largeKeyframeWait{24};
    // On a fast local link: a request is worth it only when the resend can
    // arrive R + 2 ms before the frame's deadline, max(R + 8, 16) ms for
    // P-frames and 180 ms for keyframes; and not in the 2 ms after a gap
    // first showed, while no newer frame exists.
    Milliseconds pFrameDeadlineRttMargin{8};
    Milliseconds pFrameDeadlineMin{16};
    Milliseconds keyframeDeadline{180};
    Milliseconds resendArrivalMargin{2};
    Milliseconds freshGapWait{2};
    // G: past the highest fragment received, holes count as lost once the
    // frame was quiet this long (35 ms wide-area or high, else 12 ms).
    Milliseconds quietWaitHighOrWideArea{35};
    Milliseconds quietWait{12};
    // A frame whose capture lies this far back on the sender's clock is
    // excused from the waiting rules (when the caller says the clocks align):
    // [8, 240] ms at high latency, else [10, 150] ms.
    std::chrono::microseconds excusedSinceCaptureMinHigh{8000};
    std::chrono::microseconds excusedSinceCaptureMin{10000};
    std::chrono::microseconds excusedSinceCaptureMaxHigh{240000};
    std::chrono::microseconds excusedSinceCaptureMax{150000};
};

}  // namespace orvane
