// The mirroring record on its own, on the simulated desktop's two physical
// displays: what it mirrors, what it records and what a release leaves.

#include "host/capture/PhysicalDisplayMirroring.h"

#include <gtest/gtest.h>

#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

using test::builtInID;
using test::externalID;
using Record = PhysicalDisplayMirroring::Record;

class PhysicalDisplayMirroringTest : public ::testing::Test {
  protected:
    PhysicalDisplayMirroring make() { return {desktop.windowServer, desktop.displayConfiguration}; }
    uint32_t mirrorOf(uint32_t displayID) const {
        return desktop.model->display(displayID).value_or(SceneDisplay{}).mirrorOf;
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, test::virtualDisplayScene());
};

TEST_F(PhysicalDisplayMirroringTest, RecordsWhatItMirroredAndForgetsItOnRelease) {
    auto mirroring = make();
    EXPECT_TRUE(mirroring.record().isEmpty());
    ASSERT_TRUE(mirroring.mirrorOnto(builtInID, false));
    EXPECT_EQ(mirroring.record(), (Record{.masterDisplayID = builtInID, .mirroredDisplayIDs = {externalID}}));
    EXPECT_TRUE(mirroring.record().isActive());
    EXPECT_EQ(mirrorOf(externalID), builtInID);

    ASSERT_TRUE(mirroring.release(0));
    EXPECT_TRUE(mirroring.record().isEmpty());
    EXPECT_EQ(mirrorOf(externalID), 0u);
}

TEST_F(PhysicalDisplayMirroringTest, AReleaseAlsoFreesDisplaysItNeverRecorded) {
    auto first = make();
    ASSERT_TRUE(first.mirrorOnto(builtInID, true));
    auto second = make();  // knows nothing of the first one's mirroring
    EXPECT_FALSE(second.record().isActive());
    ASSERT_TRUE(second.release(builtInID));
    EXPECT_EQ(mirrorOf(externalID), 0u) << "a display mirroring the virtual one is never left behind";
    EXPECT_TRUE(first.record().isActive()) << "each record is its own";
}

}  // namespace
}  // namespace orvane
