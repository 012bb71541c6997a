#include <gtest/gtest.h>

#include <algorithm>

#include "host/session/SessionActivation.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeActivationPort.h"
#include "support/FakeDispatcherPort.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Activation on its own: only its port and the request handlers are faked.
class SessionActivationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port->session([this](SessionState& state) {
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
    std::shared_ptr<FakeActivationPort> port = FakeActivationPort::make(runtime, log);
    RecordingRequestHandlers requests{log};
    SessionActivation activation{*port, requests};
    ActivationRequest request{.deviceName = "Ana's iPhone",
                              .activePath = NetworkPathKind::lan,
                              .sessionSalt = Bytes(32, 0x5a),
                              .negotiatedConfig = StreamConfig{.mode = CaptureMode::virtualMirror, .fps = 120},
                              .hostCodecs = {VideoCodecType::hevcMain10, VideoCodecType::h264High},
                              .sealedControl = true};
};

TEST_F(SessionActivationTest, TheServerMayDisplaceFirstThenTheWelcomeLeadsEverythingActivationStarts) {
    port->displays = {DisplayInfo{.displayID = 1, .name = "Built-in", .isMain = true}};
    activate();

    const auto welcomes = port->welcomes();
    ASSERT_EQ(welcomes.size(), 1u);
    const auto* welcome = welcomes[0].get<ControlMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->hostName, "Studio");
    EXPECT_EQ(welcome->sessionID, "session-1");
    EXPECT_EQ(welcome->sessionKeySalt, request.sessionSalt);
    EXPECT_EQ(welcome->negotiatedConfig, request.negotiatedConfig);
    EXPECT_EQ(welcome->displays, port->displays);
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
    EXPECT_TRUE(port->sent().empty()) << "a trusted Mac sends no warning";

    EXPECT_FALSE(logged("stream.tick"));
    runtime.advance(1s);
    EXPECT_TRUE(logged("stream.tick"));
    EXPECT_TRUE(port->session([](const SessionState& state) { return state.statsTimer != nullptr; }));
}

TEST_F(SessionActivationTest, AnUntrustedMacWarnsTheClientBeforeTheAppCatalogAndPromptsTheUser) {
    port->trusted = false;
    activate();
    const auto sent = port->sent();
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
    port->seat = true;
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
        auto session = FakeActivationPort::make(time, events);
        session->session([&](SessionState& state) {
            state.isAuthenticated = true;
            test.change(state);
        });
        RecordingRequestHandlers handlers{events};
        SessionActivation job{*session, handlers};
        job.start(request);
        time.advance(2s);
        EXPECT_TRUE(events.names().empty());
        EXPECT_TRUE(session->welcomes().empty());
    }
}

}  // namespace
}  // namespace orvane::testing
