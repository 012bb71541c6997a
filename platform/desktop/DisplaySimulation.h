#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/runtime/Clock.h"

// How the simulated desktop's display side can be scripted to misbehave, and
// what it records of the requests made of it. Plain values; DesktopModel
// keeps the live copies.
namespace orvane {

// A step of the display side that a test can make fail.
enum class DisplayStep : uint8_t {
    onlineDisplayList,      // WindowServer::onlineDisplays gives an empty list
    currentMode,            // WindowServer::currentMode gives none
    allModes,               // DisplayConfiguration::allModes gives none
    setDisplayMode,         // failure
    beginConfiguration,     // failure
    configureMirror,        // failure
    completeConfiguration,  // failure, and nothing changes
    makeDescriptor,         // VirtualDisplayService makers give nothing
    makeDisplay,
    makeSettings,
    makeMode,
    applySettings,  // VirtualDisplay::applySettings answers false
    displayID,      // VirtualDisplay::displayID answers 0
};

// How a virtual display takes the modes it is offered. The defaults are a
// well-behaved window server: the first offered mode at once.
struct VirtualDisplayBehaviour {
    // How long after an accepted offer or a mode switch the display takes
    // the mode. Until then a display that has just appeared shows its last
    // offered mode.
    std::chrono::milliseconds adoptionDelay{0};
    // At an accepted offer, first take the offered size at another offered
    // rate; the right rate follows after adoptionDelay.
    bool adoptsWrongRateFirst = false;
    // False: an offer changes the list but never the mode; only a mode switch does.
    bool adoptsOfferedModes = true;
    // Offer only the modes at this rate, whatever the settings list.
    std::optional<double> offeredRateHz{};
    // How long after a change of rotation the bounds follow.
    std::chrono::milliseconds boundsDelay{0};
    // The next this-many offers are accepted and change nothing at all.
    int ignoredOffers = 0;
};

// One request made of the display side, or one thing the window server did
// by itself, at a time on the runtime's monotonic clock.
struct DisplayRecord {
    enum class Kind : uint8_t {
        created,     // a virtual display object was made (displayID, name)
        offered,     // settings were offered (accepted, ignored, rotation, modeCount)
        modeSet,     // a mode switch was asked for (mode; accepted false when refused)
        configured,  // a configuration completed (mirrors: each display and its new primary)
        removed,     // a virtual display object was dropped
        ended,       // the window server ended a virtual display by itself
    };
    Kind kind = Kind::created;
    MonotonicTime at{};
    uint32_t displayID = 0;
    std::string name{};
    bool accepted = true;
    bool ignored = false;
    uint32_t rotation = 0;
    size_t modeCount = 0;
    DisplayMode mode{};
    std::vector<std::pair<uint32_t, uint32_t>> mirrors{};
    friend bool operator==(const DisplayRecord&, const DisplayRecord&) = default;
};

}  // namespace orvane
