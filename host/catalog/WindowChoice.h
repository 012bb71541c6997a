#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// What the catalog read of one accessibility window: each read that failed
// is absent (no number, no frame, an empty title), a subrole that cannot be
// read counts as standard and a minimised flag that cannot be read as false.
struct WindowFacts {
    AccessibilityElement element{};
    std::optional<uint32_t> number{};
    std::optional<Rect> frame{};
    std::string title{};  // trimmed of white space
    bool isStandard = true;
    bool isMinimised = false;

    // Standard, or titled: a window a user would call the app's window.
    bool isStandardOrTitled() const { return isStandard || !title.empty(); }
    friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

// Which of an app's windows the staging paths take, and which menu entry asks
// an app for a new window; pure rules over what was read.
struct WindowChoice {
    // Apps that get a window of their own on the stage; an entry matches a
    // bundle ID equal to it or beginning with it, compared in lower case.
    static const std::array<std::string_view, 25> freshWindowTable;
    // The menus searched first for a new-window entry, in lower case.
    static const std::array<std::string_view, 5> newWindowMenuTitles;
    // The entries that ask for a new window, normalised (see below).
    static const std::array<std::string_view, 8> newWindowCommandTitles;
    static constexpr size_t searchedMenuCount = 7;
    static constexpr size_t searchedEntryCount = 16;

    // Not plausible: under 160 × 120, or untitled at exactly (0, 0) with at
    // least 1400 × 800 (a full-screen surface, not a window). A frame that
    // cannot be read is plausible.
    static bool isPlausibleAppWindow(const std::optional<Rect>& frame, std::string_view title);

    // The window to stage, by the first rule that yields one: the preferred
    // number among the candidates (the plausible windows, or all when none
    // is); with a stage, the first candidate other than the excluded one that
    // is standard or titled and mostly on the stage; the app's main window
    // when not excluded, plausible and standard or titled; the first standard
    // or titled candidate not minimised; the first standard or titled one;
    // the first candidate.
    static std::optional<AccessibilityElement> chooseAppWindow(std::span<const WindowFacts> windows,
                                                               const std::optional<WindowFacts>& mainWindow,
                                                               std::optional<uint32_t> preferredWindowID,
                                                               std::optional<uint32_t> excludingWindowID,
                                                               const std::optional<Rect>& stage);
    // The first window other than the excluded one that lies mostly on the stage.
    static std::optional<AccessibilityElement> findWindowOnStage(std::span<const WindowFacts> windows,
                                                                 std::optional<uint32_t> excludingWindowID,
                                                                 const Rect& stage);
    // With no window on the stage, the newest parked window still listed.
    static std::optional<AccessibilityElement> findParkedWindow(bool windowOnStageFound,
                                                                std::span<const uint32_t> parkedWindowIDs,
                                                                std::optional<uint32_t> excludingWindowID,
                                                                std::span<const WindowFacts> windows);
    // The first plausible window with a readable number that is neither known
    // nor excluded.
    static std::optional<AccessibilityElement> findNewWindow(std::span<const WindowFacts> windows,
                                                             const std::set<uint32_t>& knownWindowIDs,
                                                             std::optional<uint32_t> excludingWindowID);
    // The list without the windows of that number; unnumbered ones stay.
    static std::vector<WindowFacts> windowsExcludingNumber(std::span<const WindowFacts> windows, uint32_t number);

    static bool prefersFreshWindow(std::string_view bundleID);

    // A menu entry's title as the new-window test compares it: trimmed, with
    // every "…" and "..." removed, trimmed again and in lower case.
    static std::string normalizedMenuTitle(std::string_view title);
    static bool isNewWindowCommand(std::string_view title);
    // The order the first seven menus of a menu bar are searched in: the
    // file, shell and window menus first, each group in menu-bar order.
    static std::vector<size_t> menuSearchOrder(std::span<const std::string> menuTitles);
};

}  // namespace orvane
