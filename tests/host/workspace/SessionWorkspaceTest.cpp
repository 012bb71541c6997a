#include "host/workspace/SessionWorkspace.h"

#include <gtest/gtest.h>

#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace {

TEST(SessionWorkspaceTest, ClosedSessionForgetsTheRailClientAndItsPendingWork) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    rig.workspace->resetAtClose();
    rig.runtime.advance(std::chrono::seconds(20));
    EXPECT_TRUE(rig.sentOf<ControlMessage::WindowRailSnapshot>().empty());
}

}  // namespace
}  // namespace orvane::testing
