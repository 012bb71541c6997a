#include "host/session/ControlDispatcher.h"

#include <type_traits>

#include "core/common/Check.h"
#include "host/session/StreamAdmission.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The route of every case. A case missing here does not compile.
template <class Case>
struct CaseRoute;

#define ORVANE_ROUTE(Type, kind)                                  \
    template <>                                                   \
    struct CaseRoute<msg::Type> {                                 \
        static constexpr ControlRoute route = ControlRoute::kind; \
    };
ORVANE_ROUTE(Hello, open)
ORVANE_ROUTE(Welcome, hostToClient)
ORVANE_ROUTE(AuthRejected, hostToClient)
ORVANE_ROUTE(SessionReplaced, hostToClient)
ORVANE_ROUTE(StartStream, guarded)
ORVANE_ROUTE(UpdateStreamConfig, open)  // logs, then checks the session itself
ORVANE_ROUTE(PauseStream, guarded)
ORVANE_ROUTE(StopStream, guarded)
ORVANE_ROUTE(RequestKeyframe, guarded)
ORVANE_ROUTE(RequestDisplayList, guarded)
ORVANE_ROUTE(DisplayList, hostToClient)
ORVANE_ROUTE(RequestWindowList, guarded)
ORVANE_ROUTE(WindowList, hostToClient)
ORVANE_ROUTE(RequestAppCatalog, guarded)
ORVANE_ROUTE(AppCatalog, hostToClient)
ORVANE_ROUTE(FocusOrLaunchApp, guarded)
ORVANE_ROUTE(SetSplitStage, guarded)
ORVANE_ROUTE(ResizeWindow, guarded)
ORVANE_ROUTE(BeginWindowManipulation, guarded)
ORVANE_ROUTE(WindowManipulationState, hostToClient)
ORVANE_ROUTE(EndWindowManipulation, guarded)
ORVANE_ROUTE(SetTaskbarAutoHide, unhandled)
ORVANE_ROUTE(TaskbarAutoHideState, hostToClient)
ORVANE_ROUTE(CloseAppWindow, guarded)
ORVANE_ROUTE(RequestWindowRail, guarded)
ORVANE_ROUTE(WindowRailSnapshot, hostToClient)
ORVANE_ROUTE(FocusWindowRailItem, guarded)
ORVANE_ROUTE(CloseWindowRailItem, guarded)
ORVANE_ROUTE(FocusStateChanged, hostToClient)
ORVANE_ROUTE(RequestMenuBar, guarded)
ORVANE_ROUTE(MenuBarTree, hostToClient)
ORVANE_ROUTE(InvokeMenuItem, guarded)
ORVANE_ROUTE(ListFiles, guarded)
ORVANE_ROUTE(FileList, hostToClient)
ORVANE_ROUTE(RequestFileData, guarded)
ORVANE_ROUTE(FileDataResponse, hostToClient)
ORVANE_ROUTE(UploadFileToMac, guarded)
ORVANE_ROUTE(UploadFileResult, hostToClient)
ORVANE_ROUTE(PutFilesOnClipboard, guarded)
ORVANE_ROUTE(PasteClipboardImage, guarded)
ORVANE_ROUTE(StreamStatusError, hostToClient)
ORVANE_ROUTE(RequestIsolatedSeatStatus, guarded)
ORVANE_ROUTE(IsolatedSeatStatus, hostToClient)
ORVANE_ROUTE(ControlIsolatedSeat, guarded)
ORVANE_ROUTE(ClipboardText, guarded)
ORVANE_ROUTE(ClipboardImage, guarded)
ORVANE_ROUTE(HostStats, hostToClient)
ORVANE_ROUTE(ClientFeedback, guarded)
ORVANE_ROUTE(LanLinkMetrics, guarded)
ORVANE_ROUTE(EndpointUpdate, hostToClient)
ORVANE_ROUTE(GamepadRumble, hostToClient)
ORVANE_ROUTE(Heartbeat, open)
#undef ORVANE_ROUTE

}  // namespace

std::string_view toString(ControlRoute route) {
    switch (route) {
        case ControlRoute::open: return "open";
        case ControlRoute::guarded: return "guarded";
        case ControlRoute::hostToClient: return "hostToClient";
        case ControlRoute::unhandled: return "unhandled";
    }
    return "unhandled";
}

ControlDispatcher::ControlDispatcher(Parts parts, Links links, RequestHandlersInterface& requests)
    : parts_(parts), links_(std::move(links)), requests_(requests) {}

bool ControlDispatcher::passesGuard() const { return parts_.lifecycle.isLive(); }

