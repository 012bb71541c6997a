#include "core/designkit/OVStatus.h"

namespace orvane {

std::string_view toString(OVStatus status) {
    switch (status) {
        case OVStatus::ok: return "ok";
        case OVStatus::warn: return "warn";
        case OVStatus::danger: return "danger";
        case OVStatus::idle: return "idle";
        case OVStatus::active: return "active";
        case OVStatus::probing: return "probing";
    }
    return "idle";
}

std::optional<OVStatus> ovStatusFromString(std::string_view text) {
    for (const auto status : allOVStatuses) {
        if (toString(status) == text) return status;
    }
    return std::nullopt;
}

std::string_view colorTokenName(OVStatus status) {
    switch (status) {
        case OVStatus::ok: return "ovOK";
        case OVStatus::warn: return "ovWarn";
        case OVStatus::danger: return "ovDanger";
        case OVStatus::active: return "ovAccent";
        case OVStatus::idle:
        case OVStatus::probing: return "ovTextTertiary";
    }
    return "ovTextTertiary";
}

std::string_view accessibilityLabel(OVStatus status) {
    switch (status) {
        case OVStatus::ok: return "正常";
        case OVStatus::warn: return "注意";
        case OVStatus::danger: return "异常";
        case OVStatus::idle: return "未连接";
        case OVStatus::active: return "进行中";
        case OVStatus::probing: return "探测中";
    }
    return "未连接";
}

OVStatusDotLook statusDotLook(OVStatus status, bool reduceMotion) {
    if (status == OVStatus::probing) {
        if (!reduceMotion) return {.colorToken = "ovTextTertiary", .opacity = 1, .pulses = true};
        return {.colorToken = "ovTextTertiary", .opacity = 0.6, .pulses = false};
    }
    return {.colorToken = colorTokenName(status), .opacity = 1, .pulses = false};
}

std::string_view toString(OVToastKind kind) {
    switch (kind) {
        case OVToastKind::result: return "result";
        case OVToastKind::hint: return "hint";
        case OVToastKind::error: return "error";
    }
    return "result";
}

std::optional<OVToastIcon> toastIcon(OVToastKind kind, std::optional<std::string_view> systemImage) {
    if (kind == OVToastKind::error) {
        return OVToastIcon{.symbol = systemImage.value_or("exclamationmark.circle.fill"), .colorToken = "ovDanger"};
    }
    if (!systemImage) return std::nullopt;
    return OVToastIcon{.symbol = *systemImage, .colorToken = "ovTextPrimary"};
}

std::string_view toString(OVBannerKind kind) {
    switch (kind) {
        case OVBannerKind::progress: return "progress";
        case OVBannerKind::success: return "success";
        case OVBannerKind::warning: return "warning";
        case OVBannerKind::error: return "error";
    }
    return "progress";
}

OVBannerIndicator bannerIndicator(OVBannerKind kind) {
    switch (kind) {
        case OVBannerKind::progress: return {.symbol = std::nullopt, .colorToken = "ovTextSecondary"};
        case OVBannerKind::success: return {.symbol = "checkmark.circle.fill", .colorToken = "ovOK"};
        case OVBannerKind::warning: return {.symbol = "exclamationmark.triangle.fill", .colorToken = "ovWarn"};
        case OVBannerKind::error: return {.symbol = "exclamationmark.circle.fill", .colorToken = "ovDanger"};
    }
    return {.symbol = std::nullopt, .colorToken = "ovTextSecondary"};
}

}  // namespace orvane
