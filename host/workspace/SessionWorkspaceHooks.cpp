#include "host/workspace/SessionWorkspace.h"

#include "host/capture/VirtualDisplayWindowMagnet.h"

#include <utility>

namespace orvane {

using std::chrono_literals::operator""ms;

namespace {

// How long the magnet watches for a window a click opened.
constexpr double clickNewWindowWatchSeconds = 4.5;
// An app coming forward right after a rail focus is that focus's own echo:
// the rail already shows it.
constexpr double activationQuietAfterRailFocusSeconds = 0.65;
// Launches and quits closer together than this cost one refresh.
constexpr auto launchQuitRefreshDelay = 350ms;

}  // namespace

// ---- component hooks ---------------------------------------------------------------------------

bool SessionWorkspace::noteUserInteraction() {
    auto session = session_.lock();
    if (!session) return false;
    const double now = session->runtime().clock().uptimeSeconds();
    stream_->withState([now](WorkspaceStateView& view) { view.lastUserInteractionUptime = now; });
    return session->isLive();
}

void SessionWorkspace::handlePointerClickCompleted(uint8_t clickCount, std::optional<ScreenPoint> point) {
    if (!noteUserInteraction()) return;
    // A double click selects a word: the client must hear of it even when
    // the focused element stays the same.
    requestFocusProbes(clickCount >= 2, point, 55ms, 180ms);
    if (auto magnet = stream_->windowMagnet()) magnet->armWatchForNewWindow(clickNewWindowWatchSeconds);
    scheduleWindowMapPush(240ms);
}

void SessionWorkspace::handleSyntheticPointerEvent(ScreenPoint point) {
    if (!liveSession()) return;
    parts_.physicalMouseFence->noteSyntheticVirtualPointerActivity(point);
}

void SessionWorkspace::handlePhysicalMouseActivity() {
    if (!noteUserInteraction()) return;
    if (auto magnet = stream_->windowMagnet()) magnet->notePhysicalHostActivity();
    parts_.appCatalog->notePhysicalHostActivity();
}

void SessionWorkspace::handleWindowPulled() { scheduleWindowMapPush(120ms); }

// ---- workspace observers -----------------------------------------------------------------------

void SessionWorkspace::installWorkspaceObservers() {
    if (!liveSession()) return;
    // A second installation replaces the first: never two sets.
    removeWorkspaceObservers();
    // Each of the six notifications gets an observer of its own, as the
    // notification center hands them out one name at a time.
    std::vector<Workspace::ObserverToken> tokens;
    for (const auto watched :
         {WorkspaceNotification::didActivateApplication, WorkspaceNotification::activeSpaceDidChange,
          WorkspaceNotification::didLaunchApplication, WorkspaceNotification::didTerminateApplication,
          WorkspaceNotification::didHideApplication, WorkspaceNotification::didUnhideApplication}) {
        tokens.push_back(
            parts_.workspace->addObserver([weak = weakSelf(), watched](WorkspaceNotification heard, int32_t) {
                if (heard != watched) return;
                if (auto self = weak.lock()) self->handleWorkspaceNotification(heard);
            }));
    }
    std::vector<Workspace::ObserverToken> replaced;
    {
        std::lock_guard guard(lock_);
        replaced = std::exchange(workspaceObservers_, std::move(tokens));
    }
    // Only a racing installation leaves tokens here; they go too.
    for (const auto token : replaced) parts_.workspace->removeObserver(token);
}

void SessionWorkspace::removeWorkspaceObservers() {
    std::vector<Workspace::ObserverToken> tokens;
    {
        std::lock_guard guard(lock_);
        tokens = std::exchange(workspaceObservers_, {});
    }
    for (const auto token : tokens) parts_.workspace->removeObserver(token);
}

void SessionWorkspace::handleWorkspaceNotification(WorkspaceNotification notification) {
    if (!liveSession()) return;
    switch (notification) {
        case WorkspaceNotification::didActivateApplication: handleAppActivated(); break;
        case WorkspaceNotification::activeSpaceDidChange: handleActiveSpaceChanged(); break;
        case WorkspaceNotification::didLaunchApplication: handleAppLaunchedOrTerminated(320ms); break;
        case WorkspaceNotification::didTerminateApplication: handleAppLaunchedOrTerminated(180ms); break;
        case WorkspaceNotification::didHideApplication: handleAppHidden(); break;
        case WorkspaceNotification::didUnhideApplication: handleAppUnhidden(); break;
    }
}

void SessionWorkspace::handleAppActivated() {
    auto session = liveSession();
    if (!session) return;
    requestFocusProbes(true, std::nullopt, 20ms, 160ms);
    scheduleWindowMapPush(140ms);
    const double now = session->runtime().clock().uptimeSeconds();
    const double lastRailFocus = stream_->withState([](WorkspaceStateView& view) { return view.lastRailFocusUptime; });
    if (now - lastRailFocus >= activationQuietAfterRailFocusSeconds) scheduleDelayedWindowRailPush(90ms, false);
}

void SessionWorkspace::handleActiveSpaceChanged() {
    if (!liveSession()) return;
    requestFocusProbes(true, std::nullopt, 40ms, 220ms);
    scheduleWindowMapPush(180ms);
    scheduleDelayedWindowRailPush(140ms, true);
}

void SessionWorkspace::handleAppLaunchedOrTerminated(std::chrono::milliseconds railPushDelay) {
    if (!liveSession()) return;
    scheduleCatalogRefresh();
    scheduleDelayedWindowRailPush(railPushDelay, false);
}

void SessionWorkspace::handleAppHidden() {
    if (!liveSession()) return;
    requestFocusProbes(true, std::nullopt, 30ms, 180ms);
    scheduleWindowMapPush(160ms);
    scheduleDelayedWindowRailPush(120ms, false);
}

void SessionWorkspace::handleAppUnhidden() {
    if (!liveSession()) return;
    scheduleDelayedWindowRailPush(120ms, false);
}

// ---- window map --------------------------------------------------------------------------------

void SessionWorkspace::scheduleWindowMapPush(std::chrono::milliseconds delay) {
    auto session = liveSession();
    if (!session) return;
    // The isolated seat shows its own desktop: the Mac's windows mean
    // nothing there.
    const auto mode = stream_->withState([](WorkspaceStateView& view) { return view.activeConfig.mode; });
    if (mode == CaptureMode::isolatedSeat) return;
    session->semanticQueue()->async([weak = weakSelf(), delay] {
        if (auto self = weak.lock()) self->armWindowMapPush(delay);
    });
}

void SessionWorkspace::armWindowMapPush(std::chrono::milliseconds delay) {
    if (!liveSession()) return;
    // The last request wins, whatever its delay.
    if (auto pending = std::exchange(semantic_.pendingWindowMapPush, nullptr)) pending->cancel();
    semantic_.pendingWindowMapPush = scheduleWorkItem(delay, [](SessionWorkspace& self) { self.pushWindowMap(); });
}

void SessionWorkspace::pushWindowMap() {
    if (!liveSession()) return;
    auto windows = parts_.windowCatalog->fetchOnscreenWindowsFast();
    // An empty map is a glitch of the window server, not an empty desktop.
    if (windows.empty()) return;
    if (auto session = liveSession()) session->sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
}

// ---- catalog refresh ---------------------------------------------------------------------------

void SessionWorkspace::scheduleCatalogRefresh() {
    auto session = liveSession();
    if (!session) return;
    session->semanticQueue()->async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->armCatalogRefresh();
    });
}

