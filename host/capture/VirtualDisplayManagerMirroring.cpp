// Mirroring the physical displays onto the virtual display (the displays it
// may touch; PhysicalDisplayMirroring does the rest), the Dock repair (where
// the Dock lies is SystemDockProbe's) and the list of online displays (its
// records are OnlineDisplayList's).
#include "host/capture/VirtualDisplayManager.h"

namespace orvane {

bool VirtualDisplayManager::enablePhysicalMirroring(uint32_t displayID, bool forceReconfigure) {
    std::lock_guard topology(topologyLock_);
    {
        std::lock_guard guard(lock_);
        if (displayID == 0 || displayID != activeDisplayID_) return false;
    }
    return mirroring_.mirrorOnto(displayID, forceReconfigure);
}

bool VirtualDisplayManager::releasePhysicalMirroring(std::optional<uint64_t> expectedGeneration, bool force) {
    std::lock_guard topology(topologyLock_);
    uint32_t active = 0;
    {
        std::lock_guard guard(lock_);
        if (!force && expectedGeneration != ownerGeneration_) return false;
        active = activeDisplayID_;
    }
    return mirroring_.release(active);
}

bool VirtualDisplayManager::disablePhysicalMirroring() { return releasePhysicalMirroring(std::nullopt, true); }

bool VirtualDisplayManager::isPhysicalMirroringActive() const { return mirroring_.record().isActive(); }

// ---- the Dock ----------------------------------------------------------------------------------

bool VirtualDisplayManager::isSystemDockVisibleOnDisplay(uint32_t displayID) const {
    return dock_.isVisibleOnDisplay(displayID);
}

void VirtualDisplayManager::repairSystemDockAttachmentIfNeeded(uint32_t displayID) {
    std::lock_guard topology(topologyLock_);
    {
        std::lock_guard guard(lock_);
        if (!mirroring_.record().isActive() || displayID == 0 || displayID != activeDisplayID_) return;
    }
    if (isSystemDockVisibleOnDisplay(displayID)) return;
    releasePhysicalMirroring(std::nullopt, true);
    pause(Waits::dockRemirror);
    if (enablePhysicalMirroring(displayID, true)) return;
    pause(Waits::dockRetry);
    enablePhysicalMirroring(displayID, true);
}

// ---- the display list --------------------------------------------------------------------------

std::vector<DisplayInfo> VirtualDisplayManager::listOnlineDisplays() const {
    uint32_t own = 0;
    {
        std::lock_guard guard(lock_);
        own = activeDisplayID_;
    }
    return displayList_.list(own);
}

}  // namespace orvane
