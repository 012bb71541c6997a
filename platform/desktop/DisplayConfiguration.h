#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/DesktopScene.h"

namespace orvane {

// The result of a display-configuration call. Anything but success is a
// failure; callers do not tell the failures apart.
enum class DisplayStatus : uint8_t {
    success,
    failure,          // the window server refused or could not do it
    illegalArgument,  // an unknown display, or a mode the display does not list
};

std::string_view toString(DisplayStatus status);

// How long a completed configuration lasts.
enum class ConfigureOption : uint8_t {
    forAppOnly,   // until this process ends
    forSession,   // until the user logs out
    permanently,  // kept across log-ins
};

// One display-configuration transaction: changes are collected and take
// effect together when it completes. Dropping a transaction that was neither
// completed nor cancelled cancels it.
class DisplayConfigurationTransaction {
  public:
    virtual ~DisplayConfigurationTransaction() = default;

    // Makes `displayID` mirror `primaryDisplayID` once completed; a primary of
    // 0 ends its mirroring.
    virtual DisplayStatus configureMirror(uint32_t displayID, uint32_t primaryDisplayID) = 0;
    // Applies every change at once. The transaction is spent afterwards,
    // whatever the result.
    virtual DisplayStatus complete(ConfigureOption option) = 0;
    // Discards the changes.
    virtual void cancel() = 0;
};

// The window server's display configuration, beyond what WindowServer reads:
// every mode a display offers, switching modes, mirror sets and whether a
// display is online. Synchronous; every member may be called from any thread.
// A mode change is asked for, not done: the display may take the mode late,
// so callers poll WindowServer::currentMode afterwards.
class DisplayConfiguration {
  public:
    virtual ~DisplayConfiguration() = default;

    // Every mode the display offers, in the window server's order, the
    // duplicate low-resolution ones included (a high-density mode's twin with
    // one pixel per point). None when the display gives no list.
    virtual std::optional<std::vector<DisplayMode>> allModes(uint32_t displayID) const = 0;
    // Asks the display to take `mode`, one of allModes().
    virtual DisplayStatus setDisplayMode(uint32_t displayID, const DisplayMode& mode) = 0;

    // The display that `displayID` mirrors; 0 when it mirrors none or is unknown.
    virtual uint32_t mirrorsDisplay(uint32_t displayID) const = 0;
    virtual bool isOnline(uint32_t displayID) const = 0;
    // The display's size in pixels; 0 for an unknown display.
    virtual int64_t pixelsWide(uint32_t displayID) const = 0;
    virtual int64_t pixelsHigh(uint32_t displayID) const = 0;

    // A new transaction, or why none could be begun.
    virtual std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus> beginConfiguration() = 0;
};

}  // namespace orvane
