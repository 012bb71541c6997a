#include "platform/desktop/DesktopModel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace desktop_model_test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t hostPid = 100, safariPid = 201, terminalPid = 202, extraPid = 203;

DesktopScene testScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true},
        {.displayID = 2, .bounds = {1440, 0, 1920, 1080}, .mode = {1920, 1080, 1920, 1080, 60}}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = safariPid, .bundleID = "com.apple.Safari", .name = "Safari"},
                  {.pid = terminalPid, .bundleID = "com.apple.Terminal", .name = "Terminal"},
                  {.pid = extraPid, .bundleID = "com.example.extra", .activationPolicy = ActivationPolicy::accessory}};
    scene.windows = {{.number = 9, .ownerPid = extraPid, .layer = 25, .bounds = {1300, 0, 100, 24}},
                     {.number = 11, .ownerPid = safariPid, .bounds = {10, 10, 800, 600}, .title = "Start"},
                     {.number = 21, .ownerPid = terminalPid, .bounds = {100, 100, 600, 400}, .title = "zsh"},
                     {.number = 12, .ownerPid = safariPid, .bounds = {50, 50, 700, 500}, .title = "Docs"},
                     {.number = 5, .ownerPid = safariPid, .layer = -1000, .bounds = {0, 0, 1440, 900}}};
    return scene;
}

std::vector<uint32_t> numbers(const std::vector<SceneWindow>& windows) {
    std::vector<uint32_t> result;
    for (const auto& window : windows) result.push_back(window.number);
    return result;
}

class DesktopModelTest : public ::testing::Test {
  protected:
    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, testScene());
    DesktopModel& model = *desktop.model;
};

TEST_F(DesktopModelTest, WindowsOpenInFrontOfTheirLayerMoveAndClose) {
    const uint32_t opened = model.openWindow({.ownerPid = terminalPid, .bounds = {0, 0, 300, 200}, .title = "new"});
    EXPECT_EQ(opened, 22u);  // one past the highest number
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 22, 11, 21, 12, 5}));

    model.moveWindow(21, {40, 50, 640, 480});
    EXPECT_EQ(desktop.windowServer->window(21)->bounds, (Rect{40, 50, 640, 480}));

    model.closeWindow(21);
    EXPECT_FALSE(desktop.windowServer->window(21).has_value());
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 22, 11, 12, 5}));
}

TEST_F(DesktopModelTest, WindowListShowsOnScreenWindowsFrontToBackAndNamesOnlyWithScreenRecording) {
    model.setWindowMinimised(12, true);
    auto list = desktop.windowServer->windowList({});
    ASSERT_TRUE(list.has_value());
    std::vector<uint32_t> listed;
    for (const auto& entry : *list) listed.push_back(*entry.number);
    EXPECT_EQ(listed, (std::vector<uint32_t>{9, 11, 21}));  // minimised and desktop element left out
    EXPECT_EQ((*list)[1].name, "Start");
    EXPECT_EQ((*list)[1].ownerName, "Safari");

    auto everything = desktop.windowServer->windowList({.onScreenOnly = false, .excludeDesktopElements = false});
    EXPECT_EQ(everything->size(), 5u);

    model.setScreenRecordingAllowed(false);
    EXPECT_FALSE(desktop.windowServer->window(11)->name.has_value());
}

TEST_F(DesktopModelTest, AnAppThatEndsLosesItsWindows) {
    model.terminateApp(safariPid);
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 21}));
    auto app = desktop.workspace->runningApplication(safariPid);
    ASSERT_TRUE(app.has_value());
    EXPECT_TRUE(app->isTerminated);
    EXPECT_FALSE(model.activateApp(safariPid, true));
}

TEST_F(DesktopModelTest, ActivationOnTheMainQueueRaisesTheAppsWindowsInTheirOwnOrder) {
    bool activated = false;
    runtime.mainQueue()->async([&] { activated = desktop.workspace->activate(safariPid, {.allWindows = true}); });
    runtime.runUntilIdle();
    EXPECT_TRUE(activated);
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 11, 12, 21, 5}));
    EXPECT_EQ(model.events(), (std::vector<DesktopEvent>{{DesktopEvent::Kind::activate, safariPid, 0}}));

    runtime.mainQueue()->async([&] { desktop.workspace->activate(terminalPid, {}); });
    runtime.runUntilIdle();
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 21, 11, 12, 5}));
}

TEST_F(DesktopModelTest, WorkspaceDescribesAppsAndItsOwnProcess) {
    EXPECT_EQ(desktop.workspace->ownPid(), hostPid);
    auto extra = desktop.workspace->runningApplication(extraPid);
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->activationPolicy, ActivationPolicy::accessory);
    EXPECT_FALSE(extra->localizedName.has_value());  // an app without a name has none
    EXPECT_EQ(desktop.workspace->runningApplications("com.apple.Terminal").size(), 1u);
    EXPECT_FALSE(desktop.workspace->runningApplication(999).has_value());
}

