#include "host/input/DesktopInputParts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/input/support/InputTestDesktop.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {
namespace {

// The fence on virtual time over the test scene (main 1920 × 1080, the
// guarded display 1280 × 800 at x 1920), with its reports recorded.
struct FenceBed {
    explicit FenceBed(std::optional<bool> savedSetting = true, DesktopScene scene = inputTestScene())
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          defaults(std::make_shared<UserDefaults>(folder.path() / "defaults.json")) {
        if (savedSetting) (void)defaults->setBool(PhysicalMouseFence::enabledDefaultsKey, *savedSetting);
        fence = PhysicalMouseFence::create(mouseFenceParts(runtime, desktop.services, defaults));
        fence->setOnActiveStateChanged([this](bool protecting) { published.push_back(protecting); });
        fence->setOnPhysicalMouseActivity([this] { ++activity; });
    }
    void settle() { runtime.runUntilIdle(); }
    Point moveTo(Point at, uint64_t flags = 0) {
        desktop.model->physicalMouseMove(at, flags);
        return desktop.model->pointerLocation();
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop;
    TemporaryFolder folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<PhysicalMouseFence> fence;
    std::vector<bool> published;
    int activity = 0;
};

TEST(PhysicalMouseFenceTest, KeepsThePhysicalPointerOffTheGuardedDisplay) {
    FenceBed bed;
    bed.fence->activate(2, std::nullopt);
    EXPECT_FALSE(bed.fence->isCurrentlyProtecting());  // the tap starts on the fence's queue
    bed.settle();
    EXPECT_TRUE(bed.fence->isCurrentlyProtecting());
    EXPECT_EQ(bed.published, (std::vector<bool>{false, true}));

    EXPECT_EQ(bed.moveTo({1000, 500}), (Point{1000, 500}));
    EXPECT_EQ(bed.activity, 1);
    EXPECT_EQ(bed.moveTo({1930, 500}), (Point{1918, 500}));
    EXPECT_TRUE(bed.desktop.model->mouseCursorAssociated());

    // Option lets the user in; the bypass lasts until the pointer leaves.
    EXPECT_EQ(bed.moveTo({2000, 300}, event_flag::option), (Point{2000, 300}));
    EXPECT_EQ(bed.moveTo({2100, 300}), (Point{2100, 300}));
    EXPECT_EQ(bed.moveTo({1000, 300}), (Point{1000, 300}));
    EXPECT_EQ(bed.moveTo({2000, 300}), (Point{1918, 300}));

    // The client's pointer on the virtual display, then a physical nudge:
    // the physical pointer reappears where the user left it, moved by it.
    bed.moveTo({1000, 300});
    SystemEvent synthetic{.type = SystemEventType::mouseMoved, .location = {2500, 400}};
    synthetic.fields.set(event_field::sourceUserData, InputInjector::orvaneEventSourceTag);
    bed.desktop.eventPoster->post(synthetic);
    EXPECT_EQ(bed.desktop.model->pointerLocation(), (Point{2500, 400}));
    EXPECT_TRUE(bed.fence->state().cursorOwnedByVirtualClient);
    EXPECT_EQ(bed.moveTo({2505, 397}), (Point{1005, 297}));

    // A physical left down on the virtual display goes to the physical side;
    // its up is not in the tap's mask and passes as it is.
    bed.desktop.model->warpPointer({2600, 300});
    bed.desktop.model->physicalMouseButton(0, true);
    EXPECT_EQ(bed.desktop.model->pointerLocation(), (Point{1918, 300}));
}

TEST(PhysicalMouseFenceTest, AGapOfMoreThanSixPointsKeepsOnePoint) {
    auto scene = inputTestScene();
    scene.displays[1].bounds.x = 1930;
    scene.windows[0].bounds.x = 1930;
    FenceBed bed(true, std::move(scene));
    bed.fence->activate(2, std::nullopt);
    bed.settle();
    EXPECT_EQ(bed.moveTo({1940, 500}), (Point{1919, 500}));
}

TEST(PhysicalMouseFenceTest, ATapDisabledByTheSystemIsEnabledAgain) {
    FenceBed bed;
    bed.fence->activate(2, std::nullopt);
    bed.settle();
    for (const auto notice : {SystemEventType::tapDisabledByTimeout, SystemEventType::tapDisabledByUserInput}) {
        bed.desktop.model->timeOutSessionTaps(notice);
        EXPECT_EQ(bed.moveTo({2000, 500}), (Point{1918, 500}));
        bed.moveTo({1000, 500});
    }
}

TEST(PhysicalMouseFenceTest, StartsAndStopsEndInTheLaterCallsState) {
    FenceBed bed;
    bed.fence->activate(2, std::nullopt);  // a start, not yet run
    bed.fence->setEnabled(false);          // the stop wins
    bed.settle();
    EXPECT_FALSE(bed.fence->state().isTapActive);
    EXPECT_EQ(bed.moveTo({2000, 500}), (Point{2000, 500}));

    bed.fence->setEnabled(true);
    bed.fence->deactivate();
    bed.fence->activate(2, std::nullopt);  // the last call starts again
    bed.settle();
    EXPECT_TRUE(bed.fence->isCurrentlyProtecting());
    bed.moveTo({1000, 500});
    EXPECT_EQ(bed.moveTo({2000, 500}), (Point{1918, 500}));

    bed.published.clear();
    bed.fence->setEnabled(false);
    EXPECT_FALSE(bed.fence->isCurrentlyProtecting());
    EXPECT_EQ(bed.published, (std::vector<bool>{false}));
    EXPECT_EQ(UserDefaults(bed.defaults->file()).boolValue(PhysicalMouseFence::enabledDefaultsKey), false);
    EXPECT_EQ(bed.moveTo({2000, 500}), (Point{2000, 500}));
}

TEST(PhysicalMouseFenceTest, WithoutTheSettingTrustOrABigEnoughDisplayNothingIsTapped) {
    {
        SCOPED_TRACE("the setting absent at first launch");
        FenceBed bed(std::nullopt);
        EXPECT_FALSE(bed.fence->isEnabled());
        bed.fence->activate(2, std::nullopt);
        bed.settle();
        EXPECT_FALSE(bed.fence->state().isTapActive);
    }
    {
        SCOPED_TRACE("no accessibility trust");
        FenceBed bed;
        bed.desktop.model->setAccessibilityTrusted(false);
        bed.fence->activate(2, std::nullopt);
        bed.settle();
        EXPECT_FALSE(bed.fence->isCurrentlyProtecting());
    }
    {
        SCOPED_TRACE("a display narrower than 100 points");
        FenceBed bed;
        bed.fence->activate(99, Rect{0, 0, 80, 600});
        bed.settle();
        EXPECT_EQ(bed.fence->state().virtualDisplayID, 0u);
        EXPECT_TRUE(bed.published.empty());
    }
}

TEST(PhysicalMouseFenceTest, DeactivateForgetsTheDisplayAndTheOwnership) {
    FenceBed bed;
    bed.moveTo({700, 700});
    bed.fence->activate(2, Rect{1920, 0, 1280, 800});
    bed.settle();
    EXPECT_EQ(bed.fence->state().lastPhysicalCursorPoint, (Point{700, 700}));
    bed.fence->noteSyntheticVirtualPointerActivity({2500, 400});
    EXPECT_TRUE(bed.fence->state().cursorOwnedByVirtualClient);
    bed.fence->deactivate();
    const auto state = bed.fence->state();
    EXPECT_EQ(state.virtualDisplayID, 0u);
    EXPECT_FALSE(state.cursorOwnedByVirtualClient);
    EXPECT_FALSE(state.isTapActive);
    EXPECT_EQ(bed.published.back(), false);
}

}  // namespace
}  // namespace orvane::testing
