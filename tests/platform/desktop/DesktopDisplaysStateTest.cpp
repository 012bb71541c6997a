#include "platform/desktop/DesktopDisplays.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;

class DesktopDisplaysStateTest : public ::testing::Test {
  protected:
    static std::vector<SceneDisplay> scene() {
        return {{.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    }

    VirtualRuntime runtime;
    std::shared_ptr<DesktopDisplays> displays =
        DesktopDisplays::create(runtime.makeQueue("test.displays"), runtime.clock(), scene());
};

TEST_F(DesktopDisplaysStateTest, ScriptedFaultsCountTheirCallsAndHeal) {
    displays->failStep(DisplayStep::setDisplayMode, 2, 1);
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) failed.push_back(displays->takeFault(DisplayStep::setDisplayMode));
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
    EXPECT_FALSE(displays->takeFault(DisplayStep::allModes));

    displays->failStep(DisplayStep::allModes, -1);
    EXPECT_TRUE(displays->takeFault(DisplayStep::allModes));
    EXPECT_TRUE(displays->takeFault(DisplayStep::allModes));
    displays->failStep(DisplayStep::allModes, 0);
    EXPECT_FALSE(displays->takeFault(DisplayStep::allModes));
}

TEST_F(DesktopDisplaysStateTest, AVirtualDisplayTakesItsModeLateUnlessOvertaken) {
    displays->setVirtualBehaviour({.adoptionDelay = milliseconds(300)});
    const uint32_t id = displays->registerVirtual("Side", 0, 0);
    EXPECT_EQ(id, 2U);
    ASSERT_TRUE(displays->offerVirtualSettings(id, {.modes = {{1280, 720, 60}, {1920, 1080, 60}, {1024, 768, 60}}}));
    // It joins to the right of the main display in the last mode offered,
    // and would take the first one 300 ms later.
    auto joined = displays->display(id);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->bounds, (Rect{1440, 0, 1024, 768}));

    // A switch asked before that overtakes it.
    runtime.advance(milliseconds(100));
    const DisplayMode large{1920, 1080, 1920, 1080, 60};
    EXPECT_EQ(displays->requestMode(id, large), DisplayStatus::success);
    runtime.advance(milliseconds(250));
    EXPECT_EQ(displays->display(id)->mode, (DisplayMode{1024, 768, 1024, 768, 60}));
    runtime.advance(milliseconds(100));
    EXPECT_EQ(displays->display(id)->mode, large);
    EXPECT_EQ(displays->display(id)->bounds, (Rect{1440, 0, 1920, 1080}));

    displays->removeVirtual(id, true);
    EXPECT_FALSE(displays->display(id).has_value());
    const auto records = displays->records();
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records.front().kind, DisplayRecord::Kind::created);
    EXPECT_EQ(records.back().kind, DisplayRecord::Kind::ended);
}

TEST_F(DesktopDisplaysStateTest, AMirrorConfigurationLandsWholeOrNotAtAll) {
    const std::pair<uint32_t, uint32_t> unknown[] = {{1, 9}};
    EXPECT_EQ(displays->applyMirrorConfiguration(unknown), DisplayStatus::illegalArgument);
    displays->failStep(DisplayStep::completeConfiguration);
    const std::pair<uint32_t, uint32_t> none[] = {{1, 0}};
    EXPECT_EQ(displays->applyMirrorConfiguration(none), DisplayStatus::failure);
    EXPECT_TRUE(displays->records().empty());
    EXPECT_EQ(displays->applyMirrorConfiguration(none), DisplayStatus::success);
    EXPECT_EQ(displays->records().size(), 1U);
    EXPECT_EQ(displays->mainDisplayID(), 1U);
}

}  // namespace
}  // namespace orvane
