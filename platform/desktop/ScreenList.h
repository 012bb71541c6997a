#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace orvane {

// One screen as the application framework describes it. Its frames are in
// the framework's own space: origin at the bottom-left corner of the main
// display, y growing upwards (a display above the main one has a larger y).
struct ScreenDescription {
    std::optional<uint32_t> screenNumber{};  // the display ID; none when the screen gives none
    std::string localizedName{};
    Rect frame{};
    // The frame less the menu bar and the Dock.
    Rect visibleFrame{};
    double backingScaleFactor = 1;  // pixels per point
    friend bool operator==(const ScreenDescription&, const ScreenDescription&) = default;
};

// The application framework's screens, one per mirror set of online displays.
// It belongs to the user-interface thread: call it on the main queue only (a
// programming error otherwise).
class ScreenList {
  public:
    virtual ~ScreenList() = default;

    virtual std::vector<ScreenDescription> screens() const = 0;
};

}  // namespace orvane
