// Accessibility from the window layer on a real X server: writes land as
// xwininfo reads them, raise, minimise, full screen, close, settable sizes.

#include "platform/x11/X11Accessibility.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace accessibility;

class X11AccessibilityTest : public testing::X11DesktopTest {
  protected:
    AccessibilityElement elementOf(uint32_t window) {
        const auto entry = desktop_.windowServer->window(window);
        return {entry ? entry->ownerPid.value_or(0) : 0, window};
    }

    template <class T>
    std::optional<T> read(const AccessibilityElement& element, std::string_view attribute) {
        auto value = desktop_.accessibility->copyAttributeValue(element, attribute);
        if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
        return std::get<T>(*value);
    }

    int xwininfoField(uint32_t window, const std::string& name) {
        const auto info = x_->run("xwininfo -id " + std::to_string(window));
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
    }
};

TEST_F(X11AccessibilityTest, WritesLandAsXwininfoReadsThem) {
    const uint32_t stripes = startClient();
    ASSERT_NE(stripes, 0u);
    const auto window = elementOf(stripes);
    auto& ax = *desktop_.accessibility;
    EXPECT_TRUE(ax.isProcessTrusted());
    EXPECT_EQ(read<std::string>(window, roleAttribute), "AXWindow");
    EXPECT_EQ(read<std::string>(window, subroleAttribute), "AXStandardWindow");
    EXPECT_EQ(read<std::string>(window, titleAttribute), "Orvane stripes");
    EXPECT_EQ(ax.windowNumber(window), stripes);
    EXPECT_EQ(ax.isAttributeSettable(window, sizeAttribute), true);

    // xwininfo reads the client area, inside the window manager's frame.
    const auto facts = X11WindowFactsReader(desktop_.connection).read(stripes);
    const int left = static_cast<int>(facts->clientRootPixels.x - facts->frameRootPixels.x);
    const int top = static_cast<int>(facts->clientRootPixels.y - facts->frameRootPixels.y);
    ASSERT_TRUE(ax.setAttributeValue(window, positionAttribute, Point{300, 250}));
    EXPECT_TRUE(testing::waitUntil([&] { return xwininfoField(stripes, "Absolute upper-left X:") == 300 + left; }));
    EXPECT_EQ(xwininfoField(stripes, "Absolute upper-left Y:"), 250 + top);
    EXPECT_TRUE(testing::waitUntil([&] { return read<Point>(window, positionAttribute) == Point{300, 250}; }));

    const auto frame = *read<Size>(window, sizeAttribute);
    ASSERT_TRUE(ax.setAttributeValue(window, sizeAttribute, Size{frame.width + 100, frame.height + 50}));
    EXPECT_TRUE(testing::waitUntil([&] { return xwininfoField(stripes, "Width:") == 500; }));
    EXPECT_EQ(xwininfoField(stripes, "Height:"), 350);
    EXPECT_EQ(ax.setAttributeValue(window, sizeAttribute, Point{1, 2}).error(), AccessibilityError::illegalArgument);
    EXPECT_EQ(read<std::string>(window, valueAttribute), std::nullopt);
    EXPECT_EQ(ax.copyAttributeValue(window, valueAttribute).error(), AccessibilityError::attributeUnsupported);
    EXPECT_EQ(ax.copyAttributeValue(window, menuBarAttribute).error(), AccessibilityError::attributeUnsupported);
}

