#include "core/transport/VideoFreezeWatchdogPolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace video_freeze_watchdog_policy_test {
namespace {

using Policy = VideoFreezeWatchdogPolicy;
using Input = Policy::Input;
using Evaluation = Policy::Evaluation;

// A LAN stream a minute old whose recovery steps all lie far back.
constexpr Input streaming{.isStreamingActive = true,
                          .hostCaptureFps = 60,
                          .streamingDurationSec = 60,
                          .timeSinceLastDecodedFrameSec = 0.02,
                          .timeSinceLastVideoPacketSec = 0.01,
                          .timeSinceLastPLIRequestSec = 10,
                          .timeSinceLastDecoderResetSec = 10,
                          .timeSinceLastUDPRepunchSec = 10};

Input with(Input in, double decodedSec, double packetSec) {
    in.timeSinceLastDecodedFrameSec = decodedSec;
    in.timeSinceLastVideoPacketSec = packetSec;
    return in;
}

TEST(VideoFreezeWatchdogPolicyTest, ReportedFrameRate) {
    EXPECT_EQ(Policy::effectiveReportedFPS(0, 58, false, 1.0), 58);
    EXPECT_EQ(Policy::effectiveReportedFPS(0, 58, false, 1.5), 0);
    EXPECT_EQ(Policy::effectiveReportedFPS(0, 58, true, 1.0), 0);
    EXPECT_EQ(Policy::effectiveReportedFPS(-3, 58, true, 1.0), 0);
    EXPECT_EQ(Policy::effectiveReportedFPS(30, 58, false, 9), 30);
    EXPECT_EQ(Policy::effectiveReportedFPS(0, -58, false, 1.0), 0);
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        const double fps = Policy::effectiveReportedFPS(bad, bad, true, bad);
        EXPECT_EQ(fps, bad > 0 ? bad : 0);
        EXPECT_EQ(Policy::effectiveReportedFPS(0, 58, false, bad), bad < 1.5 ? 58 : 0);
    }
}

TEST(VideoFreezeWatchdogPolicyTest, FreezesAndPicksARecoveryStep) {
    Input weakCapture = with(streaming, 5, 5);
    weakCapture.hostCaptureFps = 4.9;
    Input fiveFps = weakCapture;
    fiveFps.hostCaptureFps = 5;
    Input starting = with(streaming, 2.5, 0.5);
    starting.streamingDurationSec = 1.4;
    Input startedAndShown = starting;
    startedAndShown.hasPresentedVideoInSession = true;
    Input recentKeyframeRequest = with(streaming, 2.5, 0.5);
    recentKeyframeRequest.timeSinceLastPLIRequestSec = 1.49;
    Input recentReset = with(streaming, 3.2, 0.5);
    recentReset.timeSinceLastDecoderResetSec = 2.9;
    Input paused = with(streaming, 5, 5);
    paused.isStreamingActive = false;

    struct Case {
        const char* name;
        Input input;
        Evaluation expected;
    };
    const Case cases[] = {
        {"4.9 fps capture", weakCapture, {}},
        {"5 fps capture", fiveFps, {true, 5000, true, false, false}},
        {"not streaming", paused, {}},
        {"D 1.99", with(streaming, 1.99, 1.99), {}},
        {"D 2", with(streaming, 2, 0.5), {true, 2000, true, false, false}},
        {"in start-up", starting, {}},
        {"in start-up, something shown", startedAndShown, {true, 2500, true, false, false}},
        {"D 2.5, packets flowing", with(streaming, 2.5, 0.5), {true, 2500, true, false, false}},
        {"D 2.5, keyframe asked 1.49 s ago", recentKeyframeRequest, {true, 2500, false, false, false}},
        {"D 3.2, packets flowing", with(streaming, 3.2, 0.5), {true, 3200, true, true, false}},
        {"D 3.2, reset 2.9 s ago", recentReset, {true, 3200, true, false, false}},
        {"D 3.2, packets stopped", with(streaming, 3.2, 1), {true, 3200, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::evaluate(c.input), c.expected);
    }
}

TEST(VideoFreezeWatchdogPolicyTest, RepunchesOnlyWideAreaPathsThatWentSilent) {
    Input wan = with(streaming, 5, 5);
    wan.isWAN = true;
    wan.timeSinceLastUDPRepunchSec = 4;
    EXPECT_EQ(Policy::evaluate(wan), (Evaluation{true, 5000, true, false, true}));

    Input usb = wan;
    usb.isUSB = true;
    EXPECT_FALSE(Policy::evaluate(usb).shouldRepunchUDP);
    Input recentPunch = wan;
    recentPunch.timeSinceLastUDPRepunchSec = 3.99;
    EXPECT_FALSE(Policy::evaluate(recentPunch).shouldRepunchUDP);
    EXPECT_FALSE(Policy::evaluate(with(wan, 5, 3.99)).shouldRepunchUDP);
    EXPECT_FALSE(Policy::evaluate(with(wan, 3.99, 5)).shouldRepunchUDP);
    Input lan = wan;
    lan.isWAN = false;
    EXPECT_FALSE(Policy::evaluate(lan).shouldRepunchUDP);
}

TEST(VideoFreezeWatchdogPolicyTest, TimesThatAreNotNumbersTriggerNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Input in = with(streaming, nan, nan);
    EXPECT_EQ(Policy::evaluate(in), Evaluation{});
    in = with(streaming, 5, nan);
    in.isWAN = true;
    in.timeSinceLastPLIRequestSec = in.timeSinceLastDecoderResetSec = in.timeSinceLastUDPRepunchSec = nan;
    EXPECT_EQ(Policy::evaluate(in), (Evaluation{true, 5000, false, false, false}));
    for (double bad : test::hostileDoubles) {
        Input swept = with(streaming, bad, bad);
        swept.hostCaptureFps = swept.streamingDurationSec = bad;
        const Evaluation e = Policy::evaluate(swept);
        EXPECT_EQ(e.isFrozen, e.videoStallDurationMs != 0) << bad;
        EXPECT_FALSE(!e.isFrozen && (e.shouldRequestKeyframe || e.shouldResetDecoderAndReassembler)) << bad;
    }
}

}  // namespace
}  // namespace video_freeze_watchdog_policy_test
}  // namespace orvane
