#include "host/app/StandIns.h"

#include <utility>

namespace orvane {

SettingsOnlyAppCatalog::SettingsOnlyAppCatalog(Runtime& runtime, const UserDefaults& defaults)
    : persistQueue_(runtime.makeQueue("com.vardel.orvane.appcatalog.persist", QualityOfService::utility)),
      preferNewWindow_(defaults.boolValue(preferNewWindowKey).value_or(true)) {}

bool SettingsOnlyAppCatalog::preferNewWindowOnVirtualStage() const {
    std::lock_guard guard(lock_);
    return preferNewWindow_;
}

void SettingsOnlyAppCatalog::setPreferNewWindowOnVirtualStage(bool prefer) {
    std::lock_guard guard(lock_);
    preferNewWindow_ = prefer;
}

void SettingsOnlyAppCatalog::fetchApps(std::vector<WindowInfo>,
                                       std::function<void(std::vector<MacAppInfo>)> completion) {
    persistQueue_->async([completion = std::move(completion)] { completion({}); });
}

void SettingsOnlyAppCatalog::moveExistingWindowToVirtualDisplay(MoveWindowRequest,
                                                                std::function<void(bool)> completion) {
    persistQueue_->async([completion = std::move(completion)] { completion(false); });
}

IdleWindowLock::IdleWindowLock(Runtime& runtime, std::shared_ptr<ReconnectAnchorCache> anchors)
    : anchors_(std::move(anchors)), restoreQueue_(runtime.makeQueue("com.vardel.orvane.windowlock.restore")) {}

}  // namespace orvane
