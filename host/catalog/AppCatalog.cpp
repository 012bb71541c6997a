#include "host/catalog/AppCatalog.h"

#include <algorithm>

#include "core/common/Log.h"
#include "host/catalog/ExcludedApps.h"

namespace orvane {
namespace {

const Logger logger{"AppCatalog"};

}  // namespace

std::shared_ptr<AppCatalog> AppCatalog::create(Parts parts) { return create(std::move(parts), Timing{}); }

std::shared_ptr<AppCatalog> AppCatalog::create(Parts parts, Timing timing) {
    auto catalog = std::make_shared<AppCatalog>(Passkey{}, std::move(parts), timing);
    catalog->loadStagedWindows();
    catalog->loadSuspendedWorkspace();
    return catalog;
}

AppCatalog::AppCatalog(Passkey, Parts parts, Timing timing)
    : runtime_(parts.runtime),
      timing_(timing),
      defaults_(std::move(parts.userDefaults)),
      store_(std::move(parts.dataFolder)),
      windowCatalog_(std::move(parts.windowCatalog)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      launcher_(std::move(parts.launcher)),
      mainQueue_(runtime_.mainQueue()),
      queue_(runtime_.makeQueue("com.vardel.orvane.appcatalog")),
      persistQueue_(runtime_.makeQueue("com.vardel.orvane.appcatalog.persist", QualityOfService::utility)),
      settleGuard_(SettleGuard::create(runtime_, timing_.settleChecks)),
      jobs_(runtime_, "com.vardel.orvane.appcatalog.jobs", [](const std::string& line) { logger.warning("{}", line); }),
      inventory_(AppInventory::create({.runtime = runtime_,
                                       .workspace = workspace_,
                                       .appBundles = std::move(parts.appBundles),
                                       .mainQueueHop = timing_.mainQueueHop})),
      refitter_(WindowRefitter::create({.runtime = runtime_,
                                        .windowCatalog = windowCatalog_,
                                        .windowServer = windowServer_,
                                        .workspace = workspace_,
                                        .accessibility = parts.accessibility,
                                        .screens = std::move(parts.screens),
                                        .queue = queue_,
                                        .mainQueueHop = timing_.mainQueueHop})),
      windows_(std::move(parts.accessibility), mainQueue_, workspace_->ownPid()),
      placer_(*this, {.runtime = runtime_,
                      .windowCatalog = windowCatalog_,
                      .windowServer = windowServer_,
                      .workspace = workspace_,
                      .mainQueueHop = timing_.mainQueueHop}) {
    // Any stored value decides; none means the user never turned it off.
    if (defaults_ && defaults_->contains(preferNewWindowDefaultsKey)) {
        preferNewWindowOnVirtualStage_ = defaults_->boolValue(preferNewWindowDefaultsKey).value_or(false);
    }
}

// ---- Settings and activity.

bool AppCatalog::preferNewWindowOnVirtualStage() const {
    std::lock_guard guard(lock_);
    return preferNewWindowOnVirtualStage_;
}

void AppCatalog::setPreferNewWindowOnVirtualStage(bool prefer) {
    if (defaults_) (void)defaults_->setBool(preferNewWindowDefaultsKey, prefer);
    std::lock_guard guard(lock_);
    preferNewWindowOnVirtualStage_ = prefer;
}

void AppCatalog::notePhysicalHostActivity() {
    const MonotonicTime now = runtime_.clock().monotonicNow();
    std::lock_guard guard(lock_);
    lastPhysicalHostActivityTime_ = now;
}

// ---- Files.

std::optional<std::filesystem::path> AppCatalog::stagedWindowsFileURL() const { return store_.stagedWindowsFile(); }

std::optional<std::filesystem::path> AppCatalog::lastWorkspaceFileURL() const { return store_.lastWorkspaceFile(); }

void AppCatalog::loadStagedWindows() {
    auto records = store_.loadStagedWindows();
    if (!records) return;
    std::lock_guard guard(lock_);
    records_.apply(*records);
}

void AppCatalog::loadSuspendedWorkspace() {
    const double nowSeconds = static_cast<double>(runtime_.clock().wallMs()) / 1000.0;
    auto envelope = store_.loadSuspendedWorkspace(nowSeconds, maxSuspendedWorkspaceAgeSeconds);
    if (!envelope) return;
    std::lock_guard guard(lock_);
    suspendedVirtualWorkspace_ = std::move(envelope->windows);
    suspendedVirtualWorkspaceAt_ = envelope->savedAt;
}

void AppCatalog::schedulePersistStagedWindows() {
    persistQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->persistStagedWindows();
    });
}

