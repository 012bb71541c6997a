#pragma once

#include <string_view>

#include "platform/desktop/DesktopScene.h"

namespace orvane {

// The desktop the host starts on when no scene is given, so that a connecting
// client sees something: a 1512 × 982-point built-in display at 120 Hz (main)
// and a 2560 × 1440-point external one at 60 Hz to its right, a dozen windows
// of ordinary apps, the Dock, a Control Center item, a desktop element, a
// minimised window and one window of the host itself.
std::string_view defaultDesktopSceneJson();

// defaultDesktopSceneJson() loaded; it always loads.
DesktopScene defaultDesktopScene();

}  // namespace orvane
