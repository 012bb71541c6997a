#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"

// The records one enumeration of the rail's windows works on. Plain values;
// every run builds its own, and only the known-window cache outlives a run.
namespace orvane {

// One window of the window list that passed the list's filters. zIndex is its
// place in the list (0 = front-most, counting the dropped entries too),
// cgName its list title (empty when absent).
struct CGWindowEntry {
    int64_t wid = 0;
    int32_t pid = 0;
    Rect rect{};
    bool isOnScreen = false;
    int64_t zIndex = 0;
    std::string cgName{};
    friend bool operator==(const CGWindowEntry&, const CGWindowEntry&) = default;
};

// One window as an app's accessibility tree reports it. A failed read gives
// the field's default: an empty role, subrole or title, no frame, not
// minimised.
struct AXWindowProbe {
    AccessibilityElement element{};
    std::string role{};
    std::string subrole{};
    std::optional<Rect> frame{};
    bool isMinimized = false;
    std::string title{};
    bool isFocusedOrMain = false;  // the app's focused or main window
    friend bool operator==(const AXWindowProbe&, const AXWindowProbe&) = default;
};

// A running app whose windows an enumeration examines, with its list entries
// in list order (possibly none, for a hidden app).
struct CandidateApp {
    int32_t pid = 0;
    std::string appName{};
    std::string bundleID{};
    std::vector<CGWindowEntry> cgEntries{};
    friend bool operator==(const CandidateApp&, const CandidateApp&) = default;
};

// What the engine last learned about a numbered window through accessibility.
struct CachedRailWindowMeta {
    int32_t pid = 0;
    std::string title{};
    Rect frame{};
    friend bool operator==(const CachedRailWindowMeta&, const CachedRailWindowMeta&) = default;
};

// The known-window cache: window number → what accessibility last said.
using KnownRailWindows = std::unordered_map<int64_t, CachedRailWindowMeta>;

// A list window of an app that no accessibility window claimed (another
// space, the strip, or an app that did not answer).
struct CrossSpaceCGWindowInfo {
    int64_t wid = 0;
    Rect rect{};
    bool isOnScreen = false;
    int64_t zIndex = 0;
    std::string cgName{};
    friend bool operator==(const CrossSpaceCGWindowInfo&, const CrossSpaceCGWindowInfo&) = default;
};

// An item with the keys it is ranked by.
struct RankedItem {
    OVRailWindowItem item{};
    bool isFullOnStage = false;
    bool isStageStrip = false;
    double stripY = 99999.0;
    int64_t cgZIndex = 99999;
    friend bool operator==(const RankedItem&, const RankedItem&) = default;
};

}  // namespace orvane
