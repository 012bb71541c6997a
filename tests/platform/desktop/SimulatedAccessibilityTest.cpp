#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace simulated_accessibility_test {
namespace {

using namespace std::chrono_literals;
namespace ax = accessibility;

constexpr int32_t hostPid = 100, editorPid = 300, slowPid = 400, limitedPid = 500, bouncyPid = 600;

constexpr std::string_view accessibilityScene = R"json({
  "hostPid": 100,
  "frontmost": 300,
  "displays": [{"id": 1, "main": true, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
                "mode": {"pixelWidth": 2880, "pixelHeight": 1800}}],
  "apps": [
    {"pid": 100, "bundleID": "com.vardel.orvane.mac", "name": "Orvane"},
    {"pid": 300, "bundleID": "org.example.Editor", "name": "Editor",
     "accessibility": {"listsWindows": false},
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "attributes": {"AXTitle": "Editor"}},
       {"role": "AXMenuBarItem", "attributes": {"AXTitle": "File"}, "children": [
         {"role": "AXMenu", "children": [
           {"role": "AXMenuItem", "actions": ["AXPress"], "pressOpensWindowMs": 200,
            "attributes": {"AXTitle": "New Window", "AXEnabled": true, "AXMenuItemCmdChar": "N",
                           "AXMenuItemCmdModifiers": 0}},
           {"role": "AXMenuItem", "attributes": {"AXTitle": "", "AXEnabled": false}},
           {"role": "AXMenuItem", "actions": ["AXPress"], "attributes": {"AXTitle": "Open Recent"}, "children": [
             {"role": "AXMenu", "children": [{"role": "AXMenuItem", "attributes": {"AXTitle": "notes.txt"}}]}]}
         ]}]}]},
     "extrasMenuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "actions": ["AXPress"],
        "attributes": {"AXIdentifier": "com.apple.menuextra.clock", "AXSubrole": "AXMenuExtra"}}]},
     "focusPath": [
       {"role": "AXGroup", "attributes": {"AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 600, "height": 400}}},
       {"role": "AXTextField", "settable": ["AXValue"],
        "attributes": {"AXValue": "hi", "AXPosition": {"x": 120, "y": 120}, "AXSize": {"width": 200, "height": 24}}}
     ]},
    {"pid": 400, "bundleID": "org.example.Slow", "name": "Slow", "responseMs": 100},
    {"pid": 500, "bundleID": "org.example.Limited", "name": "Limited",
     "accessibility": {"maxSize": {"width": 1200, "height": 800}, "fullScreenExitSteps": 3}},
    {"pid": 600, "bundleID": "org.example.Bouncy", "name": "Bouncy", "accessibility": {"moveBackMs": 300}}
  ],
  "windows": [
    {"number": 31, "owner": 300, "title": "Draft", "bounds": {"x": 100, "y": 100, "width": 600, "height": 400}},
    {"number": 41, "owner": 400, "title": "Slow", "bounds": {"x": 0, "y": 0, "width": 300, "height": 300}},
    {"number": 52, "owner": 500, "title": "Save?", "subrole": "AXDialog", "actions": ["AXCancel"],
     "bounds": {"x": 0, "y": 0, "width": 300, "height": 200}},
    {"number": 51, "owner": 500, "title": "Limited", "fullScreen": true, "bounds": {"x": 0, "y": 0, "width": 800, "height": 600}},
    {"number": 61, "owner": 600, "title": "Bouncy", "bounds": {"x": 10, "y": 10, "width": 500, "height": 400}},
    {"number": 71, "owner": 100, "title": "Orvane", "bounds": {"x": 900, "y": 500, "width": 400, "height": 300}}
  ]
})json";

