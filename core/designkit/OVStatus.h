#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// The kit's six-valued state vocabulary with its colour token and spoken label.
enum class OVStatus { ok, warn, danger, idle, active, probing };

inline constexpr std::array<OVStatus, 6> allOVStatuses = {OVStatus::ok,   OVStatus::warn,   OVStatus::danger,
                                                          OVStatus::idle, OVStatus::active, OVStatus::probing};

std::string_view toString(OVStatus status);  // the raw value: "ok" …
// Exactly the six raw values: case-sensitive, no trimming.
std::optional<OVStatus> ovStatusFromString(std::string_view text);
// The colour token's name ("ovOK"); idle and probing share ovTextTertiary.
std::string_view colorTokenName(OVStatus status);
std::string_view accessibilityLabel(OVStatus status);

// How a status dot shows: probing pulses unless motion is reduced, when it
// stands still at 60 % opacity; every other status is its colour at full opacity.
struct OVStatusDotLook {
    std::string_view colorToken;
    double opacity = 1;
    bool pulses = false;
    friend bool operator==(const OVStatusDotLook&, const OVStatusDotLook&) = default;
};
OVStatusDotLook statusDotLook(OVStatus status, bool reduceMotion);
// The pulse: full opacity to 0.35 and back, 0.9 s each way, ease-in-out.
inline constexpr double probingPulseLowOpacity = 0.35;
inline constexpr double probingPulseHalfPeriodSeconds = 0.9;

// ---- Toast and banner.
enum class OVToastKind { result, hint, error };
// index × 0.8 s + 1.6 s, in nanoseconds.
constexpr uint64_t durationNanoseconds(OVToastKind kind) {
    return static_cast<uint64_t>(kind) * 800'000'000ULL + 1'600'000'000ULL;
}
std::string_view toString(OVToastKind kind);

// The toast's icon: errors always have one (the given symbol or
// "exclamationmark.circle.fill") in the danger colour; other kinds only when a
// symbol is given, in the primary text colour.
struct OVToastIcon {
    std::string_view symbol;
    std::string_view colorToken;
    friend bool operator==(const OVToastIcon&, const OVToastIcon&) = default;
};
std::optional<OVToastIcon> toastIcon(OVToastKind kind, std::optional<std::string_view> systemImage);

enum class OVBannerKind { progress, success, warning, error };
std::string_view toString(OVBannerKind kind);
// The banner's indicator: a spinner (no symbol) for progress, else a symbol.
struct OVBannerIndicator {
    std::optional<std::string_view> symbol;
    std::string_view colorToken;
    friend bool operator==(const OVBannerIndicator&, const OVBannerIndicator&) = default;
};
OVBannerIndicator bannerIndicator(OVBannerKind kind);

}  // namespace orvane