void AppCatalog::schedulePersistSuspendedWorkspace() {
    persistQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->persistSuspendedWorkspace();
    });
}

// Each writer takes the state as it is when it runs; the in-memory records
// stay authoritative whatever the disk does.
void AppCatalog::persistStagedWindows() {
    std::vector<StagedWindowRecord> records;
    {
        std::lock_guard guard(lock_);
        records = records_.records();
    }
    store_.writeStagedWindows(records);
}

void AppCatalog::persistSuspendedWorkspace() {
    std::optional<SuspendedWorkspaceEnvelope> envelope;
    {
        std::lock_guard guard(lock_);
        if (!suspendedVirtualWorkspace_.empty()) {
            envelope = SuspendedWorkspaceEnvelope{.savedAt = suspendedVirtualWorkspaceAt_,
                                                  .windows = suspendedVirtualWorkspace_};
        }
    }
    store_.writeSuspendedWorkspace(envelope);
}

// ---- Bookkeeping.

void AppCatalog::rememberMovedWindow(uint32_t windowID, int32_t pid, const std::string& bundleID, const Rect& frame,
                                     bool isSpawned) {
    {
        std::lock_guard guard(lock_);
        records_.remember(windowID, pid, bundleID, frame, isSpawned);
    }
    schedulePersistStagedWindows();
}

void AppCatalog::notePlacedWindow(uint32_t windowID, const Rect& frame) {
    {
        std::lock_guard guard(lock_);
        records_.notePlaced(windowID, frame);
    }
    schedulePersistStagedWindows();
}

void AppCatalog::rememberWindowBeforeChange(uint32_t windowID, int32_t pid, const Rect& frame) {
    const auto app = workspace_->runningApplication(pid);
    if (!app || app->isTerminated || !app->bundleIdentifier || app->bundleIdentifier->empty()) return;
    {
        std::lock_guard guard(lock_);
        // A window already remembered keeps its first frame and its spawned mark.
        if (records_.isMoved(windowID)) return;
        records_.remember(windowID, pid, *app->bundleIdentifier, frame, false);
    }
    schedulePersistStagedWindows();
}

void AppCatalog::forgetMovedWindow(uint32_t windowID) {
    {
        std::lock_guard guard(lock_);
        records_.forget(windowID);
    }
    schedulePersistStagedWindows();
}

AppCatalog::DebugState AppCatalog::debugState() const {
    std::lock_guard guard(lock_);
    return {.movedWindows = records_.records(),
            .parkedSpawnedWindowIDsByBundle = records_.parkedByBundle(),
            .suspendedVirtualWorkspace = suspendedVirtualWorkspace_,
            .suspendedVirtualWorkspaceAt = suspendedVirtualWorkspaceAt_,
            .physicalMirrorWindowSnapshot = physicalMirrorWindowSnapshot_,
            .lastPhysicalHostActivityTime = lastPhysicalHostActivityTime_};
}

// ---- Primitives.

std::vector<Rect> AppCatalog::onlineDisplayBounds(std::optional<uint32_t> excludingDisplayID) const {
    const auto displays = windowServer_->onlineDisplays();
    if (displays.empty()) return {mainDisplayBounds()};
    std::vector<Rect> bounds;
    for (uint32_t displayID : displays) {
        if (excludingDisplayID == displayID) continue;
        auto rect = windowServer_->displayBounds(displayID);
        if (rect && rect->width >= 300 && rect->height >= 200) bounds.push_back(*rect);
    }
    return bounds;
}