TEST_F(X11AccessibilityTest, RaiseMinimiseAndFullScreen) {
    const uint32_t stripes = startClient();
    ASSERT_NE(stripes, 0u);
    auto xterm = x_->spawn({"xterm", "-geometry", "80x24+600+400"});
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto list = desktop_.windowServer->windowList({});
        return list && list->size() == 2 && list->front().number != stripes;
    }));
    auto& ax = *desktop_.accessibility;
    const auto window = elementOf(stripes);
    const auto app = ax.applicationElement(window.pid);
    EXPECT_EQ(read<std::vector<AccessibilityElement>>(app, windowsAttribute),
              (std::vector<AccessibilityElement>{window}));
    // openbox stacks the new xterm before it makes it the active window.
    EXPECT_TRUE(testing::waitUntil([&] { return read<bool>(app, frontmostAttribute) == false; }));

    ASSERT_TRUE(ax.performAction(window, raiseAction));
    EXPECT_TRUE(testing::waitUntil([&] { return desktop_.windowServer->windowList({})->front().number == stripes; }));
    EXPECT_TRUE(testing::waitUntil([&] { return read<bool>(window, mainAttribute) == true; }));
    EXPECT_NE(x_->run("xprop -root _NET_ACTIVE_WINDOW").find(fmt::format("{:#x}", stripes)), std::string::npos);
    EXPECT_EQ(read<AccessibilityElement>(ax.systemWideElement(), focusedApplicationAttribute), app);
    EXPECT_EQ(read<bool>(app, frontmostAttribute), true);

    ASSERT_TRUE(ax.setAttributeValue(window, minimizedAttribute, true));
    EXPECT_TRUE(testing::waitUntil([&] { return read<bool>(window, minimizedAttribute) == true; }));
    EXPECT_FALSE(desktop_.windowServer->window(stripes)->isOnScreen);
    ASSERT_TRUE(ax.setAttributeValue(window, minimizedAttribute, false));
    EXPECT_TRUE(testing::waitUntil([&] { return read<bool>(window, minimizedAttribute) == false; }));

    ASSERT_TRUE(ax.setAttributeValue(window, fullScreenAttribute, true));
    EXPECT_TRUE(testing::waitUntil([&] { return read<Size>(window, sizeAttribute) == Size{1920, 1080}; }));
    EXPECT_EQ(read<bool>(window, fullScreenAttribute), true);
    ASSERT_TRUE(ax.setAttributeValue(window, fullScreenAttribute, false));
    EXPECT_TRUE(testing::waitUntil([&] { return read<bool>(window, fullScreenAttribute) == false; }));

    // The window manager gives the frame back after it clears the state.
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto at = ax.elementAtPosition(ax.systemWideElement(), {310, 300});
        return at && *at == window;
    }));
}

TEST_F(X11AccessibilityTest, XtermsCloseButtonEndsXterm) {
    auto xterm = x_->spawn({"xterm", "-geometry", "80x24+100+100"});
    ASSERT_TRUE(testing::waitUntil([&] { return desktop_.windowServer->windowList({})->size() == 1; }));
    const auto entry = desktop_.windowServer->windowList({})->front();
    const AccessibilityElement window{*entry.ownerPid, *entry.number};
    auto& ax = *desktop_.accessibility;
    const auto button = read<AccessibilityElement>(window, closeButtonAttribute);
    ASSERT_TRUE(button);
    EXPECT_EQ(read<std::string>(*button, roleAttribute), "AXButton");
    EXPECT_EQ(ax.actionNames(*button), (std::vector<std::string>{"AXPress"}));
    ASSERT_TRUE(ax.performAction(*button, pressAction));
    EXPECT_TRUE(testing::XvfbSession::waitForExit(*xterm, 5s));
    EXPECT_TRUE(testing::waitUntil([&] { return !ax.copyAttributeValue(window, roleAttribute); }));
    EXPECT_EQ(ax.copyAttributeValue(window, roleAttribute).error(), AccessibilityError::invalidElement);
}

TEST_F(X11AccessibilityTest, FixedSizeHintsMakeTheSizeUnsettable) {
    const uint32_t stripes = startClient(200, 150, 400, 300, {"Fixed", "--fixed"});
    ASSERT_NE(stripes, 0u);
    const auto window = elementOf(stripes);
    EXPECT_EQ(desktop_.accessibility->isAttributeSettable(window, sizeAttribute), false);
    EXPECT_EQ(desktop_.accessibility->isAttributeSettable(window, positionAttribute), true);
    EXPECT_EQ(desktop_.accessibility->setAttributeValue(window, sizeAttribute, Size{100, 100}).error(),
              AccessibilityError::attributeUnsupported);
}

}  // namespace
}  // namespace orvane
