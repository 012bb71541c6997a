// Mirroring the physical displays onto the virtual display (the displays it
// may touch; PhysicalDisplayMirroring does the rest), the Dock repair and the
// list of online displays.
#include <algorithm>
#include <map>

#include "host/capture/VirtualDisplayManager.h"

namespace orvane {

namespace {

constexpr std::string_view dockBundleID = "com.apple.dock";
constexpr std::string_view dockAutohideKey = "autohide";
constexpr double dockMinimumDisplayWidth = 320;
constexpr double dockMinimumDisplayHeight = 240;
constexpr double dockMinimumListSide = 16;

}  // namespace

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
    const auto autohide = preferences_->copyAppValue(dockAutohideKey, dockBundleID);
    if (autohide && std::holds_alternative<bool>(*autohide) && std::get<bool>(*autohide)) return true;
    if (!accessibility_->isProcessTrusted()) return true;
    const Rect display = windowServer_->displayBounds(displayID).value_or(Rect{});
    if (display.width < dockMinimumDisplayWidth || display.height < dockMinimumDisplayHeight) return true;

    std::optional<int32_t> dockPid;
    for (const auto& app : workspace_->runningApplications(dockBundleID)) {
        if (!app.isTerminated) {
            dockPid = app.pid;
            break;
        }
    }
    if (!dockPid) return true;

    // Whatever cannot be read counts as visible: a repair on a guess would
    // tear the mirroring down for nothing.
    const auto dock = accessibility_->applicationElement(*dockPid);
    const auto children = accessibility_->copyAttributeValue(dock, accessibility::childrenAttribute);
    const auto* elements = children ? std::get_if<std::vector<AccessibilityElement>>(&*children) : nullptr;
    if (elements == nullptr || elements->empty()) return true;
    const AccessibilityElement* list = &elements->front();
    for (const auto& element : *elements) {
        const auto role = accessibility_->copyAttributeValue(element, accessibility::roleAttribute);
        const auto* text = role ? std::get_if<std::string>(&*role) : nullptr;
        if (text != nullptr && *text == accessibility::listRole) {
            list = &element;
            break;
        }
    }
    const auto position = accessibility_->copyAttributeValue(*list, accessibility::positionAttribute);
    const auto size = accessibility_->copyAttributeValue(*list, accessibility::sizeAttribute);
    const auto* origin = position ? std::get_if<Point>(&*position) : nullptr;
    const auto* extent = size ? std::get_if<Size>(&*size) : nullptr;
    if (origin == nullptr || extent == nullptr) return true;
    if (extent->width < dockMinimumListSide || extent->height < dockMinimumListSide) return true;
    return VirtualDisplayModeRules::dockListLiesOnDisplay({origin->x, origin->y, extent->width, extent->height},
                                                          display);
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
    const auto online = windowServer_->onlineDisplays();
    if (online.empty()) return {};
    const uint32_t mainID = windowServer_->mainDisplayID();
    // Screen names belong to the user-interface thread; elsewhere they are
    // simply not known, and the list never waits for that thread.
    std::map<uint32_t, std::string> names;
    if (mainQueue_->isCurrent()) {
        for (const auto& screen : screens_->screens()) {
            if (screen.screenNumber) names.emplace(*screen.screenNumber, screen.localizedName);
        }
    }

    std::vector<DisplayInfo> list;
    list.reserve(online.size());
    for (uint32_t id : online) {
        DisplayInfo info{.displayID = id, .isMain = id == mainID, .isVirtual = own != 0 && id == own};
        if (auto named = names.find(id); named != names.end()) {
            info.name = named->second;
        } else if (info.isVirtual) {
            info.name = "Orvane Retina 虚拟屏";
        } else if (info.isMain) {
            info.name = "Mac 主显示器";
        } else {
            info.name = "显示器 #" + std::to_string(id);
        }
        if (const auto mode = windowServer_->currentMode(id)) {
            info.width = std::max<int64_t>(mode->pixelWidth, 320);
            info.height = std::max<int64_t>(mode->pixelHeight, 240);
            const double pointsWide = std::max<double>(static_cast<double>(mode->width), 1);
            info.scaleFactor = static_cast<double>(mode->pixelWidth) / pointsWide >= 1.5 ? 2.0 : 1.0;
            info.refreshRate = mode->refreshRateHz > 0 ? mode->refreshRateHz : 60.0;
        } else {
            info.width = std::max<int64_t>(displays_->pixelsWide(id), 320);
            info.height = std::max<int64_t>(displays_->pixelsHigh(id), 240);
            info.scaleFactor = 1.0;
            info.refreshRate = 60.0;
        }
        const Rect bounds = windowServer_->displayBounds(id).value_or(Rect{});
        info.originX = bounds.x;
        info.originY = bounds.y;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace orvane