void SessionWorkspace::armCatalogRefresh() {
    if (!liveSession()) return;
    if (auto pending = std::exchange(semantic_.pendingCatalogRefresh, nullptr)) pending->cancel();
    semantic_.pendingCatalogRefresh = scheduleWorkItem(launchQuitRefreshDelay, [](SessionWorkspace& self) {
        if (self.liveSession()) self.refreshWindowAndAppLists();
    });
}

void SessionWorkspace::refreshWindowAndAppLists() {
    if (!liveSession()) return;
    parts_.windowCatalog->fetchWindows([weak = weakSelf()](WindowCatalogInterface::WindowsResult result) {
        auto self = weak.lock();
        if (!self) return;
        // Without the full listing the client still gets a (empty) list, and
        // the app catalog is built without window information.
        auto windows = result ? std::move(*result) : std::vector<WindowInfo>{};
        auto session = self->liveSession();
        if (!session) return;
        session->sendControl(ControlMessage::WindowList{.windows = windows});
        self->parts_.appCatalog->fetchApps(std::move(windows), [weak](std::vector<MacAppInfo> apps) {
            auto self = weak.lock();
            if (!self) return;
            auto session = self->liveSession();
            if (!session) return;
            session->sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
            self->requestFocusProbes(true, std::nullopt, 25ms, 180ms);
        });
    });
}

}  // namespace orvane
