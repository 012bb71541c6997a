#include "host/session/StreamAdmission.h"
#include "host/stream/StreamJobGuard.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/system/SystemLog.h"
#include "tests/host/session/support/FakeLifecycle.h"
#include "tests/host/session/support/FakeQueues.h"
#include "tests/host/session/support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A configuration job that begins with the guard and takes 100 ms.
class GuardedStreamController final : public IdleStreamController {
  public:
    explicit GuardedStreamController(StreamSessionPort& session)
        : IdleStreamController(session.lifecycle(), session.mediaLink()) {}
    void applyStreamConfig(JobContext& job, const StreamConfig&, bool isStart, uint64_t sequence) override {
        auto guard = StreamJobGuard::begin(streamState(), isStart, sequence, false);
        if (!guard) {
            ended.push_back(sequence);
            return;
        }
        depths.push_back(
            streamState().withState([](const StreamStateView& s) { return s.streaming.activeTransitionDepth; }));
        (void)job.sleep(100ms);
        ran.push_back(sequence);
    }
    std::vector<uint64_t> ran, ended;
    std::vector<int> depths;
};

class StreamAdmissionTest : public ::testing::Test {
  protected:
    StreamAdmissionTest() {
        auto makers = harness.makers();
        makers.controlMessageHandler = nullptr;  // the session's own dispatcher
        makers.streamController = [this](const std::shared_ptr<StreamSessionPort>& session) {
            controller = std::make_shared<GuardedStreamController>(*session);
            return controller;
        };
        factory = std::make_unique<DefaultHostSessionFactory>(harness.runtime(), harness.services(), makers);
        std::tie(session, peer_) = harness.makeTcpSession(*factory);
    }
    ~StreamAdmissionTest() override {
        session->close("test", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
        harness.virtualRuntime().advance(5s);
    }
    void authenticate() {
        session->core().withState([](SessionState& s) { s.isAuthenticated = true; });
    }
    // Through the session's own dispatcher, on its control queue.
    void dispatch(const ControlMessage& message) {
        session->core().queues().control->async([this, message] { session->core().handleControlMessage(message); });
    }

    SessionHarness harness;
    std::unique_ptr<DefaultHostSessionFactory> factory;
    std::shared_ptr<GuardedStreamController> controller;
    std::shared_ptr<HostSession> session;

  private:
    std::shared_ptr<InMemoryStreamPeer> peer_;
};

TEST_F(StreamAdmissionTest, OnlyTheNewestOfUpdatesQueuedBehindARunningJobRuns) {
    authenticate();
    const StreamConfig config{.mode = CaptureMode::virtualDisplay, .width = 1194, .height = 834};
    dispatch(ControlMessage::StartStream{.config = config});
    harness.virtualRuntime().runUntilIdle();  // the start job runs and sleeps
    for (int n = 2; n <= 4; ++n) dispatch(ControlMessage::UpdateStreamConfig{.config = config});
    harness.virtualRuntime().advance(1s);
    EXPECT_EQ(controller->ran, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(controller->ended, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(controller->depths, (std::vector<int>{1, 1}));
    controller->streamState().withState(
        [](const StreamStateView& s) { EXPECT_EQ(s.streaming.activeTransitionDepth, 0); });
}

// Admission on its own: the session's record, the stream's and the
// session's queues are faked.
struct AdmissionRig {
    std::optional<uint64_t> admit(const StreamConfig& config, bool isStart) {
        return admitStreamConfigRequest(*engines.stream, *queues, config, isStart);
    }
    // A step on the stream's record.
    template <class F>
    decltype(auto) stream(F&& step) {
        return engines.stream->streamState().withState(std::forward<F>(step));
    }

    VirtualRuntime time;
    EventLog log{time.clock()};
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(time, engines.engines);
};

TEST(StreamAdmissionAloneTest, AnUnauthenticatedOrDisplacedSessionQueuesNothingYetTheUpdateIsLogged) {
    SystemLog::ScopedCapture capture;
    AdmissionRig rig;
    const StreamConfig config{.mode = CaptureMode::virtualDisplay, .width = 1194, .height = 834};
    EXPECT_FALSE(rig.admit(config, false));
    EXPECT_FALSE(rig.admit(config, true));
    rig.lifecycle->session([](SessionState& state) {
        state.isAuthenticated = true;
        state.isDisplaced = true;
    });
    EXPECT_FALSE(rig.admit(config, true));
    rig.time.advance(1s);
    EXPECT_TRUE(rig.log.names().empty());
    EXPECT_EQ(rig.stream([](const StreamStateView& s) { return s.streaming.latestStreamConfigSeq; }), 0u);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[ROT-H] updateStreamConfig received mode=virtualDisplay 1194x834"});
}

// Each admitted request takes the next sequence number and lifts the
// client's stop.
TEST(StreamAdmissionAloneTest, AnAdmittedRequestTakesTheNextSequenceAndLiftsAStop) {
    AdmissionRig rig;
    rig.lifecycle->makeLive();
    rig.stream([](StreamStateView& s) { s.streaming.explicitStopRequested = true; });
    EXPECT_EQ(rig.admit({}, true), 1u);
    EXPECT_EQ(rig.admit({}, false), 2u);
    EXPECT_FALSE(rig.stream([](const StreamStateView& s) { return s.streaming.explicitStopRequested; }));
    rig.time.runUntilIdle();
    EXPECT_EQ(rig.log.names(), (std::vector<std::string>{"stream.apply", "stream.apply"}));
}

}  // namespace
}  // namespace orvane::testing