Rect AppCatalog::mainDisplayBounds() const {
    return windowServer_->displayBounds(windowServer_->mainDisplayID()).value_or(Rect{});
}

std::string AppCatalog::ownBundleID() const { return ExcludedApps::ownBundleID(*workspace_); }

bool AppCatalog::isExcludedBundle(const std::string& bundleID) const {
    return ExcludedApps::contains(*workspace_, bundleID);
}

// ---- The app grid.

void AppCatalog::fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> completion) {
    inventory_->fetchApps(std::move(windows), std::move(completion));
}

void AppCatalog::cachedIconPNG(std::string bundleID, std::optional<int32_t> pid,
                               std::function<void(std::optional<Bytes>)> completion) {
    inventory_->cachedIconPNG(std::move(bundleID), pid, std::move(completion));
}

std::optional<std::string> AppCatalog::applicationURL(const std::string& bundleID) {
    return inventory_->applicationURL(bundleID);
}

// ---- Placements.

void AppCatalog::focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> completion) {
    runJob([weak = weak_from_this(), request = std::move(request),
            completion = std::move(completion)](JobContext& context) {
        FocusAppResult result;
        if (auto self = weak.lock()) result = self->placer_.focusOrLaunchApp(context, request);
        if (completion) completion(result);
    });
}

void AppCatalog::placeAppWindow(PlaceRequest request, std::function<void(PlacedAppWindow)> completion) {
    runJob([weak = weak_from_this(), request = std::move(request),
            completion = std::move(completion)](JobContext& context) {
        PlacedAppWindow result;
        if (auto self = weak.lock()) result = self->placer_.placeAppWindow(context, request);
        if (completion) completion(result);
    });
}

void AppCatalog::arrangeSplitApps(SplitAppsRequest request, std::function<void(SplitAppsResult)> completion) {
    runJob([weak = weak_from_this(), request = std::move(request),
            completion = std::move(completion)](JobContext& context) {
        SplitAppsResult result;
        if (auto self = weak.lock()) result = self->placer_.arrangeSplitApps(context, request);
        if (completion) completion(result);
    });
}

std::vector<uint32_t> AppCatalog::parkedWindowIDs(const std::string& bundleID) const {
    std::lock_guard guard(lock_);
    return records_.parked(bundleID);
}

void AppCatalog::unparkWindow(uint32_t windowID, const std::string& bundleID) {
    std::lock_guard guard(lock_);
    records_.unpark(windowID, bundleID);
}

// ---- Refits.

void AppCatalog::refitWindowsOnVirtualDisplay(const DisplayRect& targetBounds,
                                              std::optional<DisplayRect> previousBounds,
                                              std::function<void()> completion) {
    std::optional<Rect> previous;
    if (previousBounds) previous = toRect(*previousBounds);
    std::set<uint32_t> staged;
    {
        std::lock_guard guard(lock_);
        for (uint32_t id : records_.movedWindowIDs()) staged.insert(id);
    }
    refitter_->refitWindowsOnVirtualDisplay(toRect(targetBounds), previous, staged, std::move(completion));
}

void AppCatalog::captureMirrorRefitSnapshot(uint32_t displayID,
                                            std::function<void(std::optional<MirrorRefitSnapshot>)> completion) {
    refitter_->captureMirrorRefitSnapshot(displayID, std::move(completion));
}

void AppCatalog::refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> completion) {
    refitter_->refitWindowsOnMirroredDisplay(std::move(request), std::move(completion));
}

bool AppCatalog::hasVisibleWindowsOnVirtualDisplay(const DisplayRect& bounds) const {
    return refitter_->hasVisibleWindowsOnVirtualDisplay(bounds);
}

std::optional<int32_t> AppCatalog::regularRunningPID(const std::string& bundleID) const {
    for (const auto& app : workspace_->runningApplications(bundleID)) {
        if (!app.isTerminated && app.activationPolicy == ActivationPolicy::regular) return app.pid;
    }
    return std::nullopt;
}

void AppCatalog::runJob(SerialAsyncExecutor::Job job) { jobs_.enqueue(std::move(job)); }

}  // namespace orvane