class SimulatedAccessibilityTest : public ::testing::Test {
  protected:
    Accessibility& axs() { return *desktop.services.accessibility; }
    AccessibilityElement app(int32_t pid) { return axs().applicationElement(pid); }
    AccessibilityElement element(const AccessibilityElement& of, std::string_view attribute) {
        auto value = axs().copyAttributeValue(of, attribute);
        EXPECT_TRUE(value.has_value()) << attribute;
        return value ? std::get<AccessibilityElement>(*value) : AccessibilityElement{};
    }
    std::vector<AccessibilityElement> children(const AccessibilityElement& of) {
        auto value = axs().copyAttributeValue(of, ax::childrenAttribute);
        return value ? std::get<std::vector<AccessibilityElement>>(*value) : std::vector<AccessibilityElement>{};
    }
    std::string title(const AccessibilityElement& of) {
        auto value = axs().copyAttributeValue(of, ax::titleAttribute);
        return value ? std::get<std::string>(*value) : "?";
    }
    // The window list the staging code builds: "AXWindows", else the main
    // and the focused window (without checking for duplicates).
    std::vector<AccessibilityElement> windowsOf(int32_t pid) {
        auto listed = axs().copyAttributeValue(app(pid), ax::windowsAttribute);
        if (listed && !std::get<std::vector<AccessibilityElement>>(*listed).empty()) {
            return std::get<std::vector<AccessibilityElement>>(*listed);
        }
        std::vector<AccessibilityElement> found;
        for (auto attribute : {ax::mainWindowAttribute, ax::focusedWindowAttribute}) {
            auto window = axs().copyAttributeValue(app(pid), attribute);
            if (window) found.push_back(std::get<AccessibilityElement>(*window));
        }
        return found;
    }
    Rect frame(uint32_t number) { return desktop.model->window(number)->bounds; }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, *loadDesktopScene(accessibilityScene));
};

TEST_F(SimulatedAccessibilityTest, WithoutAWindowListTheMainAndFocusedWindowAreReadTwice) {
    const auto windows = windowsOf(editorPid);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], windows[1]);
    EXPECT_EQ(axs().windowNumber(windows[0]), 31u);

    desktop.model->setAccessibilityWindowLookup(false);
    EXPECT_FALSE(axs().windowLookupAvailable());
    for (const auto& window : windows) EXPECT_FALSE(axs().windowNumber(window).has_value());
}

TEST_F(SimulatedAccessibilityTest, ASlowAppFailsWithinItsTimeOutAndTheCostIsCounted) {
    const auto slow = app(slowPid);
    axs().setMessagingTimeout(slow, 80ms);
    EXPECT_EQ(axs().copyAttributeValue(slow, ax::titleAttribute).error(), AccessibilityError::cannotComplete);
    EXPECT_EQ(axs().isAttributeSettable(slow, ax::frontmostAttribute).error(), AccessibilityError::cannotComplete);
    auto stats = desktop.accessibility->stats();
    EXPECT_EQ(stats.timedOut, 2u);
    EXPECT_DOUBLE_EQ(stats.costSeconds, 0.16);

    axs().setMessagingTimeout(slow, 350ms);
    EXPECT_EQ(title(slow), "Slow");
    EXPECT_DOUBLE_EQ(desktop.accessibility->stats().costSeconds, 0.26);

    // The system-wide time-out is every other element's default.
    axs().setMessagingTimeout(axs().systemWideElement(), 50ms);
    EXPECT_EQ(axs().copyAttributeValue({slowPid, 41}, ax::titleAttribute).error(), AccessibilityError::cannotComplete);
    EXPECT_EQ(title(slow), "Slow");  // its own time-out still holds
}

TEST_F(SimulatedAccessibilityTest, TheCountsAddUpOverEveryAppAndTheSystemWideTimeOutCanBeCleared) {
    axs().setMessagingTimeout(app(slowPid), 350ms);
    for (const auto& element : {app(editorPid), app(slowPid), AccessibilityElement{limitedPid, 51}, app(bouncyPid)}) {
        EXPECT_TRUE(axs().copyAttributeValue(element, ax::titleAttribute).has_value()) << element.pid;
    }
    auto stats = desktop.accessibility->stats();
    EXPECT_EQ(stats.calls, 4u);
    EXPECT_DOUBLE_EQ(stats.costSeconds, 0.1);

    axs().setMessagingTimeout(axs().systemWideElement(), 50ms);
    EXPECT_FALSE(axs().copyAttributeValue({slowPid, 41}, ax::titleAttribute).has_value());
    axs().setMessagingTimeout(axs().systemWideElement(), 0ms);
    EXPECT_TRUE(axs().copyAttributeValue({slowPid, 41}, ax::titleAttribute).has_value());
    stats = desktop.accessibility->stats();
    EXPECT_EQ(stats.calls, 6u);
    EXPECT_EQ(stats.timedOut, 1u);
    EXPECT_DOUBLE_EQ(stats.costSeconds, 0.25);
}

