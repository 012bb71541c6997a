#include "host/stream/CapturePipelinePolicy.h"

#include <algorithm>

#include "host/stream/StreamStatistics.h"

namespace orvane {

namespace {

using Tuning = CapturePipelinePolicy::Tuning;

constexpr std::string_view noScreenRecordingPermissionText =
    "Mac 尚未授予屏幕录制权限，请在「系统设置 → 隐私与安全性 → 屏幕录制」中允许 OrvaneHost。";
constexpr std::string_view genericStreamErrorPrefix = "串流异常：";

struct Cap {
    std::optional<int64_t> fps{};
    int64_t targetKbps = 0;
    int64_t maxKbps = 0;
    bool clearsAdaptiveFPS = false;
};

Cap wideAreaCap(const StreamConfig& config, NetworkPathKind path) {
    if (path == NetworkPathKind::encryptedRelay) {
        return {.fps = Tuning::relayFps, .targetKbps = Tuning::relayTargetKbps, .maxKbps = Tuning::relayMaxKbps};
    }
    switch (config.preset) {
        case QualityPreset::cellularDataSaver:
            return {
                .fps = config.fps > Tuning::dataSaverFps ? std::optional<int64_t>(Tuning::dataSaverFps) : std::nullopt,
                .targetKbps = Tuning::dataSaverTargetKbps,
                .maxKbps = Tuning::dataSaverMaxKbps};
        case QualityPreset::ultraLowLatencyGame:
            return {
                .targetKbps = Tuning::gameTargetKbps, .maxKbps = Tuning::wideAreaMaxKbps, .clearsAdaptiveFPS = true};
        case QualityPreset::productivitySharpText:
            return {.targetKbps = Tuning::sharpTextTargetKbps, .maxKbps = Tuning::wideAreaMaxKbps};
        case QualityPreset::cinemaHDR:
            return {.targetKbps = Tuning::cinemaTargetKbps, .maxKbps = Tuning::wideAreaMaxKbps};
        case QualityPreset::custom: return {.targetKbps = Tuning::customTargetKbps, .maxKbps = Tuning::wideAreaMaxKbps};
    }
    return {.targetKbps = Tuning::customTargetKbps, .maxKbps = Tuning::wideAreaMaxKbps};
}

}  // namespace

StreamConfig CapturePipelinePolicy::cappedForPath(const StreamConfig& config, NetworkPathKind path) {
    if (isLocalHighBandwidth(path) || config.mode == CaptureMode::trackpadOnly) return config;
    const Cap cap = wideAreaCap(config, path);
    StreamConfig capped = config;
    if (cap.fps) capped.fps = std::min(capped.fps, *cap.fps);
    capped.targetBitrateKbps = std::min(capped.targetBitrateKbps, cap.targetKbps);
    capped.maxBitrateKbps = std::min(capped.maxBitrateKbps, cap.maxKbps);
    if (cap.clearsAdaptiveFPS) capped.enableAdaptiveFPS = false;
    return capped;
}

CapturePipelinePolicy::ControllerBounds CapturePipelinePolicy::controllerBounds(const StreamConfig& capped,
                                                                                NetworkPathKind path) {
    const int64_t target = capped.targetBitrateKbps;
    int64_t minimum = Tuning::wideAreaMinKbps;
    if (isLocalHighBandwidth(path)) {
        minimum = target < Tuning::localMinDivisorAbove ? Tuning::localMinKbps : target / Tuning::localMinDivisor;
    } else if (path == NetworkPathKind::encryptedRelay) {
        minimum = Tuning::relayMinKbps;
    }
    return {.minKbps = minimum, .maxKbps = std::max(target, capped.maxBitrateKbps)};
}

double CapturePipelinePolicy::lanPacerRateBps(int64_t effectiveTargetKbps, bool fecOn) {
    const auto kbps = StreamStatistics::lanPacerRateKbps(
        {.totalWireBudgetKbps = int(effectiveTargetKbps), .pFrameFecRatio = fecOn ? 1.0 : 0.0});
    return std::clamp(double(kbps) * 1000, Tuning::pacerMinBps, Tuning::pacerMaxBps);
}

int64_t CapturePipelinePolicy::encoderFps(const StreamConfig& capped) {
    if (capped.mode == CaptureMode::isolatedSeat) return std::min(capped.fps, Tuning::isolatedSeatMaxFps);
    return capped.fps;
}

std::string CapturePipelinePolicy::captureErrorUserMessage(const CaptureEngineError& error, bool hasPermission) {
    if (!hasPermission) return std::string(noScreenRecordingPermissionText);
    if (const auto* capture = std::get_if<ScreenCaptureError>(&error)) {
        switch (capture->kind) {
            case ScreenCaptureError::Kind::displayNotFound: return "未能定位目标显示器（虚拟屏尚未就绪），请稍后重试。";
            case ScreenCaptureError::Kind::windowNotFound:
                return "目标应用窗口已关闭或不可见，请在应用列表中重新选择。";
            case ScreenCaptureError::Kind::permissionDenied:
                return "Mac 屏幕录制权限被拒绝，请在系统设置中重新勾选 OrvaneHost。";
            case ScreenCaptureError::Kind::streamNotRunning: return "屏幕采集流已中断，请点击重试重新启动串流。";
        }
    }
    // The only hook the pipeline installs configures the video encoder.
    if (const auto* hook = std::get_if<CaptureHookError>(&error)) {
        return "Mac 视频硬件编码器初始化失败（" + hook->message + "），请尝试切换编码格式。";
    }
    if (const auto* stream = std::get_if<CaptureStreamError>(&error);
        stream && stream->code == CaptureStreamError::userDeclined) {
        return "Mac 屏幕录制权限未生效，请在「系统设置 → 屏幕录制」重新开启并重启 OrvaneHost。";
    }
    return std::string(genericStreamErrorPrefix) + message(error);
}

std::string CapturePipelinePolicy::displayErrorUserMessage(const VirtualDisplayError& error, bool hasPermission) {
    if (!hasPermission) return std::string(noScreenRecordingPermissionText);
    return std::string(genericStreamErrorPrefix) + message(error);
}

bool CapturePipelinePolicy::isFinalCaptureError(const CaptureEngineError& error, bool hasPermission) {
    if (isCancellation(error) || !hasPermission) return true;
    if (const auto* capture = std::get_if<ScreenCaptureError>(&error)) {
        return capture->kind == ScreenCaptureError::Kind::permissionDenied;
    }
    const auto* stream = std::get_if<CaptureStreamError>(&error);
    return stream && stream->code == CaptureStreamError::userDeclined;
}

}  // namespace orvane
