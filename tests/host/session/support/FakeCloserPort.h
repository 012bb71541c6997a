#pragma once

// Close's session, with no session behind it: its state record under the
// fake's own lock, the transport the test gives it, the engine and service
// fakes writing to the event log, and every disposal and TCP frame
// recorded; a TCP frame's send completes when the test says so. Its queues
// and stream executor run on the test's runtime.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/session/SessionCloser.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/ControlFrames.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/session/support/InertOwner.h"
#include "tests/host/session/support/SessionEngineFakes.h"

namespace orvane::testing {

class FakeCloserPort final : public WithFakeSessionState<CloserPort>,
                             public std::enable_shared_from_this<FakeCloserPort> {
  public:
    static std::shared_ptr<FakeCloserPort> make(Runtime& runtime, EventLog& log, SessionTransport transport) {
        return std::make_shared<FakeCloserPort>(runtime, log, std::move(transport));
    }
    FakeCloserPort(Runtime& runtime, EventLog& log, SessionTransport transport)
        : rail(std::make_shared<FakeWindowRail>()),
          seat(std::make_shared<FakeSeatManager>()),
          log_(log),
          transport_(std::move(transport)),
          control_(runtime.makeQueue("control")),
          videoSend_(runtime.makeQueue("videotx")),
          media_(runtime.makeQueue("media")),
          semantic_(runtime.makeQueue("semantic")),
          main_(runtime.mainQueue()),
          recordingStream_(std::make_shared<RecordingStreamController>(log, lifecycleCell, linkCell)),
          stream_(recordingStream_),
          workspace_(log),
          clipboard_(log),
          injector_(log),
          services_(servicesOn(log)),
          seat_(seat),
          executor_(std::make_shared<SerialAsyncExecutor>(runtime, "stream", [](const std::string&) {})) {}

    std::weak_ptr<CloserPort> weakSession() override { return weak_from_this(); }
    const std::string& sessionID() const override { return sessionID_; }
    const std::shared_ptr<SerialQueue>& controlQueue() const override { return control_; }
    const std::shared_ptr<SerialQueue>& videoSendQueue() const override { return videoSend_; }
    const std::shared_ptr<SerialQueue>& mediaQueue() const override { return media_; }
    const std::shared_ptr<SerialQueue>& semanticQueue() const override { return semantic_; }
    const std::shared_ptr<SerialQueue>& mainQueue() const override { return main_; }
    std::shared_ptr<HostSessionInterface> owner() const override { return owner_; }
    const SessionTransport& transport() const override { return transport_; }
    void endHandshakeDeadline() override { log_.add("channel.endDeadline"); }
    std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) override {
        if (!framesEncode) return std::nullopt;
        return plainFrame(message);
    }
    void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) override {
        tcpFrames_.add(std::move(frame));
        completions_.add(std::move(completion));
    }
    const std::shared_ptr<StreamController>& stream() override { return stream_; }
    // The stream's record, for the test.
    StreamState& streamRecord() { return recordingStream_->streamState(); }
    WorkspaceController& workspace() override { return workspace_; }
    ClipboardSyncInterface& clipboard() override { return clipboard_; }
    InputInjectorInterface& inputInjector() override { return injector_; }
    const SessionServices& services() const override { return services_; }
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const override { return seat_; }
    std::weak_ptr<StreamSessionPort> streamSession() override { return {}; }
    void disposeWorkspace(WorkspaceCloseRequest request) override { disposals_.add(std::move(request)); }
    void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) override { executor_->enqueue(std::move(job)); }

    std::vector<WorkspaceCloseRequest> disposals() const { return disposals_.all(); }
    std::vector<Bytes> tcpFrames() const { return tcpFrames_.all(); }
    // Completes every TCP send so far.
    void completeTCPSends() {
        for (const auto& completion : completions_.all()) {
            if (completion) completion(std::nullopt);
        }
    }

    // Off: no TCP frame can be built (the sequence space is used up).
    bool framesEncode = true;
    const std::shared_ptr<FakeWindowRail> rail;
    const std::shared_ptr<FakeSeatManager> seat;

  private:
    // The services close resets, each writing to the event log.
    static SessionServices servicesOn(EventLog& log) {
        SessionServices services;
        services.physicalMouseFence = std::make_shared<FakeMouseFence>(log);
        services.audioMuteGuard = std::make_shared<FakeMuteGuard>(log);
        return services;
    }

    EventLog& log_;
    const SessionTransport transport_;
    const std::shared_ptr<SerialQueue> control_;
    const std::shared_ptr<SerialQueue> videoSend_;
    const std::shared_ptr<SerialQueue> media_;
    const std::shared_ptr<SerialQueue> semantic_;
    const std::shared_ptr<SerialQueue> main_;
    const std::shared_ptr<RecordingStreamController> recordingStream_;
    const std::shared_ptr<StreamController> stream_;
    RecordingWorkspaceController workspace_;
    FakeClipboardSync clipboard_;
    FakeInputInjector injector_;
    const SessionServices services_;
    const std::shared_ptr<IsolatedSeatManagerInterface> seat_;
    const std::shared_ptr<SerialAsyncExecutor> executor_;
    const std::shared_ptr<HostSessionInterface> owner_ = std::make_shared<InertOwner>();
    const std::string sessionID_ = "session-1";
    Recorded<WorkspaceCloseRequest> disposals_;
    Recorded<Bytes> tcpFrames_;
    Recorded<StreamConnection::SendCompletion> completions_;
};

}  // namespace orvane::testing