TEST_F(SimulatedAccessibilityTest, CallsToTheHostItselfCountOnlyOffTheMainQueue) {
    EXPECT_EQ(title(app(hostPid)), "Orvane");
    runtime.mainQueue()->sync([&] { EXPECT_EQ(title({hostPid, 71}), "Orvane"); });
    EXPECT_EQ(desktop.accessibility->stats().ownProcessOffMainQueue, 1u);
}

TEST_F(SimulatedAccessibilityTest, MenusExtrasAndTheFocusedChainReadAsTheSceneSays) {
    const auto menuBar = element(app(editorPid), ax::menuBarAttribute);
    const auto items = children(menuBar);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(title(items[1]), "File");
    const auto menu = children(items[1]).at(0);
    const auto entries = children(menu);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(entries[0], "AXMenuItemCmdChar")), "N");
    EXPECT_EQ(std::get<int64_t>(*axs().copyAttributeValue(entries[0], "AXMenuItemCmdModifiers")), 0);
    EXPECT_EQ(title(entries[1]), "");                                           // a separator
    EXPECT_EQ(title(children(children(entries[2]).at(0)).at(0)), "notes.txt");  // a submenu
    EXPECT_EQ(element(entries[0], ax::parentAttribute), menu);
    EXPECT_EQ(*axs().actionNames(entries[0]), std::vector<std::string>{"AXPress"});

    const auto extras = children(element(app(editorPid), ax::extrasMenuBarAttribute));
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(extras[0], "AXIdentifier")), "com.apple.menuextra.clock");

    // The focused field, its parents up to the window and the app, from the
    // app and from the system-wide element, and by hit test.
    const auto field = element(axs().systemWideElement(), ax::focusedElementAttribute);
    EXPECT_EQ(element(app(editorPid), ax::focusedElementAttribute), field);
    EXPECT_EQ(element(axs().systemWideElement(), ax::focusedApplicationAttribute), app(editorPid));
    const auto group = element(field, ax::parentAttribute);
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(group, ax::roleAttribute)), "AXGroup");
    EXPECT_EQ(element(group, ax::parentAttribute), (AccessibilityElement{editorPid, 31}));
    EXPECT_EQ(*axs().elementAtPosition(axs().systemWideElement(), {130, 130}), field);
    EXPECT_EQ(*axs().elementAtPosition(axs().systemWideElement(), {600, 450}), group);
    EXPECT_EQ(axs().elementAtPosition(app(slowPid), {1400, 880}).error(), AccessibilityError::noValue);

    EXPECT_EQ(*axs().isAttributeSettable(field, ax::valueAttribute), true);
    EXPECT_TRUE(axs().setAttributeValue(field, ax::valueAttribute, std::string("hello")).has_value());
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(field, ax::valueAttribute)), "hello");
    EXPECT_EQ(axs().setAttributeValue(group, ax::valueAttribute, std::string("x")).error(),
              AccessibilityError::attributeUnsupported);
}

TEST_F(SimulatedAccessibilityTest, WindowButtonsPressAsTheAppDoes) {
    const AccessibilityElement window{limitedPid, 51};
    const auto close = element(window, ax::closeButtonAttribute);
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(close, ax::subroleAttribute)), "AXCloseButton");
    EXPECT_EQ(children(window).size(), 3u);
    EXPECT_TRUE(axs().performAction(element(window, ax::minimizeButtonAttribute), ax::pressAction).has_value());
    EXPECT_TRUE(desktop.model->window(51)->isMinimised);
    EXPECT_TRUE(axs().performAction(close, ax::pressAction).has_value());
    EXPECT_FALSE(desktop.model->window(51).has_value());

    // A dialog without a close action is dismissed with its cancel action.
    const AccessibilityElement dialog{limitedPid, 52};
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(dialog, ax::subroleAttribute)), "AXDialog");
    EXPECT_EQ(*axs().actionNames(dialog), (std::vector<std::string>{"AXRaise", "AXCancel"}));
    EXPECT_EQ(axs().performAction(dialog, "AXClose").error(), AccessibilityError::actionUnsupported);
    EXPECT_TRUE(axs().performAction(dialog, "AXCancel").has_value());
    EXPECT_FALSE(desktop.model->window(52).has_value());
    EXPECT_EQ(axs().copyAttributeValue(close, ax::roleAttribute).error(), AccessibilityError::invalidElement);
}

