#include "host/rail/WindowRailEngine.h"

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<WindowRailEngine> WindowRailEngine::make(Parts parts) {
    ORVANE_CHECK(parts.windowServer && parts.workspace && parts.accessibility) << "the rail needs the desktop";
    const int32_t ownPid = parts.ownPid.value_or(parts.workspace->ownPid());
    std::shared_ptr<WindowRailEngine> engine(new WindowRailEngine(std::move(parts), ownPid));
    // The base is private, so the conversion is spelt out here, inside the
    // class, where it is accessible.
    const std::shared_ptr<RailFocusQueue::Focuser> asFocuser(engine,
                                                             static_cast<RailFocusQueue::Focuser*>(engine.get()));
    engine->focusRequests_ = RailFocusQueue::create(engine->focusQueue_, asFocuser);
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
      enumerator_({.runtime = runtime_, .windowServer = windowServer_, .workspace = workspace_, .ownPid = ownPid},
                  probes_),
      sharedFile_(ecosystemFolder_, notificationCenter_),
      focusQueue_(runtime_.makeQueue("com.vardel.orvane.windowrail.focus", QualityOfService::userInteractive)),
      railQueue_(runtime_.makeQueue("com.vardel.orvane.windowrail", QualityOfService::userInitiated)),
      ecosystemSyncQueue_(runtime_.makeQueue("com.vardel.orvane.ecosystem.railsync", QualityOfService::utility)) {}

MonotonicTime WindowRailEngine::now() const { return runtime_.clock().monotonicNow(); }

std::vector<Rect> WindowRailEngine::activeDisplayBounds() const { return enumerator_.activeDisplayBounds(); }

RailWindowsWithLiveIDs WindowRailEngine::enumerateRealRailWindowsWithCGIDs() { return enumerator_.enumerate(); }

std::vector<OVRailWindowItem> WindowRailEngine::enumerateRealRailWindows() {
    return enumerateRealRailWindowsWithCGIDs().items;
}

OVLinearWindowRailState WindowRailEngine::railModel() const {
    std::lock_guard guard(railStateLock_);
    return railState_;
}

}  // namespace orvane