bool ControlDispatcher::isSeatMode() const {
    if (!(parts_.services.isolatedSeatManager != nullptr)) return false;
    return parts_.engines.stream->activeCaptureMode() == CaptureMode::isolatedSeat;
}

// --- Session and stream control.

template <>
void ControlDispatcher::on(const msg::Hello& hello) {
    links_.handleHello(hello);
}

template <>
void ControlDispatcher::on(const msg::Heartbeat& heartbeat) {
    (void)parts_.control.sendControl(heartbeat);
}

template <>
void ControlDispatcher::on(const msg::StartStream& start) {
    (void)admitStreamConfigRequest(*parts_.engines.stream, parts_.queues, start.config, true);
}

template <>
void ControlDispatcher::on(const msg::UpdateStreamConfig& update) {
    (void)admitStreamConfigRequest(*parts_.engines.stream, parts_.queues, update.config, false);
}

template <>
void ControlDispatcher::on(const msg::PauseStream&) {
    parts_.engines.stream->noteStreamInterrupted(false);
    parts_.queues.enqueueStreamJob([](StreamController& stream, JobContext& job) { stream.runPauseStreamJob(job); });
}

template <>
void ControlDispatcher::on(const msg::StopStream&) {
    parts_.engines.stream->noteStreamInterrupted(true);
    parts_.queues.enqueueStreamJob([](StreamController& stream, JobContext& job) { stream.runStopStreamJob(job); });
}

template <>
void ControlDispatcher::on(const msg::RequestKeyframe&) {
    parts_.engines.stream->requestKeyframe(true);
    parts_.engines.stream->forceCursorShapeResend();
}

// --- Displays, windows, apps and window manipulation.

template <>
void ControlDispatcher::on(const msg::RequestDisplayList&) {
    (void)parts_.control.sendControl(ControlMessage::DisplayList{.displays = parts_.engines.stream->onlineDisplays()});
}

template <>
void ControlDispatcher::on(const msg::RequestWindowList&) {
    requests_.handleWindowListRequest();
}

