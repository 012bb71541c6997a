// The pointer and cursor of a real X server: xterm's I-beam through XFixes.

#include "platform/x11/X11CursorSource.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class X11CursorSourceTest : public testing::X11DesktopTest {};

// The box of the cursor's visible pixels: width and height.
std::pair<uint32_t, uint32_t> inkSize(const RgbaImage& image) {
    uint32_t left = image.width, right = 0, top = image.height, bottom = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            if (image.pixels[4 * (size_t{y} * image.width + x) + 3] == 0) continue;
            left = std::min(left, x), right = std::max(right, x + 1);
            top = std::min(top, y), bottom = std::max(bottom, y + 1);
        }
    }
    return {right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

TEST_F(X11CursorSourceTest, OverXtermTheCursorIsItsIBeamWithItsHotSpot) {
    auto xterm = x_->spawn({"xterm", "-geometry", "80x24+100+100"});
    ASSERT_TRUE(testing::waitUntil([&] { return desktop_.windowServer->windowList({})->size() == 1; }));
    const auto bounds = *desktop_.windowServer->windowList({})->front().bounds;
    const Point inside{std::floor(bounds.centre().x), std::floor(bounds.centre().y)};
    desktop_.eventPoster->post(SystemEvent{.type = SystemEventType::mouseMoved, .location = inside});
    EXPECT_EQ(desktop_.cursor->pointerLocation(), inside);

    std::optional<SystemCursor> cursor;
    ASSERT_TRUE(testing::waitUntil([&] {
        cursor = desktop_.cursor->currentSystemCursor();
        if (!cursor) return false;
        const auto [width, height] = inkSize(cursor->image->representations().front());
        return width > 0 && width * 3 < height * 2;  // an I-beam: tall and narrow
    })) << "no I-beam over xterm: "
        << (cursor ? inkSize(cursor->image->representations().front()).first : 0) << "x"
        << (cursor ? inkSize(cursor->image->representations().front()).second : 0);
    const auto& image = cursor->image->representations().front();
    EXPECT_LT(cursor->hotSpot.x, image.width);
    EXPECT_LT(cursor->hotSpot.y, image.height);
    EXPECT_GT(cursor->hotSpot.y, 0);
    // The same cursor again is the same image object.
    EXPECT_EQ(desktop_.cursor->currentSystemCursor()->image, cursor->image);

    // Off the window the cursor changes.
    desktop_.eventPoster->post(SystemEvent{.type = SystemEventType::mouseMoved, .location = {1800, 1000}});
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto now = desktop_.cursor->currentSystemCursor();
        return now && now->image != cursor->image;
    }));
    EXPECT_EQ(desktop_.cursor->arrowCursor(), builtInCursor(CursorShape::arrow));
}

}  // namespace
}  // namespace orvane
