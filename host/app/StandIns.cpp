#include "host/app/StandIns.h"

#include <utility>

namespace orvane {

SettingsOnlyMouseFence::SettingsOnlyMouseFence(std::shared_ptr<UserDefaults> defaults,
                                               std::function<std::optional<DisplayRect>(uint32_t)> displayBounds)
    : defaults_(std::move(defaults)),
      displayBounds_(std::move(displayBounds)),
      enabled_(defaults_->boolValue(enabledKey).value_or(false)) {}

bool SettingsOnlyMouseFence::isEnabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

bool SettingsOnlyMouseFence::isCurrentlyProtecting() const {
    std::lock_guard guard(lock_);
    return protectingLocked();
}

bool SettingsOnlyMouseFence::protectingLocked() const {
    return enabled_ && displayID_ && bounds_ && bounds_->width >= 100;
}

void SettingsOnlyMouseFence::setEnabled(bool enabled) {
    (void)defaults_->setBool(enabledKey, enabled);
    {
        std::lock_guard guard(lock_);
        enabled_ = enabled;
    }
    publish();
}

void SettingsOnlyMouseFence::activate(uint32_t virtualDisplayID, std::optional<DisplayRect> bounds) {
    if (!bounds && displayBounds_) bounds = displayBounds_(virtualDisplayID);
    {
        std::lock_guard guard(lock_);
        displayID_ = virtualDisplayID;
        bounds_ = bounds;
    }
    publish();
}

void SettingsOnlyMouseFence::deactivate() {
    {
        std::lock_guard guard(lock_);
        displayID_.reset();
        bounds_.reset();
    }
    publish();
}

std::optional<uint32_t> SettingsOnlyMouseFence::virtualDisplayID() const {
    std::lock_guard guard(lock_);
    return displayID_;
}

void SettingsOnlyMouseFence::setOnActiveStateChanged(std::function<void(bool)> callback) {
    std::lock_guard guard(lock_);
    onActiveStateChanged_ = std::move(callback);
}

void SettingsOnlyMouseFence::publish() {
    std::function<void(bool)> callback;
    bool protecting = false;
    {
        std::lock_guard guard(lock_);
        callback = onActiveStateChanged_;
        protecting = protectingLocked();
    }
    if (callback) callback(protecting);
}

IdleWindowLock::IdleWindowLock(Runtime& runtime, std::shared_ptr<ReconnectAnchorCache> anchors)
    : anchors_(std::move(anchors)), restoreQueue_(runtime.makeQueue("com.vardel.orvane.windowlock.restore")) {}

}  // namespace orvane
