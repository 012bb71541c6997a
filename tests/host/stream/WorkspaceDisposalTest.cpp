#include <gtest/gtest.h>

#include "host/stream/WorkspaceDisposal.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeStreamSessionPort.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/IdleSessionEngines.h"
#include "tests/host/stream/support/LiveStreamRig.h"

namespace orvane::testing {
namespace workspace_disposal_test {
namespace {

using namespace std::chrono_literals;

// Disposes of the workspace of a session that owned (or not) virtual
// display 55, as its close hands it over, and returns, for each recorded
// step, its time relative to the first display step.
struct DisposalRig {
    void closeOwning(VirtualWorkspaceClosePolicy policy, bool mirroring, uint64_t ownedGeneration = 3) {
        displays->showDisplay(55, 3, mirroring);
        WorkspaceDisposal(*port).enqueue({
            WorkspaceCloseRequest{
                .sessionID = port->sessionID(),
                .ownedGeneration = ownedGeneration,
                .createdDisplay = true,
                .mirrorActive = mirroring,
                .policy = policy,
                .onScheduleGraceTeardown =
                    [this](std::optional<uint64_t> generation) {
                        log.add("grace(" + generationText(generation) + ")");
                    },
            },
            std::make_shared<IdleStreamController>(),
            port->services(),
        });
        runtime.advance(2s);
    }
    // The steps that touch the workspace, each with its offset from the first.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> workspaceSteps() const {
        std::vector<std::pair<std::string, std::chrono::milliseconds>> steps;
        std::optional<std::chrono::nanoseconds> start;
        for (const auto& event : log.events()) {
            if (!event.what.starts_with("displays.") && !event.what.starts_with("catalog.") &&
                !event.what.starts_with("windowLock.restore") && !event.what.starts_with("grace(")) {
                continue;
            }
            if (!start) start = event.at;
            steps.emplace_back(event.what, std::chrono::duration_cast<std::chrono::milliseconds>(event.at - *start));
        }
        return steps;
    }
    bool logged(std::string_view text) const {
        for (const auto& name : log.names()) {
            if (name.find(text) != std::string::npos) return true;
        }
        return false;
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<FakeVirtualDisplayManager> displays = std::make_shared<FakeVirtualDisplayManager>(log);
    std::shared_ptr<FakeStreamSessionPort> port =
        FakeStreamSessionPort::make(runtime, recordingStreamServices(runtime, log, displays));
};

class WorkspaceDisposalTest : public ::testing::Test, public DisposalRig {};

using Steps = std::vector<std::pair<std::string, std::chrono::milliseconds>>;

TEST_F(WorkspaceDisposalTest, AGracePeriodForAnOwnedActiveDisplayIsAskedForOnce) {
    closeOwning(VirtualWorkspaceClosePolicy::preserveForGracePeriod, false);
    EXPECT_EQ(workspaceSteps(), (Steps{{"grace(3)", 0ms}}));
    EXPECT_TRUE(logged("fence.deactivate"));
}

TEST_F(WorkspaceDisposalTest, ADisplayRebuiltForAnotherSessionIsNeverTouched) {
    for (auto policy :
         {VirtualWorkspaceClosePolicy::preserveForGracePeriod, VirtualWorkspaceClosePolicy::tearDownImmediately}) {
        SCOPED_TRACE(toString(policy));
        DisposalRig test;
        test.closeOwning(policy, true, /*ownedGeneration=*/2);
        EXPECT_TRUE(test.workspaceSteps().empty());
        EXPECT_FALSE(test.logged("fence.deactivate"));
    }
}

TEST_F(WorkspaceDisposalTest, AMirroredWorkspaceReleasesMirroringThenDestroysThenRestoresTheLayout) {
    closeOwning(VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    EXPECT_EQ(workspaceSteps(), (Steps{{"displays.releaseMirroring(3, force=false)", 0ms},
                                       {"displays.destroy(3)", 90ms},
                                       {"catalog.restoreMirrorSnapshot", 310ms},
                                       {"windowLock.restore(wid:42, seq=7, wanted=false)", 460ms},
                                       {"windowLock.restore(wid:42, seq=7, wanted=false)", 760ms}}));
}

TEST_F(WorkspaceDisposalTest, APlainWorkspaceRestoresWindowsBeforeTheDisplayGoesThenRescues) {
    closeOwning(VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    EXPECT_EQ(workspaceSteps(), (Steps{{"catalog.captureWorkspace(1600x1000)", 0ms},
                                       {"catalog.restoreMovedWindows(all=true, spawned=true)", 0ms},
                                       {"displays.destroy(3)", 90ms},
                                       {"catalog.rescueOffscreen(none)", 170ms},
                                       {"windowLock.restore(wid:42, seq=7, wanted=false)", 320ms},
                                       {"windowLock.restore(wid:42, seq=7, wanted=false)", 620ms}}));
}

TEST_F(WorkspaceDisposalTest, AHandOffLeavesTheWorkspaceAlone) {
    closeOwning(VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
    EXPECT_TRUE(workspaceSteps().empty());
    EXPECT_FALSE(logged("fence."));
}

}  // namespace
}  // namespace workspace_disposal_test
}  // namespace orvane::testing