TEST_F(DesktopModelTest, DisplaysReportModesBoundsAndMirrorSets) {
    auto& server = *desktop.windowServer;
    EXPECT_EQ(server.onlineDisplays(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(server.mainDisplayID(), 1u);
    EXPECT_EQ(server.mirrorSetPrimary(2), 2u);
    EXPECT_EQ(server.mirrorSetPrimary(77), 0u);
    model.setMirror(2, 1);
    EXPECT_EQ(server.mirrorSetPrimary(2), 1u);

    model.setDisplayMode(2, {1080, 1920, 1080, 1920, 120});
    EXPECT_EQ(server.displayBounds(2), (Rect{1440, 0, 1080, 1920}));
    EXPECT_EQ(server.currentMode(2)->refreshRateHz, 120);
    model.setDisplayOnline(2, false);
    EXPECT_EQ(server.onlineDisplays(), (std::vector<uint32_t>{1}));
}

class AccessibilityTest : public DesktopModelTest {
  protected:
    AccessibilityElement windowElement(int32_t pid, uint32_t number) {
        auto windows = desktop.accessibility->copyAttributeValue(desktop.accessibility->applicationElement(pid),
                                                                 accessibility::windowsAttribute);
        for (const auto& element : std::get<std::vector<AccessibilityElement>>(*windows)) {
            if (desktop.accessibility->windowNumber(element) == number) return element;
        }
        ADD_FAILURE() << "no element for window " << number;
        return {};
    }
    Accessibility& ax = *desktop.accessibility;
};

TEST_F(AccessibilityTest, AppListsItsWindowsFrontToBackAndReadsTheirFrames) {
    auto windows = ax.copyAttributeValue(ax.applicationElement(safariPid), accessibility::windowsAttribute);
    ASSERT_TRUE(windows.has_value());
    const auto& elements = std::get<std::vector<AccessibilityElement>>(*windows);
    ASSERT_EQ(elements.size(), 2u);  // the desktop element is not a window of the app
    EXPECT_EQ(ax.windowNumber(elements[0]), 11u);
    EXPECT_EQ(std::get<Point>(*ax.copyAttributeValue(elements[1], accessibility::positionAttribute)), (Point{50, 50}));
    EXPECT_EQ(std::get<Size>(*ax.copyAttributeValue(elements[1], accessibility::sizeAttribute)), (Size{700, 500}));
    EXPECT_EQ(std::get<std::string>(*ax.copyAttributeValue(elements[1], accessibility::titleAttribute)), "Docs");
}

TEST_F(AccessibilityTest, WritesLandAtOnceLateOrNever) {
    const auto element = windowElement(terminalPid, 21);
    ASSERT_TRUE(ax.setAttributeValue(element, accessibility::sizeAttribute, Size{500, 300}).has_value());
    EXPECT_EQ(model.window(21)->bounds, (Rect{100, 100, 500, 300}));

    model.setAccessibilityBehaviour(terminalPid, {.applyDelay = 80ms});
    ASSERT_TRUE(ax.setAttributeValue(element, accessibility::positionAttribute, Point{8, 32}).has_value());
    runtime.advance(79ms);
    EXPECT_EQ(model.window(21)->bounds.origin(), (Point{100, 100}));
    runtime.advance(1ms);
    EXPECT_EQ(model.window(21)->bounds.origin(), (Point{8, 32}));

    model.setAccessibilityBehaviour(terminalPid, {.appliesChanges = false});
    ASSERT_TRUE(ax.setAttributeValue(element, accessibility::positionAttribute, Point{0, 0}).has_value());
    runtime.advance(10s);
    EXPECT_EQ(model.window(21)->bounds.origin(), (Point{8, 32}));
}

TEST_F(AccessibilityTest, RaiseAndMainAreRecordedAndBadValuesRefused) {
    const auto element = windowElement(safariPid, 12);
    ASSERT_TRUE(ax.performAction(element, accessibility::raiseAction).has_value());
    ASSERT_TRUE(ax.setAttributeValue(element, accessibility::mainAttribute, true).has_value());
    EXPECT_EQ(numbers(model.windows()), (std::vector<uint32_t>{9, 12, 11, 21, 5}));
    EXPECT_EQ(model.events(), (std::vector<DesktopEvent>{{DesktopEvent::Kind::raise, safariPid, 12},
                                                         {DesktopEvent::Kind::setMain, safariPid, 12}}));
    EXPECT_EQ(ax.setAttributeValue(element, accessibility::sizeAttribute, Point{1, 2}).error(),
              AccessibilityError::illegalArgument);
    EXPECT_EQ(ax.setAttributeValue(element, accessibility::sizeAttribute, Size{-1, 2}).error(),
              AccessibilityError::illegalArgument);
    EXPECT_EQ(ax.performAction(element, "AXPress").error(), AccessibilityError::actionUnsupported);
    model.closeWindow(12);
    EXPECT_EQ(ax.performAction(element, accessibility::raiseAction).error(), AccessibilityError::invalidElement);
}

TEST_F(AccessibilityTest, WithoutTrustNothingIsReadOrWrittenAndTheLookupMayBeWithheld) {
    const auto element = windowElement(safariPid, 11);
    model.setAccessibilityWindowLookup(false);
    EXPECT_FALSE(ax.windowLookupAvailable());
    EXPECT_FALSE(ax.windowNumber(element).has_value());
    EXPECT_TRUE(ax.copyAttributeValue(element, accessibility::titleAttribute).has_value());

    model.setAccessibilityTrusted(false);
    EXPECT_FALSE(ax.isProcessTrusted());
    EXPECT_EQ(ax.copyAttributeValue(ax.applicationElement(safariPid), accessibility::windowsAttribute).error(),
              AccessibilityError::apiDisabled);
    EXPECT_EQ(ax.setAttributeValue(element, accessibility::positionAttribute, Point{0, 0}).error(),
              AccessibilityError::apiDisabled);
    EXPECT_EQ(model.window(11)->bounds, (Rect{10, 10, 800, 600}));
}

}  // namespace
}  // namespace desktop_model_test
}  // namespace orvane
