// The fence on a real X server (Xorg with the dummy driver): X has moved
// the pointer before anyone hears of it, so the fence warps it back off the
// guarded monitor. The pointer is moved as a device other than the host's
// would move it, never through the host's own poster, and read with xdotool.

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/input/DesktopInputParts.h"
#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A 1920x1080 output and, to its right, a 2420x1668 virtual display of
// the host's. Xorg keeps the pointer on what some CRTC shows; the spare
// output that shows the virtual display lets the pointer onto it, and the
// fence keeps the desktop's own mouse off it.
class PhysicalMouseFenceX11Test : public XorgDesktopTest {
  protected:
    void SetUp() override {
        XorgDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto& service = *desktop_.virtualDisplays;
        auto descriptor = service.makeDescriptor();
        ASSERT_TRUE(descriptor);
        display_ = service.makeDisplay(*descriptor);
        ASSERT_TRUE(display_);
        ASSERT_TRUE(display_->applySettings({.hiDPI = 1, .modes = {{1210, 834, 60}}}));
        guardedID_ = display_->displayID();
        ASSERT_EQ(desktop_.windowServer->displayBounds(guardedID_), (Rect{1920, 0, 2420, 1668}));
        auto mouse = X11Connection::open(x_->display());
        ASSERT_TRUE(mouse) << mouse.error();
        mouse_ = *mouse;
        ASSERT_TRUE(defaults_->setBool(PhysicalMouseFence::enabledDefaultsKey, true));
        fence_ = PhysicalMouseFence::create(mouseFenceParts(runtime_, services_, defaults_));
    }

    void TearDown() override {
        if (fence_) fence_->deactivate();
    }

    // "x:1918 y:500 screen:0 window:…" from xdotool.
    std::string pointer() const { return x_->run("xdotool getmouselocation"); }
    bool pointerAt(int x, int y) const {
        return pointer().starts_with("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ");
    }
    // A move of a device that is not the host's: an XTest motion on a
    // connection of the test's own, untagged (xdotool would warp instead,
    // which no device reports).
    void move(int x, int y) const {
        auto* raw = mouse_->raw();
        xcb_test_fake_input(raw, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, mouse_->root(), static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        xcb_flush(raw);
    }

    std::shared_ptr<X11Connection> mouse_;
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(data_.path() / "defaults.json");
    std::shared_ptr<PhysicalMouseFence> fence_;
    std::shared_ptr<VirtualDisplay> display_;
    uint32_t guardedID_ = 0;
};

TEST_F(PhysicalMouseFenceX11Test, ThePointerIsWarpedBackUnlessAltIsHeld) {
    fence_->activate(guardedID_, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return fence_->isCurrentlyProtecting(); }, 5s));

    move(1000, 500);
    EXPECT_TRUE(waitUntil([&] { return pointerAt(1000, 500); }, 2s)) << pointer();
    // The output's right edge touches the monitor: the pointer stops 2 short.
    move(2500, 500);
    EXPECT_TRUE(waitUntil([&] { return pointerAt(1918, 500); }, 2s)) << pointer();

    x_->run("xdotool keydown alt");
    move(2500, 600);
    std::this_thread::sleep_for(300ms);  // time for a warp that must not come
    EXPECT_TRUE(pointerAt(2500, 600)) << pointer();
    x_->run("xdotool keyup alt");

    // Leaving the monitor ends the crossing; the next entry is sent back.
    move(1000, 600);
    ASSERT_TRUE(waitUntil([&] { return pointerAt(1000, 600); }, 2s)) << pointer();
    move(2600, 700);
    EXPECT_TRUE(waitUntil([&] { return pointerAt(1918, 700); }, 2s)) << pointer();

    fence_->deactivate();
    move(2600, 800);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(pointerAt(2600, 800)) << pointer();
}

}  // namespace
}  // namespace orvane::testing
