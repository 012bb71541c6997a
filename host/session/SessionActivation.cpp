#include "host/session/SessionActivation.h"

#include "core/control/ControlMessage.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/stream/StreamController.h"
#include "host/workspace/WorkspaceController.h"

namespace orvane {

SessionActivation::SessionActivation(Parts parts, Links links, RequestHandlersInterface& requests)
    : parts_(parts), links_(std::move(links)), requests_(requests) {}

// The runner runs the job only while the session, and so this object, exists.
void SessionActivation::start(ActivationRequest request) {
    parts_.queues.enqueueBackgroundJob([this, request = std::move(request)](JobContext& job) { run(job, request); });
}

void SessionActivation::run(JobContext& job, const ActivationRequest& request) {
    const bool proceed = parts_.lifecycle.withState(
        [](const SessionState& state) { return state.isAuthenticated && !state.isClosed && !state.isDisplaced; });
    if (!proceed) return;
    const auto owner = parts_.lifecycle.owner();
    const auto callbacks = parts_.lifecycle.withState([](const SessionState& state) { return state.callbacks; });
    if (callbacks.onPrepareTakeover && owner)
        callbacks.onPrepareTakeover(owner, request.deviceName, request.activePath);

    auto displays = parts_.engines.stream->onlineDisplays();
    auto windows = fetchWindows(job);
    parts_.control.sendWelcomeAndSwitchSealing(
        ControlMessage::Welcome{.hostName = parts_.lifecycle.identity().hostName,
                                .sessionID = parts_.lifecycle.identity().sessionID,
                                .sessionKeySalt = request.sessionSalt,
                                .negotiatedConfig = request.negotiatedConfig,
                                .displays = std::move(displays),
                                .windows = windows,
                                .supportedCodecs = request.hostCodecs,
                                .udpPort = parts_.lifecycle.identity().mediaPort},
        request.sealedControl);
    parts_.engines.clipboardSync->start();
    const auto mainQueue = parts_.queues.queues().main;
    // The engines live as long as the session the weak self hands out.
    mainQueue->async([this, weak = parts_.lifecycle.weakSession()] {
        if (auto session = weak.lock()) parts_.engines.workspace->installWorkspaceObservers();
    });
    startStatisticsTimer();

    // Close clears the owner's callbacks; read them again.
    const auto onAuthenticated =
        parts_.lifecycle.withState([](const SessionState& state) { return state.callbacks.onAuthenticated; });
    if (onAuthenticated && owner) onAuthenticated(owner, request.deviceName, request.activePath);
    links_.publishSnapshot();
    parts_.engines.stream->forceKeyframeOnNextFrame();
    if (parts_.services.isolatedSeatManager != nullptr) {
        // The handlers live as long as the session the weak self hands out.
        mainQueue->async([this, weak = parts_.lifecycle.weakSession()] {
            if (auto session = weak.lock()) requests_.refreshAndPushIsolatedSeatStatus();
        });
    }
    const auto& trusted = parts_.services.isProcessTrustedForAccessibility;
    if (trusted && !trusted()) {
        mainQueue->async(
            [injector = parts_.engines.inputInjector] { injector->requestAccessibilityPermissionPrompt(); });
        (void)parts_.control.sendControl(
            ControlMessage::StreamStatusError{.message = std::string(accessibilityWarning)});
    }
    requests_.pushInitialAppCatalog(std::move(windows));
}

std::vector<WindowInfo> SessionActivation::fetchWindows(JobContext& job) {
    auto catalog = parts_.services.windowCatalog;
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowFetchDeadline, "activation window list");
    if (!fetched || !*fetched) return {};
    return std::move(**fetched);
}

void SessionActivation::startStatisticsTimer() {
    auto timer = parts_.queues.runtime().makeTimer(parts_.queues.queues().control);
    timer->setHandler([this, weak = parts_.lifecycle.weakSession()] {
        if (auto session = weak.lock()) parts_.engines.stream->statisticsTick();
    });
    timer->schedule(statsInterval, statsInterval, statsLeeway);
    std::shared_ptr<TimerSource> replaced;
    const bool kept = parts_.lifecycle.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        replaced = std::exchange(state.statsTimer, timer);
        return true;
    });
    if (!kept) timer->cancel();
    if (replaced) replaced->cancel();
}

}  // namespace orvane
