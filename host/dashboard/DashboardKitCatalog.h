#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/designkit/OVControlLooks.h"
#include "core/designkit/OVSlider.h"

namespace orvane {

// The live samples of the kit page, by case: what the kit document shows and
// what the bench runs engines for. Case identifiers are what the page's
// actions name; anything else is refused.
namespace DashboardKitCatalog {

struct KeycapCase {
    std::string_view id;
    std::string_view title;
    bool isLatched = false;
    std::optional<OVKeycapLatchState> latchState;
    bool repeatsOnHold = false;
};

inline constexpr std::array<KeycapCase, 4> keycaps{{
    {"tap", "Esc", false, std::nullopt, false},
    {"repeat", "⌫", false, std::nullopt, true},
    {"once", "⇧", true, std::nullopt, false},
    {"locked", "⇪", false, OVKeycapLatchState::locked, true},
}};

struct ConfirmCase {
    std::string_view id;
    std::string_view prompt;
    std::string_view confirmTitle;
    bool startsArmed = false;  // armed, its revert wait gone (as after a disappearance)
};

inline constexpr std::array<ConfirmCase, 2> confirms{{
    {"idle", "删除这台设备？", "删除", false},
    {"armed", "断开连接？", "断开", true},
}};

inline constexpr std::array<double, 3> percentTicks{0, 50, 100};

struct SliderCase {
    std::string_view id;
    std::string_view title;
    double lower = 0;
    double upper = 100;
    double step = 10;
    std::span<const double> ticks;
    OVSliderStyle style = OVSliderStyle::solid;
    double trackWidth = 220;
    double value = 20;
};

inline constexpr std::array<SliderCase, 3> sliders{{
    {"ticks", "码率", 0, 100, 10, percentTicks, OVSliderStyle::solid, 220, 20},
    {"flat", "固定", 5, 5, 1, {}, OVSliderStyle::glass, 220, 5},
    // Tick labels cannot stand apart on a track this short.
    {"narrow", "窄轨", 0, 100, 10, {}, OVSliderStyle::solid, 64, 50},
}};

inline constexpr std::array<std::string_view, 3> segmentItems{"流畅", "均衡", "清晰"};

struct SegmentedCase {
    std::string_view id;
    OVSegmentedStyle style = OVSegmentedStyle::glass;
    size_t items = 3;                // the first `items` of segmentItems
    std::optional<size_t> selected;  // none: a selection outside the items
};

inline constexpr std::array<SegmentedCase, 4> segmented{{
    {"glass", OVSegmentedStyle::glass, 3, 0},
    {"solid", OVSegmentedStyle::solid, 3, 1},
    {"outside", OVSegmentedStyle::solid, 3, std::nullopt},
    {"empty", OVSegmentedStyle::glass, 0, std::nullopt},
}};

}  // namespace DashboardKitCatalog
}  // namespace orvane
