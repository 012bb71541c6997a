#include "host/capture/VirtualDisplayManager.h"

#include <cmath>

#include <fmt/format.h>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<VirtualDisplayManager> VirtualDisplayManager::create(Parts parts) {
    auto manager = std::make_shared<VirtualDisplayManager>(Passkey{}, std::move(parts));
    // The notification comes on the application's main queue, which may not
    // sleep; the work moves to the manager's own blocking queue.
    const auto token = manager->applicationEvents_->addWillTerminateObserver(
        [weak = std::weak_ptr<VirtualDisplayManager>(manager), queue = manager->callbackQueue_] {
            queue->async([weak] {
                if (auto self = weak.lock()) self->handleWillTerminate();
            });
        });
    std::lock_guard guard(manager->lock_);
    manager->terminationObserver_ = token;
    return manager;
}

VirtualDisplayManager::VirtualDisplayManager(Passkey, Parts parts)
    : runtime_(parts.runtime),
      windowServer_(parts.windowServer),
      service_(parts.virtualDisplayService),
      applicationEvents_(parts.applicationEvents),
      sleeper_(runtime_.makeSignal()),
      modes_(parts.windowServer, parts.displayConfiguration, sleeper_),
      mirroring_(parts.windowServer, parts.displayConfiguration),
      dock_({.windowServer = parts.windowServer,
             .workspace = parts.workspace,
             .accessibility = parts.accessibility,
             .preferences = parts.preferences}),
      displayList_({.windowServer = parts.windowServer,
                    .displays = parts.displayConfiguration,
                    .screens = parts.screens,
                    .mainQueue = runtime_.mainQueue()}),
      callbackQueue_(
          runtime_.makeBlockingQueue("com.vardel.orvane.virtualdisplay", QualityOfService::userInteractive)) {
    ORVANE_CHECK(parts.windowServer && parts.displayConfiguration && parts.virtualDisplayService && parts.workspace &&
                 parts.accessibility && parts.preferences && parts.screens && parts.applicationEvents)
        << "VirtualDisplayManager needs every part";
}

VirtualDisplayManager::~VirtualDisplayManager() {
    std::optional<ApplicationEvents::ObserverToken> token;
    {
        std::lock_guard guard(lock_);
        token = terminationObserver_;
    }
    if (token) applicationEvents_->removeObserver(*token);
    releasePhysicalMirroring(std::nullopt, true);
    std::lock_guard guard(lock_);
    tearDownLocked();
}

bool VirtualDisplayManager::isSupported() const { return privateDisplayClassesAvailable(); }

// ---- state -------------------------------------------------------------------------------------

std::optional<uint32_t> VirtualDisplayManager::currentDisplayID() const {
    std::lock_guard guard(lock_);
    if (activeDisplayID_ == 0) return std::nullopt;
    return activeDisplayID_;
}

uint64_t VirtualDisplayManager::currentOwnerGeneration() const {
    std::lock_guard guard(lock_);
    return ownerGeneration_;
}

std::optional<VirtualDisplayConfiguration> VirtualDisplayManager::currentConfiguration() const {
    std::lock_guard guard(lock_);
    return activeConfig_;
}

VirtualDisplayState VirtualDisplayManager::state() const {
    std::lock_guard guard(lock_);
    auto mirrored = mirroring_.record();
    return {.activeDisplayID = activeDisplayID_,
            .ownerGeneration = ownerGeneration_,
            .mirrorMasterDisplayID = mirrored.masterDisplayID,
            .mirroredPhysicalDisplayIDs = std::move(mirrored.mirroredDisplayIDs)};
}

void VirtualDisplayManager::setOnTrace(TraceHandler handler) {
    auto shared = handler ? std::make_shared<const TraceHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onTrace_ = std::move(shared);
}

void VirtualDisplayManager::setOnDisplayTerminated(DisplayTerminatedHandler handler) {
    std::lock_guard guard(lock_);
    onDisplayTerminated_ = std::move(handler);
}

void VirtualDisplayManager::setOnBeforeTerminateDestroy(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    onBeforeTerminateDestroy_ = std::move(callback);
}

// ---- removal -----------------------------------------------------------------------------------

void VirtualDisplayManager::destroyVirtualDisplay(std::optional<uint64_t> expectedGeneration) {
    std::lock_guard topology(topologyLock_);
    auto applies = [&] { return !expectedGeneration || *expectedGeneration == ownerGeneration_; };
    bool mirroringRecorded = false;
    bool applying = false;
    {
        std::lock_guard guard(lock_);
        applying = applies();
        mirroringRecorded = !mirroring_.record().isEmpty();
    }
    if (applying && mirroringRecorded) {
        if (!releasePhysicalMirroring(std::nullopt, true)) {
            pause(Waits::removalRetry);
            releasePhysicalMirroring(std::nullopt, true);
        }
        pause(Waits::removalSettle);
    }
    std::lock_guard guard(lock_);
    if (applies()) tearDownLocked();
}

void VirtualDisplayManager::tearDownLocked() {
    // Dropping the object removes the display from the system.
    activeDisplayObject_.reset();
    activeDisplayID_ = 0;
    activeConfig_.reset();
    canvas_.clear();
}

void VirtualDisplayManager::handleDisplayTerminated(const std::shared_ptr<VirtualDisplay>& ended) {
    const uint32_t displayID = ended->displayID();
    DisplayTerminatedHandler handler;
    {
        std::lock_guard guard(lock_);
        if (ended == activeDisplayObject_) {
            // The canvas, rotation and backing size stay: only a new build resets them.
            activeDisplayObject_.reset();
            activeDisplayID_ = 0;
            activeConfig_.reset();
        }
        handler = onDisplayTerminated_;
    }
    if (handler) handler(displayID);
}

void VirtualDisplayManager::handleWillTerminate() {
    releasePhysicalMirroring(std::nullopt, true);
    std::function<void()> beforeDestroy;
    {
        std::lock_guard guard(lock_);
        beforeDestroy = onBeforeTerminateDestroy_;
    }
    if (beforeDestroy) beforeDestroy();
    destroyVirtualDisplay(std::nullopt);
}

// ---- waits and traces --------------------------------------------------------------------------

void VirtualDisplayManager::pause(std::chrono::milliseconds duration) {
    // Never notified: every wait runs its full length, or ends early with
    // `stopped` while the runtime shuts down, after which the bounded loops
    // of the callers run out without waiting.
    (void)sleeper_->waitFor(duration);
}

std::chrono::milliseconds::rep VirtualDisplayManager::millisecondsSince(MonotonicTime start) const {
    const std::chrono::duration<double, std::milli> elapsed = runtime_.clock().monotonicNow() - start;
    return std::llround(elapsed.count());
}

std::shared_ptr<const VirtualDisplayManager::TraceHandler> VirtualDisplayManager::traceHandler() const {
    std::lock_guard guard(lock_);
    return onTrace_;
}

void VirtualDisplayManager::traceStage(std::string_view text) const {
    trace([&] { return fmt::format("  stage {} +{}ms", text, millisecondsSince(buildStart_)); });
}

}  // namespace orvane