TEST_F(SimulatedAccessibilityTest, TrustIsAskedForAndEveryCallFailsWithoutIt) {
    desktop.model->setAccessibilityTrusted(false);
    EXPECT_EQ(axs().copyAttributeValue(app(editorPid), ax::titleAttribute).error(), AccessibilityError::apiDisabled);
    EXPECT_FALSE(axs().requestTrust());
    EXPECT_FALSE(axs().isProcessTrusted());  // the scene's user says no
    desktop.model->setPrompts({.accessibilityGranted = true});
    EXPECT_FALSE(axs().requestTrust());  // the answer counts from the next check on
    EXPECT_TRUE(axs().isProcessTrusted());
    EXPECT_EQ(desktop.accessibility->stats().trustPrompts, 2u);
}

// ---- behaviours on virtual time ------------------------------------------------------------------

TEST_F(SimulatedAccessibilityTest, AMaximumSizeAppEndsAFourWriteFrameAtItsLimit) {
    const AccessibilityElement window{limitedPid, 51};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(axs().setAttributeValue(window, ax::sizeAttribute, Size{3000, 2000}).has_value());
        ASSERT_TRUE(axs().setAttributeValue(window, ax::positionAttribute, Point{20, 30}).has_value());
    }
    runtime.runUntilIdle();
    EXPECT_EQ(frame(51), (Rect{20, 30, 1200, 800}));

    // Leaving full screen takes 3 × 80 ms.
    ASSERT_TRUE(axs().setAttributeValue(window, ax::fullScreenAttribute, false).has_value());
    runtime.advance(239ms);
    EXPECT_TRUE(desktop.model->window(51)->isFullScreen);
    runtime.advance(1ms);
    EXPECT_FALSE(desktop.model->window(51)->isFullScreen);
}

TEST_F(SimulatedAccessibilityTest, AMoveBackAppUndoesAPlacement300msLater) {
    const AccessibilityElement window{bouncyPid, 61};
    ASSERT_TRUE(axs().setAttributeValue(window, ax::sizeAttribute, Size{800, 600}).has_value());
    ASSERT_TRUE(axs().setAttributeValue(window, ax::positionAttribute, Point{1500, 0}).has_value());
    EXPECT_EQ(frame(61), (Rect{1500, 0, 800, 600}));
    runtime.advance(299ms);
    EXPECT_EQ(frame(61), (Rect{1500, 0, 800, 600}));
    runtime.advance(1ms);
    EXPECT_EQ(frame(61), (Rect{10, 10, 500, 400}));
}

TEST_F(SimulatedAccessibilityTest, NewWindowOpensAWindow200msAfterThePress) {
    const auto file = children(element(app(editorPid), ax::menuBarAttribute)).at(1);
    const auto entries = children(children(file).at(0));
    ASSERT_TRUE(axs().performAction(entries[0], ax::pressAction).has_value());
    EXPECT_EQ(axs().performAction(entries[1], ax::pressAction).error(), AccessibilityError::actionUnsupported);
    runtime.advance(199ms);
    EXPECT_EQ(desktop.model->windowNumbers(editorPid).size(), 1u);
    runtime.advance(1ms);
    ASSERT_EQ(desktop.model->windowNumbers(editorPid).size(), 2u);
    EXPECT_EQ(desktop.model->windows().front().ownerPid, editorPid);  // in front
}

TEST_F(SimulatedAccessibilityTest, KeysActOnTheFrontmostAppsFrontWindowAndField) {
    auto key = [&](uint16_t code, uint64_t flags) {
        desktop.eventPoster->post({.type = SystemEventType::keyDown, .flags = flags, .keyCode = code});
        desktop.eventPoster->post({.type = SystemEventType::keyUp, .flags = flags, .keyCode = code});
    };
    desktop.eventPoster->post({.type = SystemEventType::keyDown, .text = u" there"});
    const auto field = element(app(editorPid), ax::focusedElementAttribute);
    EXPECT_EQ(std::get<std::string>(*axs().copyAttributeValue(field, ax::valueAttribute)), "hi there");
    key(46, event_flag::command);  // Cmd-M
    EXPECT_TRUE(desktop.model->window(31)->isMinimised);
    desktop.model->setWindowMinimised(31, false);
    key(13, 0);  // W alone does nothing
    EXPECT_TRUE(desktop.model->window(31).has_value());
    key(13, event_flag::command);  // Cmd-W
    EXPECT_FALSE(desktop.model->window(31).has_value());
}

}  // namespace
}  // namespace simulated_accessibility_test
}  // namespace orvane
