// The grace period of a virtual display left behind, on virtual time: the
// server's queue is a blocking queue, so the teardown's pauses are virtual.

#include <gtest/gtest.h>

#include "support/VirtualServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::FakeHostSession;
using testing::VirtualServerTest;

class HostServerGraceTest : public VirtualServerTest {
  protected:
    void SetUp() override {
        VirtualServerTest::SetUp();
        openDoors();
        server->onLog = [this](const std::string& line) { harness.events.add("log: " + line); };
    }

    // The active client leaves with its workspace kept for the grace period.
    void lastClientLeaves() {
        auto session = connectClient();
        session->authenticate("iPad");
        runtime.runUntilIdle();
        session->close("Client closed", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        runtime.runUntilIdle();
        harness.events.clear();
    }

    // Whether anything of a teardown happened (log lines aside).
    bool tornDown() {
        for (const auto& name : harness.events.names()) {
            if (!name.starts_with("log: ")) return true;
        }
        return false;
    }

    // The events with their times relative to the first.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> timeline() {
        std::vector<std::pair<std::chrono::milliseconds, std::string>> relative;
        const auto events = harness.events.events();
        if (events.empty()) return relative;
        for (const auto& event : events) {
            relative.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(event.at - events.front().at),
                                  event.what);
        }
        return relative;
    }
};

using Timeline = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

TEST_F(HostServerGraceTest, AMirroringDisplayGoesAfter45SecondsStepByStep) {
    harness.displays->showDisplay(5, 3, true);
    lastClientLeaves();
    EXPECT_TRUE(debug().graceTimerArmed);
    runtime.advance(44s);
    EXPECT_FALSE(tornDown()) << "nothing at 44 s";
    runtime.advance(1s);
    runtime.advance(1s);
    EXPECT_EQ(timeline(), (Timeline{
                              {0ms, "windowLock.anchor(maxAge=60s)"},
                              {0ms, "fence.deactivate"},
                              {0ms, "displays.releaseMirroring(3, force=false)"},
                              {90ms, "displays.destroy(3)"},
                              {290ms, "catalog.restoreMirrorSnapshot"},
                              {290ms, "log: Retina 镜像屏空闲超过 45 秒，已自动恢复物理 4K 显示器。"},
                              {440ms, "windowLock.restore(wid:42, seq=7, wanted=true)"},
                              {740ms, "windowLock.restore(wid:42, seq=7, wanted=true)"},
                          }));
    EXPECT_FALSE(debug().graceTimerArmed);
}

TEST_F(HostServerGraceTest, ADisplayOfANewGenerationIsNotTornDown) {
    harness.displays->showDisplay(5, 3, true);
    lastClientLeaves();
    harness.displays->showDisplay(5, 4, true);
    runtime.advance(46s);
    EXPECT_TRUE(harness.events.names().empty());
    EXPECT_EQ(harness.displays->state().activeDisplayID, 5u);
}

TEST_F(HostServerGraceTest, APlainDisplayKeepsTheWorkspaceForTenMinutes) {
    harness.displays->showDisplay(6, 8, false);
    lastClientLeaves();
    runtime.advance(599s);
    EXPECT_TRUE(harness.events.names().empty());
    runtime.advance(2s);
    EXPECT_EQ(timeline(), (Timeline{
                              {0ms, "windowLock.anchor(maxAge=60s)"},
                              {0ms, "fence.deactivate"},
                              {0ms, "catalog.captureWorkspace(2420x1668)"},
                              {0ms, "catalog.restoreMovedWindows(all=true, spawned=true)"},
                              {90ms, "displays.destroy(8)"},
                              {170ms, "catalog.rescueOffscreen(none)"},
                              {170ms, "log: 虚拟屏空闲超过 10 分钟，已保存工作区快照并自动清理虚拟屏。"},
                              {320ms, "windowLock.restore(wid:42, seq=7, wanted=true)"},
                              {620ms, "windowLock.restore(wid:42, seq=7, wanted=true)"},
                          }));
}

TEST_F(HostServerGraceTest, AMasterWithoutMirroredDisplaysIsNoMirroring) {
    harness.displays->setState({.activeDisplayID = 5, .ownerGeneration = 3, .mirrorMasterDisplayID = 1});
    lastClientLeaves();
    runtime.advance(46s);
    EXPECT_TRUE(harness.events.names().empty()) << "the 600 s path";
}

TEST_F(HostServerGraceTest, AuthenticatingCancelsTheTeardownButConnectingDoesNot) {
    harness.displays->showDisplay(5, 3, true);
    lastClientLeaves();
    auto returning = connectClient();
    EXPECT_TRUE(debug().graceTimerArmed) << "pending only";
    returning->authenticate("iPad");
    runtime.runUntilIdle();
    EXPECT_FALSE(debug().graceTimerArmed);
    runtime.advance(46s);
    EXPECT_FALSE(tornDown());
}

TEST_F(HostServerGraceTest, SessionsArmAndCancelTheTimerThemselves) {
    harness.displays->showDisplay(5, 3, false);
    auto session = connectClient();
    session->authenticate("iPad");
    runtime.runUntilIdle();
    const auto callbacks = session->installedCallbacks();
    callbacks.onScheduleGraceTeardown(std::nullopt);
    runtime.runUntilIdle();
    EXPECT_TRUE(debug().graceTimerArmed);
    EXPECT_EQ(debug().graceGeneration, 3u) << "the manager's generation when none is given";
    callbacks.onCancelGraceTeardown();
    runtime.runUntilIdle();
    EXPECT_FALSE(debug().graceTimerArmed);

    // A client streaming when the timer fires keeps its display.
    session->setStreaming(true);
    callbacks.onScheduleGraceTeardown(3);
    runtime.advance(601s);
    EXPECT_FALSE(tornDown());
}

TEST_F(HostServerGraceTest, AClientThatStartsStreamingDuringTheTeardownKeepsItsWindows) {
    harness.displays->showDisplay(5, 3, true);
    auto session = connectClient();
    session->authenticate("iPad");
    runtime.runUntilIdle();
    session->installedCallbacks().onScheduleGraceTeardown(3);
    harness.displays->onDestroy = [&] { session->setStreaming(true); };
    runtime.advance(46s);
    const auto names = harness.events.names();
    EXPECT_EQ(names.back(), "displays.destroy(3)") << "no mirror-window restore and no log after it";
}

TEST_F(HostServerGraceTest, AFailedMirroringReleaseSkipsOnlyItsPause) {
    harness.displays->showDisplay(5, 3, true);
    harness.displays->releaseSucceeds = false;
    lastClientLeaves();
    runtime.advance(46s);
    const auto line = timeline();
    ASSERT_GE(line.size(), 5u);
    EXPECT_EQ(line[3], (std::pair<std::chrono::milliseconds, std::string>{0ms, "displays.destroy(3)"}));
    EXPECT_EQ(line[4], (std::pair<std::chrono::milliseconds, std::string>{200ms, "catalog.restoreMirrorSnapshot"}));
}

}  // namespace
}  // namespace orvane
