#include <gtest/gtest.h>

#include <algorithm>

#include "host/session/SessionActivation.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeControlSender.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/RecordingRequestHandlers.h"
#include "support/SessionEngineFakes.h"
#include "tests/host/server/support/FakeNeighbours.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Activation with its roles, engines, services and request handlers faked:
// the displays and accessibility trust the test sets, every message, welcome
// and snapshot one line of the event log.
struct ActivationRig {
    ActivationRig(Runtime& runtime, EventLog& log)
        : engines(log, lifecycle->lifecycleCell, lifecycle->linkCell),
          control(&log),
          queues(FakeQueues::make(runtime, engines.engines)),
          requests(log),
          activation({.lifecycle = *lifecycle,
                      .control = control,
                      .queues = *queues,
                      .engines = engines.engines,
                      .services = services},
                     {.publishSnapshot = [&log] { log.add("snapshot"); }}, requests) {
        engines.stream->displaySource = [this] { return displays; };
        services.windowCatalog = std::make_shared<FakeWindowCatalog>();
        services.isProcessTrustedForAccessibility = [this] { return trusted; };
    }

    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines;
    FakeControlSender control;
    std::shared_ptr<FakeQueues> queues;
    SessionServices services;
    RecordingRequestHandlers requests;
    SessionActivation activation;
    // Set before the job runs.
    std::vector<DisplayInfo> displays{};
    bool trusted = true;
};

// Activation on its own.
class SessionActivationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.lifecycle->session([this](SessionState& state) {
            state.isAuthenticated = true;
            state.callbacks.onPrepareTakeover = [this](const std::shared_ptr<HostSessionInterface>& owner,
                                                       const std::string& name, NetworkPathKind) {
                log.add("server.prepareTakeover(" + name + ", " + owner->sessionID() + ")");
            };
            state.callbacks.onAuthenticated = [this](const std::shared_ptr<HostSessionInterface>& owner,
                                                     const std::string& name, NetworkPathKind) {
                log.add("server.authenticated(" + name + ", " + owner->sessionID() + ")");
            };
        });
    }
    void activate() {
        activation.start(request);
        runtime.runUntilIdle();
    }
    // Where `event` first stands in the log; the log's size when it is absent.
    size_t indexOf(std::string_view event) const {
        const auto names = log.names();
        return static_cast<size_t>(std::ranges::find(names, event) - names.begin());
    }
    bool logged(std::string_view event) const { return indexOf(event) < log.names().size(); }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    ActivationRig rig{runtime, log};
    SessionActivation& activation = rig.activation;
    ActivationRequest request{.deviceName = "Ana's iPhone",
                              .activePath = NetworkPathKind::lan,
                              .sessionSalt = Bytes(32, 0x5a),
                              .negotiatedConfig = StreamConfig{.mode = CaptureMode::virtualMirror, .fps = 120},
                              .hostCodecs = {VideoCodecType::hevcMain10, VideoCodecType::h264High},
                              .sealedControl = true};
};

TEST_F(SessionActivationTest, TheServerMayDisplaceFirstThenTheWelcomeLeadsEverythingActivationStarts) {
    rig.displays = {DisplayInfo{.displayID = 1, .name = "Built-in", .isMain = true}};
    activate();

    const auto welcomes = rig.control.welcomes();
    ASSERT_EQ(welcomes.size(), 1u);
    const auto* welcome = welcomes[0].get<ControlMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->hostName, "Studio");
    EXPECT_EQ(welcome->sessionID, "session-1");
    EXPECT_EQ(welcome->sessionKeySalt, request.sessionSalt);
    EXPECT_EQ(welcome->negotiatedConfig, request.negotiatedConfig);
    EXPECT_EQ(welcome->displays, rig.displays);
    EXPECT_EQ(welcome->supportedCodecs, request.hostCodecs);
    EXPECT_EQ(welcome->udpPort, 9471);

    const std::vector<std::string> order = {"server.prepareTakeover(Ana's iPhone, owner)",
                                            "welcome(sealed=true)",
                                            "clipboard.start",
                                            "server.authenticated(Ana's iPhone, owner)",
                                            "snapshot",
                                            "stream.forceKeyframe",
                                            "requests.initialCatalog(0)"};
    for (size_t step = 1; step < order.size(); ++step) {
        SCOPED_TRACE(order[step]);
        EXPECT_LT(indexOf(order[step - 1]), indexOf(order[step]));
        EXPECT_TRUE(logged(order[step]));
    }
    EXPECT_TRUE(logged("workspace.installObservers"));
    EXPECT_FALSE(logged("requests.seatStatus")) << "the host has no isolated seat";
    EXPECT_TRUE(rig.control.sent().empty()) << "a trusted Mac sends no warning";

    EXPECT_FALSE(logged("stream.tick"));
    runtime.advance(1s);
    EXPECT_TRUE(logged("stream.tick"));
    EXPECT_TRUE(rig.lifecycle->session([](const SessionState& state) { return state.statsTimer != nullptr; }));
}

TEST_F(SessionActivationTest, AnUntrustedMacWarnsTheClientBeforeTheAppCatalogAndPromptsTheUser) {
    rig.trusted = false;
    activate();
    const auto sent = rig.control.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* error = sent[0].get<ControlMessage::StreamStatusError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, SessionActivation::accessibilityWarning);
    EXPECT_EQ(error->message,
              "Mac 端尚未授予「辅助功能」权限，手指触控和键鼠暂被系统拦截。请在 Mac「系统设置 → 隐私与安全性 → "
              "辅助功能」勾选 OrvaneHost。");
    EXPECT_LT(indexOf("welcome(sealed=true)"), indexOf("sent:streamStatusError"));
    EXPECT_LT(indexOf("sent:streamStatusError"), indexOf("requests.initialCatalog(0)"));
    EXPECT_TRUE(logged("injector.accessibilityPrompt"));
}

TEST_F(SessionActivationTest, AHostWithAnIsolatedSeatPushesItsStatus) {
    rig.services.isolatedSeatManager = std::make_shared<FakeSeatManager>();
    activate();
    EXPECT_TRUE(logged("requests.seatStatus"));
}

TEST_F(SessionActivationTest, ASessionNotLiveWhenTheJobRunsGetsNoWelcomeAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<void(SessionState&)> change;
    };
    const std::vector<Case> cases = {
        {"not authenticated", [](SessionState& state) { state.isAuthenticated = false; }},
        {"closed", [](SessionState& state) { state.isClosed = true; }},
        {"displaced", [](SessionState& state) { state.isDisplaced = true; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        VirtualRuntime time;
        EventLog events{time.clock()};
        ActivationRig session{time, events};
        session.lifecycle->session([&](SessionState& state) {
            state.isAuthenticated = true;
            test.change(state);
        });
        session.activation.start(request);
        time.advance(2s);
        EXPECT_TRUE(events.names().empty());
        EXPECT_TRUE(session.control.welcomes().empty());
    }
}

}  // namespace
}  // namespace orvane::testing
