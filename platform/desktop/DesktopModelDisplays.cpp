// The display side of DesktopModel: offered modes, mode switches, mirror
// configurations, virtual displays and the Dock's list.
#include <algorithm>
#include <cmath>

#include "core/common/Check.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

namespace {

constexpr uint32_t virtualDisplayBackgroundRGB = 0x14161C;

// The display's bounds follow its mode, turned with its rotation.
void showMode(SceneDisplay& display, const DisplayMode& mode) {
    display.mode = mode;
    const bool turned = display.rotation == 90;
    display.bounds.width = static_cast<double>(turned ? mode.height : mode.width);
    display.bounds.height = static_cast<double>(turned ? mode.width : mode.height);
}

bool sameRate(double a, double b) { return std::fabs(a - b) < 0.01; }

// What the window server lists for offered settings: each mode in the order
// offered, a high-density one followed by its one-pixel-per-point twin.
std::vector<DisplayMode> listedModes(const VirtualDisplaySettings& settings, std::optional<double> onlyRateHz) {
    std::vector<DisplayMode> modes;
    const int64_t scale = settings.hiDPI != 0 ? 2 : 1;
    for (const auto& offered : settings.modes) {
        if (onlyRateHz && !sameRate(offered.refreshRateHz, *onlyRateHz)) continue;
        const int64_t width = offered.width, height = offered.height;
        modes.push_back({width, height, width * scale, height * scale, offered.refreshRateHz});
        if (scale == 2) modes.push_back({width, height, width, height, offered.refreshRateHz});
    }
    return modes;
}

}  // namespace

std::vector<DisplayRecord> DesktopModel::displayRecords() const {
    std::lock_guard guard(mutex_);
    return displayRecords_;
}

void DesktopModel::recordLocked(DisplayRecord record) {
    // A host that runs for weeks on the simulated desktop keeps the latest only.
    if (displayRecords_.size() >= maxDisplayRecords) displayRecords_.erase(displayRecords_.begin());
    record.at = clock_.monotonicNow();
    displayRecords_.push_back(std::move(record));
}

// ---- faults ------------------------------------------------------------------------------------

void DesktopModel::failDisplayStep(DisplayStep step, int times, int after) {
    std::lock_guard guard(mutex_);
    std::erase_if(displayFaults_, [step](const DisplayFault& fault) { return fault.step == step; });
    if (times != 0) displayFaults_.push_back({step, std::max(after, 0), times});
}

bool DesktopModel::takeDisplayFault(DisplayStep step) {
    std::lock_guard guard(mutex_);
    return takeDisplayFaultLocked(step);
}

bool DesktopModel::takeDisplayFaultLocked(DisplayStep step) {
    for (auto& fault : displayFaults_) {
        if (fault.step != step || fault.times == 0) continue;
        if (fault.after > 0) {
            --fault.after;
            return false;
        }
        if (fault.times > 0) --fault.times;
        return true;
    }
    return false;
}

// ---- modes and mirrors -------------------------------------------------------------------------

std::optional<std::vector<DisplayMode>> DesktopModel::offeredModes(uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    for (const auto& display : scene_.displays) {
        if (display.displayID != displayID) continue;
        if (display.modes.empty()) return std::vector<DisplayMode>{display.mode};
        return display.modes;
    }
    return std::nullopt;
}

DisplayStatus DesktopModel::requestDisplayMode(uint32_t displayID, const DisplayMode& mode) {
    std::lock_guard guard(mutex_);
    DisplayRecord record{.kind = DisplayRecord::Kind::modeSet, .displayID = displayID, .mode = mode};
    const auto* display = findDisplayLocked(displayID);
    DisplayStatus status = DisplayStatus::success;
    if (display == nullptr) {
        status = DisplayStatus::illegalArgument;
    } else if (takeDisplayFaultLocked(DisplayStep::setDisplayMode)) {
        status = DisplayStatus::failure;
    } else {
        const auto& offered = display->modes;
        const bool listed =
            offered.empty() ? display->mode == mode : std::find(offered.begin(), offered.end(), mode) != offered.end();
        if (!listed) status = DisplayStatus::illegalArgument;
    }
    record.accepted = status == DisplayStatus::success;
    recordLocked(std::move(record));
    if (status != DisplayStatus::success) return status;
    const bool isVirtual = virtualSlotLocked(displayID) != nullptr;
    changeModeLocked(displayID, mode, isVirtual ? virtualBehaviour_.adoptionDelay : std::chrono::milliseconds::zero());
    return DisplayStatus::success;
}

