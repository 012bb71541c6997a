#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orvane {

// A system shortcut the client asks the host to perform. On the wire (and as
// its raw value) an action is its case index + 1, so 1 to 29.
enum class QuickMacAction : uint8_t {
    missionControl,
    spotlight,
    switchApp,
    copy,
    paste,
    undo,
    redo,
    escape,
    back,
    forward,
    screenshot,
    closeWindow,
    nextTab,
    prevTab,
    spaceSwitchLeft,
    spaceSwitchRight,
    showDesktop,
    appExpose,
    notificationCenter,
    revealDock,
    tileWindowLeft,
    tileWindowRight,
    maximizeWindow,
    minimizeWindow,
    centerWindow,
    switchWindowNext,
    switchWindowPrev,
    toggleFullScreen,
    exitFullScreen,
};

inline constexpr size_t quickMacActionCount = 29;

inline constexpr uint8_t rawValue(QuickMacAction action) { return static_cast<uint8_t>(action) + 1; }

// Nothing outside 1 to 29.
inline constexpr std::optional<QuickMacAction> quickMacActionFromRaw(uint8_t raw) {
    if (raw < 1 || raw > quickMacActionCount) return std::nullopt;
    return static_cast<QuickMacAction>(raw - 1);
}

inline constexpr std::array<QuickMacAction, quickMacActionCount> allQuickMacActions() {
    std::array<QuickMacAction, quickMacActionCount> all{};
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<QuickMacAction>(i);
    return all;
}

}  // namespace orvane
