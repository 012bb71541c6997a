#include <gtest/gtest.h>

#include <functional>

#include "host/stream/LiveStreamController.h"

namespace orvane::testing {
namespace {

// The session's state as the streaming side sees it, owned by the test.
struct ViewedState {
    SessionStreamingState streaming{};
    bool isStreaming = true;
    bool isClosed = false;
    bool isDisplaced = false;

    StreamStateView view() {
        return {.streaming = streaming,
                .isStreaming = isStreaming,
                .isAuthenticated = true,
                .isClosed = isClosed,
                .isDisplaced = isDisplaced};
    }
};

TEST(CaptureErrorActionTest, DecidesBySessionStateFinalityAndTheRecoveryWindow) {
    using Kind = ErrorAction::Kind;
    struct Case {
        const char* name;
        std::function<void(ViewedState&)> arrange;
        bool isFinal;
        Kind kind;
        size_t stampsAfter;
    };
    const Case cases[] = {
        {"recovers", [](ViewedState&) {}, false, Kind::autoRecover, 1},
        {"closed", [](ViewedState& s) { s.isClosed = true; }, false, Kind::suppress, 0},
        {"displaced", [](ViewedState& s) { s.isDisplaced = true; }, true, Kind::suppress, 0},
        {"in transition", [](ViewedState& s) { s.streaming.activeTransitionDepth = 2; }, true, Kind::suppress, 0},
        {"final", [](ViewedState&) {}, true, Kind::failHard, 0},
        {"not streaming", [](ViewedState& s) { s.isStreaming = false; }, false, Kind::failHard, 0},
        {"trackpad", [](ViewedState& s) { s.streaming.activeConfig.mode = CaptureMode::trackpadOnly; }, false,
         Kind::failHard, 0},
        {"two within 10 s",
         [](ViewedState& s) {
             s.streaming.streamRecoveryTimestamps = {91, 99};
         },
         false, Kind::failHard, 2},
        {"one older than 10 s",
         [](ViewedState& s) {
             s.streaming.streamRecoveryTimestamps = {89.5, 99};
         },
         false, Kind::autoRecover, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewedState state;
        state.streaming.activeConfig = {.mode = CaptureMode::physicalDisplay, .width = 640, .height = 360, .fps = 30};
        state.streaming.latestStreamConfigSeq = 7;
        c.arrange(state);
        const bool wasStreaming = state.isStreaming;
        auto view = state.view();
        const auto action = LiveStreamController::captureErrorActionLocked(view, c.isFinal, 100);
        EXPECT_EQ(action.kind, c.kind);
        EXPECT_EQ(state.streaming.streamRecoveryTimestamps.size(), c.stampsAfter);
        EXPECT_EQ(state.isStreaming, c.kind == Kind::failHard ? false : wasStreaming);
        if (c.kind == Kind::autoRecover) {
            EXPECT_EQ(action.sequence, 7u);
            EXPECT_EQ(action.config, state.streaming.activeConfig);
        }
    }
}

}  // namespace
}  // namespace orvane::testing
