#include "host/rail/WindowRailEngine.h"

#include "core/common/Check.h"
#include "host/rail/RailWindowRules.h"

namespace orvane {

std::shared_ptr<WindowRailEngine> WindowRailEngine::make(Parts parts) {
    ORVANE_CHECK(parts.windowServer && parts.workspace && parts.accessibility) << "the rail needs the desktop";
    const int32_t ownPid = parts.ownPid.value_or(parts.workspace->ownPid());
    std::shared_ptr<WindowRailEngine> engine(new WindowRailEngine(std::move(parts), ownPid));
    engine->startContinuousTracking();
    return engine;
}

WindowRailEngine::WindowRailEngine(Parts parts, int32_t ownPid)
    : runtime_(parts.runtime),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      accessibility_(std::move(parts.accessibility)),
      ownPid_(ownPid),
      notificationCenter_(std::move(parts.notificationCenter)),
      ecosystemFolder_(std::move(parts.ecosystemFolder)),
      launcher_(std::move(parts.launcher)),
      probes_(
          {.accessibility = accessibility_, .windowServer = windowServer_, .workspace = workspace_, .ownPid = ownPid}),
      focusQueue_(runtime_.makeQueue("com.vardel.orvane.windowrail.focus", QualityOfService::userInteractive)),
      railQueue_(runtime_.makeQueue("com.vardel.orvane.windowrail", QualityOfService::userInitiated)),
      ecosystemSyncQueue_(runtime_.makeQueue("com.vardel.orvane.ecosystem.railsync", QualityOfService::utility)) {}

MonotonicTime WindowRailEngine::now() const { return runtime_.clock().monotonicNow(); }

std::vector<Rect> WindowRailEngine::activeDisplayBounds() const {
    std::vector<Rect> bounds;
    for (uint32_t display : windowServer_->activeDisplays()) {
        if (bounds.size() == WindowServer::maxActiveDisplays) break;
        const auto rect = windowServer_->displayBounds(display);
        const auto usable = rect ? RailWindowRules::usableFrame(*rect) : std::nullopt;
        if (usable && usable->width > 0 && usable->height > 0) bounds.push_back(*usable);
    }
    if (!bounds.empty()) return bounds;
    const auto main = windowServer_->displayBounds(windowServer_->mainDisplayID());
    const auto usable = main ? RailWindowRules::usableFrame(*main) : std::nullopt;
    if (usable && usable->width > 0 && usable->height > 0) bounds.push_back(*usable);
    return bounds;
}

OVLinearWindowRailState WindowRailEngine::railModel() const {
    std::lock_guard guard(railStateLock_);
    return railState_;
}

}  // namespace orvane
