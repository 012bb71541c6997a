#include "host/stream/CapturePipelinePolicy.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Policy = CapturePipelinePolicy;

StreamConfig requested(int64_t fps, int64_t target, int64_t maximum, QualityPreset preset) {
    return {.mode = CaptureMode::physicalDisplay,
            .fps = fps,
            .targetBitrateKbps = target,
            .maxBitrateKbps = maximum,
            .preset = preset};
}

TEST(CapturePipelinePolicyTest, PathCapsTakeTheFirstMatchingRowAndNeverRaise) {
    struct Case {
        const char* name;
        NetworkPathKind path;
        StreamConfig config;
        int64_t fps, target, maximum;
        bool adaptiveFPS;
    };
    using enum QualityPreset;
    const Case cases[] = {
        {"relay", NetworkPathKind::encryptedRelay, requested(120, 20000, 40000, custom), 60, 6000, 15000, true},
        {"relay low", NetworkPathKind::encryptedRelay, requested(30, 4000, 9000, custom), 30, 4000, 9000, true},
        {"data saver 120", NetworkPathKind::ipv4Punch, requested(120, 20000, 40000, cellularDataSaver), 60, 8000, 18000,
         true},
        {"data saver 60", NetworkPathKind::ipv6Direct, requested(60, 20000, 40000, cellularDataSaver), 60, 8000, 18000,
         true},
        {"game", NetworkPathKind::tailscale, requested(120, 50000, 90000, ultraLowLatencyGame), 120, 30000, 65000,
         false},
        {"sharp text", NetworkPathKind::manual, requested(120, 50000, 90000, productivitySharpText), 120, 25000, 65000,
         true},
        {"cinema", NetworkPathKind::ipv4Punch, requested(120, 50000, 90000, cinemaHDR), 120, 35000, 65000, true},
        {"custom", NetworkPathKind::ipv4Punch, requested(120, 70000, 90000, custom), 120, 65000, 65000, true},
        {"LAN untouched", NetworkPathKind::lan, requested(120, 70000, 90000, ultraLowLatencyGame), 120, 70000, 90000,
         true},
        {"USB untouched", NetworkPathKind::usbDirect, requested(120, 70000, 90000, cellularDataSaver), 120, 70000,
         90000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto capped = Policy::cappedForPath(c.config, c.path);
        EXPECT_EQ(capped.fps, c.fps);
        EXPECT_EQ(capped.targetBitrateKbps, c.target);
        EXPECT_EQ(capped.maxBitrateKbps, c.maximum);
        EXPECT_EQ(capped.enableAdaptiveFPS, c.adaptiveFPS);
    }
    auto trackpad = requested(120, 50000, 90000, custom);
    trackpad.mode = CaptureMode::trackpadOnly;
    EXPECT_EQ(Policy::cappedForPath(trackpad, NetworkPathKind::encryptedRelay), trackpad);
}

TEST(CapturePipelinePolicyTest, ControllerBoundsAndLanPacerRates) {
    struct Bounds {
        NetworkPathKind path;
        int64_t target, maximum, expectedMin, expectedMax;
    };
    const Bounds bounds[] = {
        {NetworkPathKind::encryptedRelay, 6000, 15000, 1200, 15000}, {NetworkPathKind::lan, 30000, 20000, 5000, 30000},
        {NetworkPathKind::lan, 11999, 20000, 2000, 20000},           {NetworkPathKind::lan, 12000, 20000, 2000, 20000},
        {NetworkPathKind::ipv4Punch, 30000, 65000, 3000, 65000},
    };
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.target);
        const auto made = Policy::controllerBounds(requested(60, b.target, b.maximum, QualityPreset::custom), b.path);
        EXPECT_EQ(made, (Policy::ControllerBounds{b.expectedMin, b.expectedMax}));
    }
    struct Rate {
        int64_t target;
        bool fec;
        double bps;
    };
    const Rate rates[] = {{30000, false, 110e6}, {30000, true, 65e6}, {80000, false, 150e6}, {50000, true, 80e6},
                          {999, false, 110e6},   {999, true, 65e6},   {60000, false, 132e6}, {500000, true, 150e6}};
    for (const auto& r : rates) {
        SCOPED_TRACE(::testing::Message() << r.target << (r.fec ? " with parity" : ""));
        EXPECT_DOUBLE_EQ(Policy::lanPacerRateBps(r.target, r.fec), r.bps);
    }
}

TEST(CapturePipelinePolicyTest, UserMessagesAndFinalErrors) {
    const CaptureStreamError declined{.code = CaptureStreamError::userDeclined, .description = "declined"};
    const CaptureStreamError stopped{.code = CaptureStreamError::systemStoppedStream, .description = "stopped"};
    struct Case {
        CaptureEngineError error;
        bool permission;
        std::string message;
        bool final;
    };
    const Case cases[] = {
        {stopped, false, "Mac 尚未授予屏幕录制权限，请在「系统设置 → 隐私与安全性 → 屏幕录制」中允许 OrvaneHost。",
         true},
        {ScreenCaptureError::displayNotFound(7), true, "未能定位目标显示器（虚拟屏尚未就绪），请稍后重试。", false},
        {ScreenCaptureError::windowNotFound(9), true, "目标应用窗口已关闭或不可见，请在应用列表中重新选择。", false},
        {ScreenCaptureError::permissionDenied(), true, "Mac 屏幕录制权限被拒绝，请在系统设置中重新勾选 OrvaneHost。",
         true},
        {ScreenCaptureError::streamNotRunning(), true, "屏幕采集流已中断，请点击重试重新启动串流。", false},
        {CaptureHookError{"VTCompressionSessionCreate failed with OSStatus -12902."}, true,
         "Mac 视频硬件编码器初始化失败（VTCompressionSessionCreate failed with OSStatus "
         "-12902.），请尝试切换编码格式。",
         false},
        {declined, true, "Mac 屏幕录制权限未生效，请在「系统设置 → 屏幕录制」重新开启并重启 OrvaneHost。", true},
        {stopped, true, "串流异常：stopped (code -3821)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Policy::captureErrorUserMessage(c.error, c.permission), c.message);
        EXPECT_EQ(Policy::isFinalCaptureError(c.error, c.permission), c.final);
    }
    EXPECT_TRUE(Policy::isFinalCaptureError(CaptureCancelled{}, true));
}

TEST(CapturePipelinePolicyTest, AVirtualDisplayErrorGetsTheGenericTextUnlessPermissionIsMissing) {
    const auto error = VirtualDisplayError::allocationFailed("CGVirtualDisplay");
    EXPECT_EQ(Policy::displayErrorUserMessage(error, true), "串流异常：" + message(error));
    EXPECT_EQ(Policy::displayErrorUserMessage(error, false),
              Policy::captureErrorUserMessage(CaptureCancelled{}, false));
}

}  // namespace
}  // namespace orvane
