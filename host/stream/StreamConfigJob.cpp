#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"
#include "host/stream/StreamJobGuard.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The seat's status and window are main-queue reads; its start boots a
// guest machine, which takes far longer than any other step of the job.
constexpr auto seatCallDeadline = 5s;
constexpr auto seatStartDeadline = 90s;

constexpr std::string_view noSeatEngineText = "当前 Mac Host 未启用独立席位虚拟化引擎。";
constexpr std::string_view seatNotInstalledText =
    "独立席位 macOS 尚未安装完成，请先在首页或 Mac 端点击「一键安装独立席位」。";
constexpr std::string_view seatStartFailedPrefix = "独立席位启动失败：";

}  // namespace

StreamConfigRun::StreamConfigRun(Parts parts, Request request)
    : session_(parts.session),
      services_(parts.services),
      state_(parts.state),
      engines_(parts.engines),
      trace_(parts.trace),
      pipeline_(parts.pipeline),
      windowLock_(parts.windowLock),
      host_(parts.host),
      run_{.job = request.job,
           .requested = request.config,
           .working = request.config,
           .isStart = request.isStart,
           .sequence = request.sequence} {}

void StreamConfigRun::run() {
    const bool isStart = run_.isStart;
    const uint64_t sequence = run_.sequence;
    // Counts the job in transition until it returns, whichever way.
    const auto guard = StreamJobGuard::begin(state_, isStart, sequence, false);
    if (!guard) return;
    run_.lockMoment = windowLock_.noteMoment();
    if (!isStart) {
        trace_.begin(std::to_string(sequence));
        trace_.step("config-received");
    }
    switch (run_.requested.mode) {
        case CaptureMode::trackpadOnly: return runTrackpadOnly();
        case CaptureMode::isolatedSeat: return runIsolatedSeat();
        case CaptureMode::singleWindow: return runSingleWindow();
        case CaptureMode::physicalDisplay: return runPhysicalDisplay();
        case CaptureMode::virtualMirror:
        case CaptureMode::virtualDisplay:
        case CaptureMode::appStage: return runVirtualModes();
    }
}

bool StreamConfigRun::isConfigStale() const {
    if (run_.isStart) return false;
    return state_.withState([](const StreamStateView& s) { return s.streaming.latestStreamConfigSeq; }) !=
           run_.sequence;
}

// ---- trackpad only: the Mac without a picture ----

void StreamConfigRun::runTrackpadOnly() {
    pipeline_.stopCaptureAndWait(run_.job);
    engines_.cursorTracker->stop();
    host_.invalidateEncoders();
    const auto& services = services_;
    services.audioMuteGuard->setStreamingAudioActive(false, session_.sessionID());
    host_.leaveVirtualWorkspace(run_.job);
    if (!session_.isLive()) return;

    // The client's pointer now moves over the main display.
    auto& displays = *services.virtualDisplayManager;
    const auto mainID = mainPhysicalDisplayID(displays.listOnlineDisplays());
    const auto mainBounds = services.displayBounds ? services.displayBounds(mainID) : std::nullopt;
    const auto bounds = mainBounds.value_or(DisplayRect{});
    session_.inputInjector().updateCaptureTarget(CaptureMode::physicalDisplay,
                                                 Rect{bounds.x, bounds.y, bounds.width, bounds.height}, std::nullopt);
    state_.withState([&](StreamStateView& s) { commitActiveConfigLocked(s, run_.requested); });
    session_.publishSnapshot();
}

// ---- isolated seat ----

void StreamConfigRun::runIsolatedSeat() {
    state_.withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    host_.leaveVirtualWorkspace(run_.job);
    if (!session_.isLive()) return;
    const auto seat = services_.isolatedSeatManager;
    const auto fail = [this](std::string_view text) {
        session_.sendControl(ControlMessage::StreamStatusError{.message = std::string(text)});
    };
    if (!seat) return fail(noSeatEngineText);

    auto& mainQueue = *session_.runtime().mainQueue();
    const auto status = run_.job.onQueue(
        mainQueue,
        [seat] {
            seat->refreshStatus();
            return seat->status();
        },
        seatCallDeadline, "isolated seat status");
    if (!status || !session_.isLive()) return;
    session_.sendControl(ControlMessage::IsolatedSeatStatus{.status = *status});
    if (!isInstalled(status->state)) {
        return fail(status->statusMessage.empty() ? seatNotInstalledText : std::string_view(status->statusMessage));
    }

    using RunningResult = IsolatedSeatManagerInterface::RunningResult;
    const auto& requested = run_.requested;
    const auto running = run_.job.await<RunningResult>(
        [&](std::function<void(RunningResult)> done) {
            mainQueue.async([seat, width = requested.width, height = requested.height, scale = requested.scaleFactor,
                             done = std::move(done)] { seat->ensureRunning(width, height, scale, done); });
        },
        seatStartDeadline, "isolated seat start");
    if (!session_.isLive()) return;
    // A start that never answered counts as a seat that did not come up.
    const auto outcome = running.value_or(std::unexpected(IsolatedSeatError::vmNotRunning));
    if (!outcome) return fail(fmt::format("{}{}", seatStartFailedPrefix, message(outcome.error())));
    captureRunningSeat(seat, *outcome);
}

// The seat's pipeline settles the window's geometry; the job only names the window.
void StreamConfigRun::captureRunningSeat(const std::shared_ptr<IsolatedSeatManagerInterface>& seat,
                                         uint32_t reportedWindowID) {
    const auto current = run_.job.onQueue(
        *session_.runtime().mainQueue(), [seat] { return seat->captureWindowID(); }, seatCallDeadline,
        "isolated seat window");
    const uint32_t windowID = current && *current != 0 ? *current : reportedWindowID;
    if (windowID == 0) {
        session_.sendControl(ControlMessage::StreamStatusError{
            .message = fmt::format("{}{}", seatStartFailedPrefix, message(IsolatedSeatError::vmNotRunning))});
        return;
    }
    run_.working.windowID = windowID;
    run_.working.displayID.reset();
    handOffToCapture();
}

// ---- single window and physical display ----

void StreamConfigRun::prepareWithoutVirtualDisplay() {
    run_.hadVirtualDisplay = state_.withState([](StreamStateView& s) {
        s.streaming.activeSplitLayout.reset();
        return s.streaming.createdVirtualDisplayForSession;
    });
    host_.leaveVirtualWorkspace(run_.job);
}

void StreamConfigRun::runSingleWindow() {
    prepareWithoutVirtualDisplay();
    run_.needsWindowTarget = true;
    targetWindowAndHandOff();
}

void StreamConfigRun::runPhysicalDisplay() {
    prepareWithoutVirtualDisplay();
    const auto online = services_.virtualDisplayManager->listOnlineDisplays();
    const auto listed = std::find_if(online.begin(), online.end(), [this](const DisplayInfo& display) {
        return run_.working.displayID && display.displayID == *run_.working.displayID;
    });
    // The client's own virtual display is gone by now: the main display instead.
    if (listed == online.end() || listed->isVirtual) run_.working.displayID = mainPhysicalDisplayID(online);
    if (run_.hadVirtualDisplay) session_.sendControl(ControlMessage::DisplayList{.displays = online});
    targetWindowAndHandOff();
}

}  // namespace orvane
