#include "platform/desktop/DesktopDisplays.h"

#include <algorithm>
#include <cmath>

#include "core/common/Check.h"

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

std::shared_ptr<DesktopDisplays> DesktopDisplays::create(std::shared_ptr<SerialQueue> queue, const Clock& clock,
                                                         std::vector<SceneDisplay> displays) {
    return std::make_shared<DesktopDisplays>(Passkey{}, std::move(queue), clock, std::move(displays));
}

DesktopDisplays::DesktopDisplays(Passkey, std::shared_ptr<SerialQueue> queue, const Clock& clock,
                                 std::vector<SceneDisplay> displays)
    : queue_(std::move(queue)), clock_(clock), displays_(std::move(displays)) {}

// ---- reads -------------------------------------------------------------------------------------

std::optional<SceneDisplay> DesktopDisplays::display(uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    for (const auto& display : displays_) {
        if (display.displayID == displayID) return display;
    }
    return std::nullopt;
}

std::vector<SceneDisplay> DesktopDisplays::displays() const {
    std::lock_guard guard(mutex_);
    return displays_;
}

uint32_t DesktopDisplays::mainDisplayID() const {
    std::lock_guard guard(mutex_);
    for (const auto& display : displays_) {
        if (display.isMain) return display.displayID;
    }
    return 0;
}

std::vector<DisplayRecord> DesktopDisplays::records() const {
    std::lock_guard guard(mutex_);
    return records_;
}

void DesktopDisplays::recordLocked(DisplayRecord record) {
    // A host that runs for weeks on the simulated desktop keeps the latest only.
    if (records_.size() >= maxRecords) records_.erase(records_.begin());
    record.at = clock_.monotonicNow();
    records_.push_back(std::move(record));
}

// ---- scripting ---------------------------------------------------------------------------------

SceneDisplay* DesktopDisplays::findDisplayLocked(uint32_t displayID) {
    for (auto& display : displays_) {
        if (display.displayID == displayID) return &display;
    }
    return nullptr;
}

SceneDisplay& DesktopDisplays::displayLocked(uint32_t displayID) {
    auto* display = findDisplayLocked(displayID);
    ORVANE_CHECK(display != nullptr) << "no display " << displayID;
    return *display;
}

void DesktopDisplays::setMode(uint32_t displayID, DisplayMode mode) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID);
    changeModeLocked(displayID, mode, std::chrono::milliseconds::zero());
}

void DesktopDisplays::setOnline(uint32_t displayID, bool online) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID).isOnline = online;
}

void DesktopDisplays::setMirror(uint32_t displayID, uint32_t primaryDisplayID) {
    std::lock_guard guard(mutex_);
    if (primaryDisplayID != 0) displayLocked(primaryDisplayID);
    displayLocked(displayID).mirrorOf = primaryDisplayID;
}

void DesktopDisplays::setModes(uint32_t displayID, std::vector<DisplayMode> modes) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID).modes = std::move(modes);
}

void DesktopDisplays::failStep(DisplayStep step, int times, int after) {
    std::lock_guard guard(mutex_);
    std::erase_if(faults_, [step](const Fault& fault) { return fault.step == step; });
    if (times != 0) faults_.push_back({step, std::max(after, 0), times});
}

bool DesktopDisplays::takeFault(DisplayStep step) {
    std::lock_guard guard(mutex_);
    return takeFaultLocked(step);
}

