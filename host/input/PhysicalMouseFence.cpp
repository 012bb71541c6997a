#include "host/input/PhysicalMouseFence.h"

#include <utility>
#include <vector>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<PhysicalMouseFence> PhysicalMouseFence::create(Parts parts) {
    return std::make_shared<PhysicalMouseFence>(Passkey{}, std::move(parts));
}

PhysicalMouseFence::PhysicalMouseFence(Passkey, Parts parts)
    : parts_(std::move(parts)), tapQueue_(parts_.runtime.makeQueue("com.vardel.orvane.mousefence")) {
    ORVANE_CHECK(parts_.eventTaps && parts_.poster && parts_.windowServer && parts_.accessibility && parts_.defaults)
        << "a mouse fence needs every part but the cursor";
    state_.enabled = parts_.defaults->boolValue(enabledDefaultsKey).value_or(false);
}

PhysicalMouseFence::~PhysicalMouseFence() { stopEventTap(); }

bool PhysicalMouseFence::isEnabled() const {
    std::lock_guard guard(stateLock_);
    return state_.enabled;
}

bool PhysicalMouseFence::isCurrentlyProtecting() const {
    std::lock_guard guard(stateLock_);
    return MouseFencePolicy::isProtecting(state_);
}

FenceState PhysicalMouseFence::state() const {
    std::lock_guard guard(stateLock_);
    return state_;
}

void PhysicalMouseFence::setEnabled(bool enabled) {
    (void)parts_.defaults->setBool(enabledDefaultsKey, enabled);
    bool armed = false;
    {
        std::lock_guard guard(stateLock_);
        state_.enabled = enabled;
        state_.optionBypassActive = false;
        armed = MouseFencePolicy::isArmed(state_);
    }
    if (enabled && armed) {
        startEventTapIfNeeded();
    } else {
        stopEventTap();
    }
    publishActiveState();
}

std::vector<Rect> PhysicalMouseFence::physicalRects(uint32_t guarded) const {
    const auto& server = *parts_.windowServer;
    std::vector<std::pair<uint32_t, Rect>> online;
    for (const uint32_t displayID : server.onlineDisplays()) {
        if (auto bounds = server.displayBounds(displayID)) online.emplace_back(displayID, *bounds);
    }
    const uint32_t main = server.mainDisplayID();
    return MouseFencePolicy::physicalRects(online, main, server.displayBounds(main).value_or(Rect{}), guarded);
}

void PhysicalMouseFence::activate(uint32_t displayID, std::optional<Rect> bounds) {
    if (displayID == 0) return deactivate();
    const auto bigEnough = [](const Rect& rect) {
        return rect.width >= MouseFencePolicy::smallestGuardedSide &&
               rect.height >= MouseFencePolicy::smallestGuardedSide;
    };
    const Rect guarded =
        bounds && bigEnough(*bounds) ? *bounds : parts_.windowServer->displayBounds(displayID).value_or(Rect{});
    if (!bigEnough(guarded)) return;
    auto rects = physicalRects(displayID);
    const auto pointer = parts_.cursor ? parts_.cursor->pointerLocation() : std::nullopt;
    bool enabled = false;
    {
        std::lock_guard guard(stateLock_);
        state_.virtualDisplayID = displayID;
        state_.virtualBounds = guarded;
        state_.physicalRects = std::move(rects);
        state_.optionBypassActive = false;
        if (pointer && !guarded.contains(*pointer)) {
            state_.lastPhysicalCursorPoint = pointer;
            state_.cursorOwnedByVirtualClient = false;
        } else if (!state_.lastPhysicalCursorPoint) {
            state_.lastPhysicalCursorPoint = state_.physicalRects.front().centre();
        }
        enabled = state_.enabled;
    }
    if (enabled) startEventTapIfNeeded();
    publishActiveState();
}

void PhysicalMouseFence::deactivate() {
    {
        std::lock_guard guard(stateLock_);
        state_.cursorOwnedByVirtualClient = false;
        state_.optionBypassActive = false;
        state_.virtualDisplayID = 0;
        state_.virtualBounds = {};
    }
    stopEventTap();
    publishActiveState();
}

void PhysicalMouseFence::noteSyntheticVirtualPointerActivity(Point location) {
    std::lock_guard guard(stateLock_);
    if (state_.virtualDisplayID != 0 && state_.virtualBounds.contains(location)) {
        state_.cursorOwnedByVirtualClient = true;
        state_.optionBypassActive = false;
    }
}

void PhysicalMouseFence::setOnActiveStateChanged(std::function<void(bool)> callback) {
    std::lock_guard guard(callbackLock_);
    onActiveStateChanged_ = std::move(callback);
}

void PhysicalMouseFence::setOnPhysicalMouseActivity(std::function<void()> callback) {
    auto shared = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard guard(callbackLock_);
    onPhysicalMouseActivity_ = std::move(shared);
}

void PhysicalMouseFence::clearPhysicalMouseActivityCallback() { setOnPhysicalMouseActivity(nullptr); }

void PhysicalMouseFence::publishActiveState() {
    bool protecting = false;
    {
        std::lock_guard guard(stateLock_);
        protecting = MouseFencePolicy::isProtecting(state_);
    }
    std::function<void(bool)> callback;
    {
        std::lock_guard guard(callbackLock_);
        callback = onActiveStateChanged_;
    }
    if (callback) callback(protecting);
}

void PhysicalMouseFence::setTapActive(bool active) {
    std::lock_guard guard(stateLock_);
    state_.isTapActive = active;
}

}  // namespace orvane