void DesktopModel::changeLaterLocked(uint32_t displayID, uint64_t VirtualSlot::*counter,
                                     std::chrono::milliseconds delay, std::function<void()> change) {
    auto* slot = virtualSlotLocked(displayID);
    const uint64_t serial = slot ? ++(slot->*counter) : 0;
    if (delay <= std::chrono::milliseconds::zero()) {
        change();
        return;
    }
    // `change` may use the model: the task runs it only while the model lives.
    queue_->asyncAfter(delay, [weak = weak_from_this(), displayID, counter, serial, change = std::move(change)] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->mutex_);
        const auto* late = self->virtualSlotLocked(displayID);
        if (late != nullptr && late->*counter == serial) change();  // else overtaken or gone
    });
}

void DesktopModel::changeModeLocked(uint32_t displayID, DisplayMode mode, std::chrono::milliseconds delay) {
    changeLaterLocked(displayID, &VirtualSlot::modeSerial, delay, [this, displayID, mode] {
        if (auto* display = findDisplayLocked(displayID)) showMode(*display, mode);
    });
}

void DesktopModel::changeRotationLocked(uint32_t displayID, uint32_t rotation, std::chrono::milliseconds delay) {
    auto* slot = virtualSlotLocked(displayID);
    ORVANE_CHECK(slot != nullptr) << "rotation of a display that is not virtual";
    slot->targetRotation = rotation;
    changeLaterLocked(displayID, &VirtualSlot::rotationSerial, delay, [this, displayID, rotation] {
        if (auto* display = findDisplayLocked(displayID)) {
            display->rotation = rotation;
            showMode(*display, display->mode);
        }
    });
}

DisplayStatus DesktopModel::applyMirrorConfiguration(std::span<const std::pair<uint32_t, uint32_t>> mirrors) {
    std::lock_guard guard(mutex_);
    if (takeDisplayFaultLocked(DisplayStep::completeConfiguration)) return DisplayStatus::failure;
    for (const auto& [displayID, primary] : mirrors) {
        if (findDisplayLocked(displayID) == nullptr || primary == displayID) return DisplayStatus::illegalArgument;
        if (primary != 0 && findDisplayLocked(primary) == nullptr) return DisplayStatus::illegalArgument;
    }
    for (const auto& [displayID, primary] : mirrors) displayLocked(displayID).mirrorOf = primary;
    recordLocked({.kind = DisplayRecord::Kind::configured, .mirrors = {mirrors.begin(), mirrors.end()}});
    return DisplayStatus::success;
}

// ---- virtual displays --------------------------------------------------------------------------

DesktopModel::VirtualSlot* DesktopModel::virtualSlotLocked(uint32_t displayID) {
    for (auto& slot : virtualSlots_) {
        if (slot.displayID == displayID) return &slot;
    }
    return nullptr;
}

void DesktopModel::setVirtualDisplayBehaviour(VirtualDisplayBehaviour behaviour) {
    std::lock_guard guard(mutex_);
    virtualBehaviour_ = behaviour;
}

uint32_t DesktopModel::registerVirtualDisplay(std::string name, uint32_t maxPixelsWide, uint32_t maxPixelsHigh) {
    std::lock_guard guard(mutex_);
    uint32_t highest = lastVirtualDisplayID_;
    for (const auto& display : scene_.displays) highest = std::max(highest, display.displayID);
    lastVirtualDisplayID_ = highest + 1;
    virtualSlots_.push_back({.displayID = lastVirtualDisplayID_,
                             .name = name,
                             .maxPixelsWide = maxPixelsWide,
                             .maxPixelsHigh = maxPixelsHigh});
    recordLocked({.kind = DisplayRecord::Kind::created, .displayID = lastVirtualDisplayID_, .name = std::move(name)});
    return lastVirtualDisplayID_;
}

void DesktopModel::joinVirtualDisplayLocked(const VirtualSlot& slot, std::vector<DisplayMode> modes) {
    // A new display appears to the right of the others, in the last mode
    // offered until it takes one.
    double right = 0;
    for (const auto& display : scene_.displays) right = std::max(right, display.bounds.maxX());
    SceneDisplay display{.displayID = slot.displayID,
                         .name = slot.name,
                         .bounds = {right, 0, 0, 0},
                         .backgroundRGB = virtualDisplayBackgroundRGB,
                         .modes = std::move(modes)};
    showMode(display, display.modes.back());
    scene_.displays.push_back(std::move(display));
}