bool DesktopDisplays::takeFaultLocked(DisplayStep step) {
    for (auto& fault : faults_) {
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

std::optional<std::vector<DisplayMode>> DesktopDisplays::offeredModes(uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    for (const auto& display : displays_) {
        if (display.displayID != displayID) continue;
        if (display.modes.empty()) return std::vector<DisplayMode>{display.mode};
        return display.modes;
    }
    return std::nullopt;
}

DisplayStatus DesktopDisplays::requestMode(uint32_t displayID, const DisplayMode& mode) {
    std::lock_guard guard(mutex_);
    DisplayRecord record{.kind = DisplayRecord::Kind::modeSet, .displayID = displayID, .mode = mode};
    const auto* display = findDisplayLocked(displayID);
    DisplayStatus status = DisplayStatus::success;
    if (display == nullptr) {
        status = DisplayStatus::illegalArgument;
    } else if (takeFaultLocked(DisplayStep::setDisplayMode)) {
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

void DesktopDisplays::changeLaterLocked(uint32_t displayID, uint64_t VirtualSlot::*counter,
                                        std::chrono::milliseconds delay, std::function<void()> change) {
    auto* slot = virtualSlotLocked(displayID);
    const uint64_t serial = slot ? ++(slot->*counter) : 0;
    if (delay <= std::chrono::milliseconds::zero()) {
        change();
        return;
    }
    // `change` uses this part: the task runs it only while the part lives.
    queue_->asyncAfter(delay, [weak = weak_from_this(), displayID, counter, serial, change = std::move(change)] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->mutex_);
        const auto* late = self->virtualSlotLocked(displayID);
        if (late != nullptr && late->*counter == serial) change();  // else overtaken or gone
    });
}

void DesktopDisplays::changeModeLocked(uint32_t displayID, DisplayMode mode, std::chrono::milliseconds delay) {
    changeLaterLocked(displayID, &VirtualSlot::modeSerial, delay, [this, displayID, mode] {
        if (auto* display = findDisplayLocked(displayID)) showMode(*display, mode);
    });
}

void DesktopDisplays::changeRotationLocked(uint32_t displayID, uint32_t rotation, std::chrono::milliseconds delay) {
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

DisplayStatus DesktopDisplays::applyMirrorConfiguration(std::span<const std::pair<uint32_t, uint32_t>> mirrors) {
    std::lock_guard guard(mutex_);
    if (takeFaultLocked(DisplayStep::completeConfiguration)) return DisplayStatus::failure;
    for (const auto& [displayID, primary] : mirrors) {
        if (findDisplayLocked(displayID) == nullptr || primary == displayID) return DisplayStatus::illegalArgument;
        if (primary != 0 && findDisplayLocked(primary) == nullptr) return DisplayStatus::illegalArgument;
    }
    for (const auto& [displayID, primary] : mirrors) displayLocked(displayID).mirrorOf = primary;
    recordLocked({.kind = DisplayRecord::Kind::configured, .mirrors = {mirrors.begin(), mirrors.end()}});
    return DisplayStatus::success;
}

// ---- virtual displays --------------------------------------------------------------------------

DesktopDisplays::VirtualSlot* DesktopDisplays::virtualSlotLocked(uint32_t displayID) {
    for (auto& slot : virtualSlots_) {
        if (slot.displayID == displayID) return &slot;
    }
    return nullptr;
}

void DesktopDisplays::setVirtualBehaviour(VirtualDisplayBehaviour behaviour) {
    std::lock_guard guard(mutex_);
    virtualBehaviour_ = behaviour;
}

uint32_t DesktopDisplays::registerVirtual(std::string name, uint32_t maxPixelsWide, uint32_t maxPixelsHigh) {
    std::lock_guard guard(mutex_);
    uint32_t highest = lastVirtualDisplayID_;
    for (const auto& display : displays_) highest = std::max(highest, display.displayID);
    lastVirtualDisplayID_ = highest + 1;
    virtualSlots_.push_back({.displayID = lastVirtualDisplayID_,
                             .name = name,
                             .maxPixelsWide = maxPixelsWide,
                             .maxPixelsHigh = maxPixelsHigh});
    recordLocked({.kind = DisplayRecord::Kind::created, .displayID = lastVirtualDisplayID_, .name = std::move(name)});
    return lastVirtualDisplayID_;
}

void DesktopDisplays::joinVirtualDisplayLocked(const VirtualSlot& slot, std::vector<DisplayMode> modes) {
    // A new display appears to the right of the others, in the last mode
    // offered until it takes one.
    double right = 0;
    for (const auto& display : displays_) right = std::max(right, display.bounds.maxX());
    SceneDisplay display{.displayID = slot.displayID,
                         .name = slot.name,
                         .bounds = {right, 0, 0, 0},
                         .backgroundRGB = virtualDisplayBackgroundRGB,
                         .modes = std::move(modes)};
    showMode(display, display.modes.back());
    displays_.push_back(std::move(display));
}

void DesktopDisplays::adoptOfferLocked(uint32_t displayID, const std::vector<DisplayMode>& modes) {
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

bool DesktopDisplays::offerVirtualSettings(uint32_t displayID, const VirtualDisplaySettings& settings) {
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
    if (slot == nullptr || takeFaultLocked(DisplayStep::applySettings) || modes.empty() ||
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

void DesktopDisplays::removeVirtual(uint32_t displayID, bool endedBySystem) {
    std::lock_guard guard(mutex_);
    std::erase_if(virtualSlots_, [displayID](const VirtualSlot& slot) { return slot.displayID == displayID; });
    std::erase_if(displays_, [displayID](const SceneDisplay& display) { return display.displayID == displayID; });
    for (auto& display : displays_) {
        if (display.mirrorOf == displayID) display.mirrorOf = 0;
    }
    recordLocked(
        {.kind = endedBySystem ? DisplayRecord::Kind::ended : DisplayRecord::Kind::removed, .displayID = displayID});
}

}  // namespace orvane
