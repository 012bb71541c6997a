// The display's modes: the switcher's calls under the topology lock, the
// in-place probe and rotation.
#include <fmt/format.h>

#include "host/capture/VirtualDisplayManager.h"

namespace orvane {

namespace {

using Rules = VirtualDisplayModeRules;

// "<W>x<H>@<R>" with the rate cut to an integer.
std::string requestText(const VirtualDisplayConfiguration& config) {
    return fmt::format("{}x{}@{}", config.pixelWidth(), config.pixelHeight(),
                       static_cast<int64_t>(config.refreshRate()));
}

}  // namespace

bool VirtualDisplayManager::displayListsExactMode(uint32_t displayID, const VirtualDisplayConfiguration& config) const {
    return modes_.displayListsExactMode(displayID, config);
}

bool VirtualDisplayManager::currentModeMatchesLoosely(uint32_t displayID,
                                                      const VirtualDisplayConfiguration& config) const {
    return modes_.currentModeMatchesLoosely(displayID, config);
}

bool VirtualDisplayManager::currentModeMatchesLooselyWithRefresh(uint32_t displayID,
                                                                 const VirtualDisplayConfiguration& config) const {
    return modes_.currentModeMatchesLooselyWithRefresh(displayID, config);
}

bool VirtualDisplayManager::switchToExistingMode(uint32_t displayID, const VirtualDisplayConfiguration& config) {
    std::lock_guard topology(topologyLock_);
    return modes_.switchToExistingMode(displayID, config);
}

void VirtualDisplayManager::selectBestMode(uint32_t displayID, const VirtualDisplayConfiguration& config) {
    std::lock_guard topology(topologyLock_);
    modes_.selectBestMode(displayID, config);
}

// ---- the in-place probe ------------------------------------------------------------------------

std::optional<uint32_t> VirtualDisplayManager::rotationNeededLocked(const VirtualDisplayConfiguration& config) const {
    if (!activeDisplayObject_ || activeDisplayID_ == 0) return std::nullopt;
    return canvas_.rotationFor(config);
}

std::optional<uint32_t> VirtualDisplayManager::rotationNeeded(const VirtualDisplayConfiguration& config) const {
    std::lock_guard guard(lock_);
    return rotationNeededLocked(config);
}

bool VirtualDisplayManager::canSwitchModeInPlace(const VirtualDisplayConfiguration& config) {
    std::optional<uint32_t> rotation;
    uint32_t currentRotation = 0;
    std::string canvas = "nil";
    {
        std::lock_guard guard(lock_);
        rotation = rotationNeededLocked(config);
        currentRotation = canvas_.rotation();
        if (canvas_.configuration()) canvas = requestText(*canvas_.configuration());
    }
    trace([&] {
        return fmt::format("  probe rotate deg={} cur={} canvas={} want={}",
                           rotation ? std::to_string(*rotation) : std::string("nil"), currentRotation, canvas,
                           requestText(config));
    });
    if (rotation && *rotation != currentRotation) return true;

    uint32_t displayID = 0;
    {
        std::lock_guard guard(lock_);
        if (!activeDisplayObject_ || activeDisplayID_ == 0 || !canvas_.fits(config)) {
            return false;
        }
        displayID = activeDisplayID_;
        if (activeConfig_ == config && modes_.currentModeMatchesExactly(displayID, config)) return true;
    }
    if (modes_.displayListsExactMode(displayID, config)) return true;
    traceAvailableModes(config);
    return false;
}

void VirtualDisplayManager::traceAvailableModes(const VirtualDisplayConfiguration& want) {
    if (!traceHandler()) return;
    uint32_t displayID = 0;
    {
        std::lock_guard guard(lock_);
        displayID = activeDisplayID_;
    }
    if (displayID == 0) {
        trace([] { return std::string("modes: no active display"); });
        return;
    }
    const std::string listed = modes_.listedModesText(displayID);
    trace([&] {
        return fmt::format("modes want={}x{}px{}x{}@{} got=[{}]", want.logicalWidth(), want.logicalHeight(),
                           want.pixelWidth(), want.pixelHeight(), static_cast<int64_t>(want.refreshRate()), listed);
    });
}

// ---- rotation in place -------------------------------------------------------------------------

bool VirtualDisplayManager::rotateInPlace(const VirtualDisplayConfiguration& config) {
    std::lock_guard topology(topologyLock_);
    std::optional<uint32_t> rotation;
    std::shared_ptr<VirtualDisplay> display;
    uint32_t displayID = 0;
    std::optional<VirtualDisplayConfiguration> canvas;
    {
        std::lock_guard guard(lock_);
        rotation = rotationNeededLocked(config);
        display = activeDisplayObject_;
        displayID = activeDisplayID_;
        canvas = canvas_.configuration();
    }
    if (!rotation) {
        trace([] { return std::string("  stage rotateInPlace: not-applicable"); });
        return false;
    }
    if (!display || displayID == 0 || !canvas) return false;
    auto settings =
        makeSettings(canvas->pixelWidth(), canvas->pixelHeight(), canvas->scaleFactor(), canvas->refreshRate());
    if (!settings) return false;
    settings->rotation = *rotation;

    const MonotonicTime start = runtime_.clock().monotonicNow();
    const bool applied = display->applySettings(*settings);
    trace([&] {
        return fmt::format("  stage rotation={} applied={} +{}ms", *rotation, applied, millisecondsSince(start));
    });
    if (!applied) return false;

    for (int check = 1; check <= Waits::rotationChecks; ++check) {
        // A window server that let the first offer pass gets it once more.
        if (check == Waits::rotationReofferCheck) (void)display->applySettings(*settings);
        const auto bounds = windowServer_->displayBounds(displayID);
        if (bounds && Rules::boundsShowRotation(*bounds, config)) {
            bool stillOurs = false;
            {
                std::lock_guard guard(lock_);
                stillOurs = activeDisplayObject_ == display;
                if (stillOurs) {
                    activeConfig_ = config;
                    canvas_.rotated(*rotation);
                }
            }
            trace([&] {
                return fmt::format("  stage rotation-bounds {}x{} +{}ms", static_cast<int64_t>(bounds->width),
                                   static_cast<int64_t>(bounds->height), millisecondsSince(start));
            });
            return stillOurs;
        }
        if (check < Waits::rotationChecks) pause(Waits::rotationPoll);
    }
    trace([] { return std::string("  stage rotation-timeout"); });
    return false;
}

}  // namespace orvane
