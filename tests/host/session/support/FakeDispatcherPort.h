#pragma once

// The dispatcher's session, with no session behind it: its lifecycle under
// its own lock beside its stream's record, its engines the recording fakes, and every effect (a message
// sent, a hello, a round trip, a call on the engines or on the request
// handlers) one line of the event log; its queues and stream executor run
// on the test's runtime.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/session/ControlDispatcherPort.h"
#include "host/session/RequestHandlersInterface.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/session/support/SessionEngineFakes.h"
#include "tests/host/stream/support/FakeStreamSide.h"

namespace orvane::testing {

class FakeDispatcherPort final : public ControlDispatcherPort, public std::enable_shared_from_this<FakeDispatcherPort> {
  public:
    // The session's facts and its stream's record, as one test step sees them.
    using Session = FakeStreamSide;

    static std::shared_ptr<FakeDispatcherPort> make(Runtime& runtime, EventLog& log) {
        return std::make_shared<FakeDispatcherPort>(runtime, log);
    }
    FakeDispatcherPort(Runtime& runtime, EventLog& log)
        : stream_(std::make_shared<RecordingStreamController>(log, cells_.record)),
          workspace_(std::make_shared<RecordingWorkspaceController>(log)),
          injector_(std::make_shared<FakeInputInjector>(log)),
          runtime_(runtime),
          log_(log),
          executor_(std::make_shared<SerialAsyncExecutor>(runtime, "stream", [](const std::string&) {})),
          semantic_(runtime.makeQueue("semantic")),
          main_(runtime.mainQueue()) {}

    template <class F>
    decltype(auto) withSession(F&& function) {
        return cells_.with(std::forward<F>(function));
    }

    std::weak_ptr<ControlDispatcherPort> weakSession() override { return weak_from_this(); }
    bool noteClientMessage() override {
        const MonotonicTime now = runtime_.clock().monotonicNow();
        bool noted = false;
        cells_.updateFacts([&](FakeLifecycleFacts& facts) {
            if (facts.isDisplaced || facts.isClosed) return;
            facts.lastClientActivityTime = now;
            noted = true;
        });
        return noted;
    }
    bool isLive() const override { return cells_.lifecycle->isLive(); }
    const Clock& clock() const override { return runtime_.clock(); }
    void sendControl(const ControlMessage& message) override { log_.add(fmt::format("sent:{}", message.caseName())); }
    void handleHello(const ControlMessage::Hello& hello) override { log_.add("hello(" + hello.deviceName + ")"); }
    void noteControlRoundTrip(double rttMs) override { log_.add(fmt::format("roundTrip({})", rttMs)); }
    std::vector<DisplayInfo> onlineDisplays() override { return {}; }
    bool hasIsolatedSeat() const override { return seat; }
    StreamController& stream() override { return *stream_; }
    const std::shared_ptr<WorkspaceController>& workspace() override { return workspace_; }
    InputInjectorInterface& inputInjector() override { return *injector_; }
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override {
        executor_->enqueue([stream = stream_, job = std::move(job)](JobContext& context) { job(*stream, context); });
    }
    void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) override {
        executor_->enqueue(
            [workspace = workspace_, job = std::move(job)](JobContext& context) { job(*workspace, context); });
    }
    const std::shared_ptr<SerialQueue>& semanticQueue() override { return semantic_; }
    const std::shared_ptr<SerialQueue>& mainQueue() override { return main_; }

    const std::shared_ptr<RecordingStreamController>& recordingStream() { return stream_; }

    // Whether the host has an isolated seat.
    bool seat = true;

  private:
    FakeSessionCells cells_;
    const std::shared_ptr<RecordingStreamController> stream_;
    const std::shared_ptr<WorkspaceController> workspace_;
    const std::shared_ptr<FakeInputInjector> injector_;
    Runtime& runtime_;
    EventLog& log_;
    const std::shared_ptr<SerialAsyncExecutor> executor_;
    const std::shared_ptr<SerialQueue> semantic_;
    const std::shared_ptr<SerialQueue> main_;
};

// The request handlers as the dispatcher calls them, each call one line of
// the event log.
class RecordingRequestHandlers final : public RequestHandlersInterface {
  public:
    explicit RecordingRequestHandlers(EventLog& log) : log_(log) {}

    void handleWindowListRequest() override { log_.add("requests.windowList"); }
    void handleAppCatalogRequest(bool seatMode) override { add("appCatalog", seatMode); }
    void forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) override {
        log_.add("requests.focusOrLaunchToSeat(" + request.bundleID + ")");
    }
    void handleBeginWindowManipulation(uint64_t requestID) override {
        log_.add(fmt::format("requests.beginManipulation({})", requestID));
    }
    void handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) override {
        log_.add("requests.closeAppWindow(" + request.bundleID + ")");
    }
    void handleMenuBarRequest(const ControlMessage::RequestMenuBar&, bool seatMode) override {
        add("menuBar", seatMode);
    }
    void handleInvokeMenuItem(const ControlMessage::InvokeMenuItem&, bool seatMode) override {
        add("invokeMenuItem", seatMode);
    }
    void handleListFiles(const ControlMessage::ListFiles&, bool seatMode) override { add("listFiles", seatMode); }
    void handleFileDataRequest(const ControlMessage::RequestFileData&, bool seatMode) override {
        add("fileData", seatMode);
    }
    void handleUpload(const ControlMessage::UploadFileToMac&, bool seatMode) override { add("upload", seatMode); }
    void handleClipboardRequest(const ControlMessage& request, bool seatMode) override {
        add(std::string(request.caseName()), seatMode);
    }
    void performIsolatedSeatAction(IsolatedSeatAction) override { log_.add("requests.seatAction"); }
    void refreshAndPushIsolatedSeatStatus() override { log_.add("requests.seatStatus"); }
    void pushInitialAppCatalog(std::vector<WindowInfo> windows) override {
        log_.add(fmt::format("requests.initialCatalog({})", windows.size()));
    }

  private:
    void add(const std::string& what, bool seatMode) { log_.add(fmt::format("requests.{}(seat={})", what, seatMode)); }

    EventLog& log_;
};

}  // namespace orvane::testing