template <>
void ControlDispatcher::on(const msg::RequestAppCatalog&) {
    requests_.handleAppCatalogRequest(isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::FocusOrLaunchApp& request) {
    parts_.engines.stream->noteUserInteraction(parts_.queues.runtime().clock().uptimeSeconds(), false);
    if (isSeatMode()) return requests_.forwardFocusOrLaunchAppToSeat(request);
    parts_.queues.enqueueWorkspaceJob(
        [request](WorkspaceController& workspace, JobContext& job) { workspace.runFocusOrLaunchAppJob(job, request); });
}

template <>
void ControlDispatcher::on(const msg::SetSplitStage& request) {
    parts_.queues.enqueueWorkspaceJob(
        [request](WorkspaceController& workspace, JobContext& job) { workspace.runSplitStageJob(job, request); });
}

template <>
void ControlDispatcher::on(const msg::ResizeWindow& request) {
    parts_.queues.enqueueWorkspaceJob(
        [request](WorkspaceController& workspace, JobContext& job) { workspace.runResizeWindowJob(job, request); });
}

template <>
void ControlDispatcher::on(const msg::BeginWindowManipulation& request) {
    requests_.handleBeginWindowManipulation(request.requestID);
}

template <>
void ControlDispatcher::on(const msg::EndWindowManipulation&) {
    parts_.engines.inputInjector->endWindowManipulation();
    if (!passesGuard()) return;
    parts_.queues.queues().semantic->async(
        [workspace = parts_.engines.workspace] { workspace->scheduleFocusProbes(false, std::nullopt, 90ms, 320ms); });
}

template <>
void ControlDispatcher::on(const msg::CloseAppWindow& request) {
    requests_.handleCloseAppWindow(request);
}

// --- Window rail and menus.

template <>
void ControlDispatcher::on(const msg::RequestWindowRail&) {
    parts_.engines.workspace->ensureWindowRailListener();
    // A client that asks for the rail gets it, even when nothing changed
    // since the last push.
    parts_.engines.workspace->scheduleWindowRailPush(false, true);
}

template <>
void ControlDispatcher::on(const msg::FocusWindowRailItem& request) {
    parts_.engines.workspace->ensureWindowRailListener();
    parts_.engines.stream->noteUserInteraction(parts_.queues.runtime().clock().uptimeSeconds(), true);
    parts_.engines.workspace->focusWindowRailItem(request.id);
}

template <>
void ControlDispatcher::on(const msg::CloseWindowRailItem& request) {
    parts_.engines.workspace->ensureWindowRailListener();
    parts_.queues.queues().semantic->async(
        [workspace = parts_.engines.workspace, id = request.id] { workspace->closeWindowRailItem(id); });
}

template <>
void ControlDispatcher::on(const msg::RequestMenuBar& request) {
    requests_.handleMenuBarRequest(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::InvokeMenuItem& request) {
    requests_.handleInvokeMenuItem(request, isSeatMode());
}

// --- Files and clipboard.

template <>
void ControlDispatcher::on(const msg::ListFiles& request) {
    requests_.handleListFiles(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::RequestFileData& request) {
    requests_.handleFileDataRequest(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::UploadFileToMac& request) {
    requests_.handleUpload(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::PutFilesOnClipboard& request) {
    requests_.handleClipboardRequest(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::PasteClipboardImage& request) {
    requests_.handleClipboardRequest(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::ClipboardText& request) {
    requests_.handleClipboardRequest(request, isSeatMode());
}

template <>
void ControlDispatcher::on(const msg::ClipboardImage& request) {
    requests_.handleClipboardRequest(request, isSeatMode());
}

// --- Isolated seat, feedback and metrics.

// The handlers belong to the session: while it exists, so do they.
template <>
void ControlDispatcher::on(const msg::RequestIsolatedSeatStatus&) {
    if (!(parts_.services.isolatedSeatManager != nullptr)) return;
    parts_.queues.queues().main->async([weak = parts_.lifecycle.weakSession(), &requests = requests_] {
        if (const auto session = weak.lock()) requests.refreshAndPushIsolatedSeatStatus();
    });
}

template <>
void ControlDispatcher::on(const msg::ControlIsolatedSeat& request) {
    if (!(parts_.services.isolatedSeatManager != nullptr)) return;
    parts_.queues.queues().main->async(
        [weak = parts_.lifecycle.weakSession(), &requests = requests_, action = request.action] {
            if (const auto session = weak.lock()) requests.performIsolatedSeatAction(action);
        });
}

template <>
void ControlDispatcher::on(const msg::ClientFeedback& feedback) {
    handleClientFeedback(feedback);
}

template <>
void ControlDispatcher::on(const msg::LanLinkMetrics& metrics) {
    parts_.engines.stream->handleLanLinkMetrics(metrics.metrics);
}

void ControlDispatcher::handleClientFeedback(const ControlMessage::ClientFeedback& feedback) {
    links_.noteControlRoundTrip(feedback.rttMs);
    parts_.engines.stream->handleClientFeedback(feedback, parts_.queues.runtime().clock().monotonicNow());
}

// --- The table, walked from the same list that makes ControlMessage, after
// every handler above is declared.

namespace {

struct Entry {
    ControlRoute route = ControlRoute::unhandled;
    void (*invoke)(ControlDispatcher& dispatcher, const ControlMessage& message) = nullptr;
};

template <class Case>
constexpr Entry entryFor() {
    constexpr ControlRoute route = CaseRoute<Case>::route;
    if constexpr (route == ControlRoute::open || route == ControlRoute::guarded) {
        return {route, [](ControlDispatcher& dispatcher, const ControlMessage& message) {
                    dispatcher.on(*message.get<Case>());
                }};
    } else {
        return {route, nullptr};
    }
}

// One entry per case, walked from the same list that makes ControlMessage,
// so the table's order is the variant's.
#define ORVANE_ENTRY(Type, name) entryFor<msg::Type>(),
constexpr std::array<Entry, ControlMessage::caseCount> routeTable{ORVANE_CONTROL_MESSAGE_CASES(ORVANE_ENTRY)};
#undef ORVANE_ENTRY
#define ORVANE_COUNT(Type, name) +1
static_assert(0 ORVANE_CONTROL_MESSAGE_CASES(ORVANE_COUNT) == ControlMessage::caseCount,
              "every case of ControlMessage has exactly one route");
#undef ORVANE_COUNT

}  // namespace

ControlRoute ControlDispatcher::route(size_t caseIndex) {
    ORVANE_CHECK(caseIndex < routeTable.size()) << "no control message case " << caseIndex;
    return routeTable[caseIndex].route;
}

bool ControlDispatcher::noteClientMessage() {
    const MonotonicTime now = parts_.queues.runtime().clock().monotonicNow();
    return parts_.lifecycle.withState([now](SessionState& state) {
        if (state.isDisplaced || state.isClosed) return false;
        state.lastClientActivityTime = now;
        return true;
    });
}

void ControlDispatcher::handleControlMessage(const ControlMessage& message) {
    // Every message counts as a sign of life, also one dropped below.
    if (!noteClientMessage()) return;
    const Entry& entry = routeTable[message.payload.index()];
    if (entry.route == ControlRoute::guarded && !passesGuard()) return;
    if (entry.invoke) entry.invoke(*this, message);
}

}  // namespace orvane
