#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/control/DisplayInfo.h"
#include "host/capture/VirtualDisplayConfiguration.h"
#include "host/capture/VirtualDisplayError.h"

namespace orvane {

// The virtual display manager's state, read in one go under its lock.
struct VirtualDisplayState {
    uint32_t activeDisplayID = 0;  // 0: no virtual display
    uint64_t ownerGeneration = 0;  // a new value whenever a new display is built
    uint32_t mirrorMasterDisplayID = 0;
    std::vector<uint32_t> mirroredPhysicalDisplayIDs{};
    friend bool operator==(const VirtualDisplayState&, const VirtualDisplayState&) = default;

    // Physical displays are mirrored onto the virtual one: a master and at
    // least one mirrored display.
    bool mirrorsPhysicalDisplays() const { return mirrorMasterDisplayID != 0 && !mirroredPhysicalDisplayIDs.empty(); }
};

// The display an acquisition left in place and the owner generation it got.
struct VirtualDisplayAcquisition {
    uint32_t displayID = 0;
    uint64_t generation = 0;
    friend bool operator==(const VirtualDisplayAcquisition&, const VirtualDisplayAcquisition&) = default;
};

// The virtual display manager as the host server and the sessions use it.
class VirtualDisplayManagerInterface {
  public:
    virtual ~VirtualDisplayManagerInterface() = default;

    virtual VirtualDisplayState state() const = 0;

    // Makes sure the one virtual display exists showing `config` and returns
    // it with a new owner generation. May wait (see VirtualDisplayManager):
    // call it only where waiting is allowed.
    virtual std::expected<VirtualDisplayAcquisition, VirtualDisplayError> acquireVirtualDisplay(
        const VirtualDisplayConfiguration& config) = 0;

    // With no generation, or the current one: drops physical mirroring and
    // releases the virtual display (activeDisplayID becomes 0). Otherwise nothing.
    virtual void destroyVirtualDisplay(std::optional<uint64_t> expectedGeneration) = 0;

    // Unless forced, nothing (false) when the generation is not the current
    // one. Otherwise un-mirrors the physical displays; true when that worked.
    virtual bool releasePhysicalMirroring(std::optional<uint64_t> expectedGeneration, bool force) = 0;

    // Whether the live display can serve `config` without being rebuilt.
    // Never waits.
    virtual bool canSwitchModeInPlace(const VirtualDisplayConfiguration& config) = 0;
    // Mirrors the physical displays onto `displayID`, the live virtual
    // display; unless forced, skips the work when they mirror it already.
    // True when the mirroring is in place. May wait.
    virtual bool enablePhysicalMirroring(uint32_t displayID, bool forceReconfigure) = 0;
    // While mirroring onto `displayID`: mirrors again when the Dock did not
    // follow. May wait.
    virtual void repairSystemDockAttachmentIfNeeded(uint32_t displayID) = 0;
    // The manager's record holds a mirroring (a master and mirrored
    // displays). Never waits.
    virtual bool isPhysicalMirroringActive() const = 0;

    // Called when the application terminates, after mirroring was dropped and
    // just before the display is destroyed, on the manager's blocking queue.
    virtual void setOnBeforeTerminateDestroy(std::function<void()> callback) = 0;

    // Each line of the manager's work, when installed (replacing the previous
    // handler); the most recently started session follows the shared manager.
    virtual void setOnTrace(std::function<void(const std::string& line)> handler) = 0;
    // Every online display, physical and virtual, as the client sees them.
    virtual std::vector<DisplayInfo> listOnlineDisplays() const = 0;
};

}  // namespace orvane
