#include "host/session/SessionActivation.h"

#include "core/control/ControlMessage.h"
#include "host/session/ActivationPort.h"

namespace orvane {

SessionActivation::SessionActivation(ActivationPort& port, RequestHandlersInterface& requests)
    : port_(port), requests_(requests) {}

// The port runs the job only while the session, and so this object, exists.
void SessionActivation::start(ActivationRequest request) {
    port_.enqueueBackgroundJob([this, request = std::move(request)](JobContext& job) { run(job, request); });
}

void SessionActivation::run(JobContext& job, const ActivationRequest& request) {
    const bool proceed = port_.withState(
        [](const SessionState& state) { return state.isAuthenticated && !state.isClosed && !state.isDisplaced; });
    if (!proceed) return;
    const auto owner = port_.owner();
    const auto callbacks = port_.withState([](const SessionState& state) { return state.callbacks; });
    if (callbacks.onPrepareTakeover && owner)
        callbacks.onPrepareTakeover(owner, request.deviceName, request.activePath);

    auto displays = port_.onlineDisplays();
    auto windows = fetchWindows(job);
    port_.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = port_.hostName(),
                                                              .sessionID = port_.sessionID(),
                                                              .sessionKeySalt = request.sessionSalt,
                                                              .negotiatedConfig = request.negotiatedConfig,
                                                              .displays = std::move(displays),
                                                              .windows = windows,
                                                              .supportedCodecs = request.hostCodecs,
                                                              .udpPort = port_.mediaPort()},
                                      request.sealedControl);
    port_.clipboard().start();
    const auto mainQueue = port_.runtime().mainQueue();
    mainQueue->async([weak = port_.weakSession()] {
        if (auto session = weak.lock()) session->workspace()->installWorkspaceObservers();
    });
    startStatisticsTimer();

    // Close clears the owner's callbacks; read them again.
    const auto onAuthenticated =
        port_.withState([](const SessionState& state) { return state.callbacks.onAuthenticated; });
    if (onAuthenticated && owner) onAuthenticated(owner, request.deviceName, request.activePath);
    port_.publishSnapshot();
    port_.stream().forceKeyframeOnNextFrame();
    if (port_.hasIsolatedSeat()) {
        // The handlers live as long as the session the port hands out.
        mainQueue->async([this, weak = port_.weakSession()] {
            if (auto session = weak.lock()) requests_.refreshAndPushIsolatedSeatStatus();
        });
    }
    if (!port_.isProcessTrustedForAccessibility()) {
        mainQueue->async([injector = port_.inputInjector()] { injector->requestAccessibilityPermissionPrompt(); });
        port_.sendControl(ControlMessage::StreamStatusError{.message = std::string(accessibilityWarning)});
    }
    requests_.pushInitialAppCatalog(std::move(windows));
}

std::vector<WindowInfo> SessionActivation::fetchWindows(JobContext& job) {
    auto catalog = port_.windowCatalog();
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowFetchDeadline, "activation window list");
    if (!fetched || !*fetched) return {};
    return std::move(**fetched);
}

void SessionActivation::startStatisticsTimer() {
    auto timer = port_.runtime().makeTimer(port_.controlQueue());
    timer->setHandler([weak = port_.weakSession()] {
        if (auto session = weak.lock()) session->stream().statisticsTick();
    });
    timer->schedule(statsInterval, statsInterval, statsLeeway);
    std::shared_ptr<TimerSource> replaced;
    const bool kept = port_.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        replaced = std::exchange(state.statsTimer, timer);
        return true;
    });
    if (!kept) timer->cancel();
    if (replaced) replaced->cancel();
}

}  // namespace orvane
