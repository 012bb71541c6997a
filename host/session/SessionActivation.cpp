#include "host/session/SessionActivation.h"

#include "core/control/ControlMessage.h"
#include "host/session/SessionCore.h"

namespace orvane {

SessionActivation::SessionActivation(SessionCore& core) : core_(core) {}

void SessionActivation::start(ActivationRequest request) {
    core_.backgroundExecutor->enqueue([weak = core_.weak_from_this(), request = std::move(request)](JobContext& job) {
        if (auto core = weak.lock()) run(*core, job, request);
    });
}

void SessionActivation::run(SessionCore& core, JobContext& job, const ActivationRequest& request) {
    const bool proceed = core.withState(
        [](const SessionState& state) { return state.isAuthenticated && !state.isClosed && !state.isDisplaced; });
    if (!proceed) return;
    const auto owner = core.owner();
    const auto callbacks = core.withState([](const SessionState& state) { return state.callbacks; });
    if (callbacks.onPrepareTakeover && owner)
        callbacks.onPrepareTakeover(owner, request.deviceName, request.activePath);

    auto displays = core.services.virtualDisplayManager->listOnlineDisplays();
    auto windows = fetchWindows(core, job);
    core.control.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = core.hostName,
                                                                     .sessionID = core.sessionID,
                                                                     .sessionKeySalt = request.sessionSalt,
                                                                     .negotiatedConfig = request.negotiatedConfig,
                                                                     .displays = std::move(displays),
                                                                     .windows = windows,
                                                                     .supportedCodecs = request.hostCodecs,
                                                                     .udpPort = core.mediaPort},
                                             request.sealedControl);
    core.engines.clipboardSync->start();
    core.runtime.mainQueue()->async([weak = core.weak_from_this()] {
        if (auto self = weak.lock()) self->engines.workspace->installWorkspaceObservers();
    });
    startStatisticsTimer(core);

    // Close clears the owner's callbacks; read them again.
    const auto onAuthenticated =
        core.withState([](const SessionState& state) { return state.callbacks.onAuthenticated; });
    if (onAuthenticated && owner) onAuthenticated(owner, request.deviceName, request.activePath);
    core.snapshots.publishSnapshot();
    core.engines.stream->forceKeyframeOnNextFrame();
    if (core.services.isolatedSeatManager) {
        core.runtime.mainQueue()->async([weak = core.weak_from_this()] {
            if (auto self = weak.lock()) self->requests.refreshAndPushIsolatedSeatStatus();
        });
    }
    const auto& trusted = core.services.isProcessTrustedForAccessibility;
    if (trusted && !trusted()) {
        core.runtime.mainQueue()->async(
            [injector = core.engines.inputInjector] { injector->requestAccessibilityPermissionPrompt(); });
        (void)core.sendControl(ControlMessage::StreamStatusError{.message = std::string(accessibilityWarning)});
    }
    core.requests.pushInitialAppCatalog(std::move(windows));
}

std::vector<WindowInfo> SessionActivation::fetchWindows(SessionCore& core, JobContext& job) {
    auto catalog = core.services.windowCatalog;
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowFetchDeadline, "activation window list");
    if (!fetched || !*fetched) return {};
    return std::move(**fetched);
}

void SessionActivation::startStatisticsTimer(SessionCore& core) {
    auto timer = core.runtime.makeTimer(core.queues.control);
    timer->setHandler([weak = core.weak_from_this()] {
        if (auto self = weak.lock()) self->engines.stream->statisticsTick();
    });
    timer->schedule(statsInterval, statsInterval, statsLeeway);
    std::shared_ptr<TimerSource> replaced;
    const bool kept = core.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        replaced = std::exchange(state.streaming.statsTimer, timer);
        return true;
    });
    if (!kept) timer->cancel();
    if (replaced) replaced->cancel();
}

}  // namespace orvane
