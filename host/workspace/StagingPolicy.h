#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/control/StreamConfig.h"
#include "core/control/StreamModel.h"

namespace orvane {

// Where an app a client opens goes, decided from what the session streams.
enum class StagingPath : uint8_t {
    frontOfMac,    // the client watches a whole screen: the app only comes forward
    singleWindow,  // the client watches one window: the app's window is captured alone
    virtualStage,  // onto a virtual display made for the client
};

struct StagingPathChoice {
    StagingPath path = StagingPath::frontOfMac;
    // Front of the Mac: the app's window is moved onto the main display
    // when it lies where the client cannot see it.
    bool ensureVisibleOnMainDisplay = false;
    friend bool operator==(const StagingPathChoice&, const StagingPathChoice&) = default;
};

// The stage a client asked for, in pixels, and its backing scale.
struct StageSize {
    int64_t width = 0;
    int64_t height = 0;
    double scaleFactor = 1;
    friend bool operator==(const StageSize&, const StageSize&) = default;
};

// The pure rules of opening an app for a client: the stage's size and scale,
// the path the app takes, and the capture mode once its window is placed.
// The job that applies them is SessionWorkspace::runFocusOrLaunchAppJob.
struct StagingPolicy {
    // Each side rounded down to even and kept within 360 … 7680 (width) and
    // 360 … 4320 (height), the largest a capture can carry; the scale is 2
    // from 1.5 up, else 1 (a non-finite scale gives 1).
    //
    //   1179 × 2556 at 3    → 1178 × 2556 at 2
    //   200 × 100 at 1.49   → 360 × 360 at 1
    //   99999 × 99999 at 2  → 7680 × 4320 at 2
    [[nodiscard]] static StageSize stageSize(int64_t widthPx, int64_t heightPx, double scaleFactor);

    // virtualMirror: the front of the Mac, ensure-visible, whatever the
    // client asks; otherwise a virtual stage when asked for. Without one:
    // virtualDisplay and physicalDisplay come forward (only the physical
    // display ensures visibility), every other mode captures the window.
    [[nodiscard]] static StagingPathChoice choosePath(CaptureMode activeMode, bool useVirtualStage);

    // The configuration every path starts from: the active one at the
    // stage's size and scale, for `bundleID`.
    [[nodiscard]] static StreamConfig baseConfiguration(const StreamConfig& active, const StageSize& stage,
                                                        const std::string& bundleID);

    // The capture mode of a window placed on a stage `stageWidthPoints`
    // wide: a client watching a virtual display keeps watching it when the
    // stage is wide enough for more than one app; otherwise the app stage.
    //   virtualDisplay, 900 → virtualDisplay; virtualDisplay, 899 → appStage
    [[nodiscard]] static CaptureMode placedWindowMode(CaptureMode activeMode, double stageWidthPoints);

    // A stage narrower than 900 points shows one app: the windows staged
    // for earlier apps go home.
    [[nodiscard]] static bool restoresOtherStagedWindows(double stageWidthPoints);

    // The client re-sized or turned the stage of the app it already
    // watches: the same app (exact bundle ID) on an app stage, the same
    // display handed back, and the capture running.
    struct RefitFacts {
        const StreamConfig& active;
        const std::string& bundleID;
        uint32_t previousDisplayID = 0;
        uint32_t displayID = 0;
        bool isStreaming = false;
    };
    [[nodiscard]] static bool isSameAppRefit(const RefitFacts& facts);

    // Below this width (points) a stage is phone-sized.
    static constexpr double narrowStageWidthPoints = 900;
    static constexpr int64_t minStageSidePx = 360;
    // Stages switch to scale 2 from this backing scale up.
    static constexpr double hiDpiScaleFrom = 1.5;
};

}  // namespace orvane