void DesktopModel::adoptOfferLocked(uint32_t displayID, const std::vector<DisplayMode>& modes) {
    const auto& behaviour = virtualBehaviour_;
    if (!behaviour.adoptsOfferedModes) return;
    const DisplayMode& wanted = modes.front();
    if (behaviour.adoptsWrongRateFirst) {
        auto wrong = std::find_if(modes.begin(), modes.end(), [&wanted](const DisplayMode& mode) {
            return mode.width == wanted.width && mode.height == wanted.height && mode.pixelWidth == wanted.pixelWidth &&
                   mode.pixelHeight == wanted.pixelHeight && !sameRate(mode.refreshRateHz, wanted.refreshRateHz);
        });
        if (wrong != modes.end()) changeModeLocked(displayID, *wrong, std::chrono::milliseconds::zero());
    }
    changeModeLocked(displayID, wanted, behaviour.adoptionDelay);
}

bool DesktopModel::offerVirtualDisplaySettings(uint32_t displayID, const VirtualDisplaySettings& settings) {
    std::lock_guard guard(mutex_);
    DisplayRecord record{.kind = DisplayRecord::Kind::offered,
                         .displayID = displayID,
                         .rotation = settings.rotation,
                         .modeCount = settings.modes.size()};
    auto* slot = virtualSlotLocked(displayID);
    auto modes = listedModes(settings, virtualBehaviour_.offeredRateHz);
    auto tooLarge = [slot](const DisplayMode& mode) {
        return (slot->maxPixelsWide != 0 && mode.pixelWidth > slot->maxPixelsWide) ||
               (slot->maxPixelsHigh != 0 && mode.pixelHeight > slot->maxPixelsHigh);
    };
    // A display that ended, a scripted refusal, a mode beyond what the
    // display declared, or nothing left to show.
    if (slot == nullptr || takeDisplayFaultLocked(DisplayStep::applySettings) || modes.empty() ||
        std::any_of(modes.begin(), modes.end(), tooLarge)) {
        record.accepted = false;
        recordLocked(std::move(record));
        return false;
    }
    if (virtualBehaviour_.ignoredOffers > 0) {
        --virtualBehaviour_.ignoredOffers;
        record.ignored = true;
        recordLocked(std::move(record));
        return true;
    }
    recordLocked(std::move(record));
    auto* display = findDisplayLocked(displayID);
    const bool joined = display != nullptr;
    if (!joined) {
        joinVirtualDisplayLocked(*slot, modes);
    } else {
        display->modes = modes;
    }
    if (settings.rotation != slot->targetRotation) {
        changeRotationLocked(displayID, settings.rotation,
                             joined ? virtualBehaviour_.boundsDelay : std::chrono::milliseconds::zero());
    }
    adoptOfferLocked(displayID, modes);
    return true;
}

void DesktopModel::removeVirtualDisplay(uint32_t displayID, bool endedBySystem) {
    std::lock_guard guard(mutex_);
    std::erase_if(virtualSlots_, [displayID](const VirtualSlot& slot) { return slot.displayID == displayID; });
    std::erase_if(scene_.displays, [displayID](const SceneDisplay& display) { return display.displayID == displayID; });
    for (auto& display : scene_.displays) {
        if (display.mirrorOf == displayID) display.mirrorOf = 0;
    }
    recordLocked(
        {.kind = endedBySystem ? DisplayRecord::Kind::ended : DisplayRecord::Kind::removed, .displayID = displayID});
}

// ---- the Dock ----------------------------------------------------------------------------------

void DesktopModel::setDock(SceneDock dock) {
    std::lock_guard guard(mutex_);
    scene_.dock = std::move(dock);
}

std::optional<Rect> DesktopModel::dockListFrame() const {
    std::lock_guard guard(mutex_);
    const auto& dock = scene_.dock;
    if (!dock.hasList) return std::nullopt;
    if (dock.pinnedFrame) return dock.pinnedFrame;
    const SceneDisplay* main = nullptr;
    for (const auto& display : scene_.displays) {
        if (display.isMain) main = &display;
    }
    if (main == nullptr) return std::nullopt;
    const SceneDisplay* shown = main;
    for (const auto& display : scene_.displays) {
        if (main->mirrorOf != 0 && display.displayID == main->mirrorOf) shown = &display;
    }
    const Rect& bounds = shown->bounds;
    const Size& size = dock.listSize;
    return Rect{bounds.x + (bounds.width - size.width) / 2, bounds.maxY() - size.height, size.width, size.height};
}

}  // namespace orvane
