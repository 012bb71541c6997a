#include "host/workspace/SessionWorkspace.h"

#include <utility>

#include "host/workspace/FocusStatePolicy.h"

namespace orvane {

namespace {

// The apps with a window in the part of the screen the client sees, front
// first. Takes the stream's record lock only to copy the stream's region.
std::vector<VisibleStreamApp> visibleAppsInStreamRegion(const SessionWorkspace::Parts& parts,
                                                        WorkspaceStreamPort& stream) {
    struct Source {
        CaptureMode mode;
        std::optional<uint32_t> displayID;
        std::optional<DisplayRect> viewport;
    };
    const auto source = stream.withState([](WorkspaceStateView& view) {
        return Source{view.activeConfig.mode, view.activeConfig.displayID, view.activeVirtualViewportBounds};
    });
    const WindowServer& windowServer = *parts.windowServer;
    std::optional<Rect> configured;
    if (source.displayID && *source.displayID != 0) configured = windowServer.displayBounds(*source.displayID);
    const Rect main = windowServer.displayBounds(windowServer.mainDisplayID()).value_or(Rect{});
    const Rect region = FocusStatePolicy::streamRegion(source.mode, source.viewport, configured, main);

    const auto windows = windowServer.windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    if (!windows) return {};
    const Workspace& workspace = *parts.workspace;
    return FocusStatePolicy::visibleApps(*windows, region,
                                         [&workspace](int32_t pid) { return workspace.runningApplication(pid); });
}

}  // namespace

void SessionWorkspace::requestFocusProbes(bool force, std::optional<ScreenPoint> point,
                                          std::chrono::milliseconds fastDelay, std::chrono::milliseconds settleDelay) {
    auto session = liveSession();
    if (!session) return;
    session->semanticQueue()->async([weak = weakSelf(), force, point, fastDelay, settleDelay] {
        if (auto self = weak.lock()) self->scheduleFocusProbes(force, point, fastDelay, settleDelay);
    });
}

void SessionWorkspace::scheduleFocusProbes(bool force, std::optional<ScreenPoint> point,
                                           std::chrono::milliseconds fastDelay, std::chrono::milliseconds settleDelay) {
    if (!liveSession()) return;
    // A newer pair replaces the whole older one, a forced probe included.
    for (auto* item : {&semantic_.pendingFastFocusProbe, &semantic_.pendingSettleFocusProbe}) {
        if (auto timer = std::exchange(*item, nullptr)) timer->cancel();
    }
    semantic_.pendingFastFocusProbe = scheduleWorkItem(
        fastDelay, [force, point](SessionWorkspace& self) { self.inspectAndPushFocusState(force, point); });
    semantic_.pendingSettleFocusProbe =
        scheduleWorkItem(settleDelay, [point](SessionWorkspace& self) { self.inspectAndPushFocusState(false, point); });
}

void SessionWorkspace::inspectAndPushFocusState(bool force, std::optional<ScreenPoint> point) {
    auto session = liveSession();
    if (!session) return;
    const auto inspected = session->semanticBridge().inspectFocusedElement(point);
    const auto apps = visibleAppsInStreamRegion(parts_, *stream_);
    auto state = FocusStatePolicy::chooseState(inspected, apps, parts_.workspace->desktopBundleIdentifier());
    auto& last = semantic_.lastPushedFocusState;
    if (!force && last && FocusStatePolicy::sameForClient(*last, state)) return;
    last = state;
    session->sendControl(ControlMessage::FocusStateChanged{.state = std::move(state)});
}

void SessionWorkspace::reconcileFocusWithFrontmostApp() {
    auto session = liveSession();
    if (!session) return;
    const auto apps = visibleAppsInStreamRegion(parts_, *stream_);
    const auto front = parts_.workspace->frontmostApplication();
    const std::string frontBundleID = front ? front->bundleIdentifier.value_or(std::string()) : std::string();
    const auto expected =
        FocusStatePolicy::expectedFocusApp(frontBundleID, apps, parts_.workspace->desktopBundleIdentifier());
    const auto& last = semantic_.lastPushedFocusState;
    const std::string lastBundleID = last ? last->appBundleID : std::string();
    if (expected != lastBundleID) inspectAndPushFocusState(true, std::nullopt);
}

}  // namespace orvane
