#include "host/seat/IsolatedSeatSurfaceWindow.h"

#include <gtest/gtest.h>

#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/seat/support/FakeGuestMachine.h"

namespace orvane {
namespace {

using testing::FixedScreenList;

TEST(IsolatedSeatSurfaceWindowTest, HiddenFrameFitsTheMainScreen) {
    struct Case {
        const char* name;
        Size pixels;
        std::vector<ScreenDescription> screens;
        Rect expected;
    };
    const auto retina = FixedScreenList::single(1512, 982, 2)->list;
    const auto fullHD = FixedScreenList::single(1920, 1080, 1)->list;
    const Case cases[] = {
        {"natural size at scale 2", {2420, 1668}, retina, {0, 0, 1210, 834}},
        {"shrunk by the smaller factor", {5120, 2880}, fullHD, {0, 0, 1920, 1080}},
        {"no screen: scale 2 on 1920 x 1080", {2000, 1000}, {}, {0, 0, 1000, 500}},
        {"never below 320 x 240", {200, 100}, fullHD, {0, 0, 320, 240}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(IsolatedSeatSurfaceWindow::hiddenFrame(test.pixels, test.screens), test.expected);
    }
}

class SurfaceWindowTest : public ::testing::Test {
  protected:
    SurfaceWindowTest() {
        runtime.mainQueue()->async([this] {
            window = std::make_unique<IsolatedSeatSurfaceWindow>(
                IsolatedSeatSurfaceWindow::Parts{.appWindows = desktop.appWindows, .screens = screens},
                Size{2420, 1668}, 2);
            window->onPreviewVisibilityChanged = [this](bool visible) {
                calls.push_back(visible ? "visible" : "hidden");
            };
            window->onCaptureGeometryChanged = [this] { calls.push_back("geometry"); };
        });
        runtime.runUntilIdle();
    }
    template <class F>
    void onMain(F work) {
        runtime.mainQueue()->async(work);
        runtime.runUntilIdle();
    }
    SimulatedAppWindow& appWindow() { return static_cast<SimulatedAppWindow&>(window->window()); }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::shared_ptr<FixedScreenList> screens = FixedScreenList::single(1512, 982, 2);
    std::unique_ptr<IsolatedSeatSurfaceWindow> window;
    std::vector<std::string> calls;
};

TEST_F(SurfaceWindowTest, StartsAsAHiddenSurfaceListedUnderTheHostsPid) {
    EXPECT_FALSE(window->isPreviewVisible());
    EXPECT_EQ(appWindow().frame(), (Rect{0, 0, 1210, 834}));
    EXPECT_EQ(appWindow().styleMask(), AppWindow::borderless);
    EXPECT_EQ(appWindow().level(), AppWindow::desktopIconLevel - 1);
    EXPECT_EQ(appWindow().collectionBehavior(), 81u);
    EXPECT_TRUE(appWindow().ignoresMouseEvents());
    EXPECT_FALSE(appWindow().hasShadow());
    EXPECT_EQ(window->vmView().frame, (Rect{0, 0, 1210, 834}));

    const auto listed = desktop.windowServer->window(window->captureWindowID());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->ownerPid, desktop.model->hostPid());
    EXPECT_EQ(listed->layer, AppWindow::desktopIconLevel - 1);
    EXPECT_EQ(listed->bounds->size(), (Size{1210, 834}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(SurfaceWindowTest, PreviewCropsBelowTheTitleBarAndCloseReturnsToHidden) {
    onMain([this] {
        window->updateGuestGeometry(2560, 1600, 2);
        calls.clear();
        window->setPreviewVisible(true);
        window->setPreviewVisible(true);  // only brings it front again
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"visible", "geometry"}));
    EXPECT_EQ(desktop.appWindows->activations(), 2);
    EXPECT_EQ(appWindow().frame().size(), (Size{1280, 828}));
    EXPECT_EQ(appWindow().styleMask(), 15u);
    EXPECT_EQ(appWindow().collectionBehavior(), 36u);
    EXPECT_EQ(appWindow().title(), IsolatedSeatSurfaceWindow::previewTitle);
    EXPECT_TRUE(appWindow().isKey());
    EXPECT_TRUE(window->canBecomeKey());
    EXPECT_EQ(window->captureContentSourceRect(), (Rect{0, 28, 1280, 800}));

    calls.clear();
    onMain([this] { appWindow().userResizeContent({400, 80}); });
    EXPECT_EQ(calls, (std::vector<std::string>{"geometry"}));
    EXPECT_EQ(window->captureContentSourceRect(), std::nullopt);  // content under 100 points

    calls.clear();
    onMain([this] { appWindow().userClose(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"hidden", "geometry"}));
    EXPECT_FALSE(window->isPreviewVisible());
    EXPECT_TRUE(appWindow().isVisible());  // refused: the surface stays
    EXPECT_EQ(appWindow().frame(), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(window->captureContentSourceRect(), std::nullopt);
}

TEST_F(SurfaceWindowTest, GuestGeometryHasAFloor) {
    onMain([this] { window->updateGuestGeometry(320, 200, 0.5); });
    EXPECT_EQ(window->guestPixelSize(), (Size{640, 480}));
    EXPECT_EQ(window->guestScaleFactor(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"geometry"}));
}

}  // namespace
}  // namespace orvane
