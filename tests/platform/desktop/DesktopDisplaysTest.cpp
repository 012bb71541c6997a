#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace desktop_displays_test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t hostPid = 100, dockPid = 300;

DesktopScene displayScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {
        {.displayID = 1,
         .name = "Built-in",
         .bounds = {0, 0, 1440, 900},
         .mode = {1440, 900, 2880, 1800, 60},
         .isMain = true},
        {.displayID = 2, .name = "External", .bounds = {1440, 0, 1920, 1080}, .mode = {1920, 1080, 1920, 1080, 60}}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac"},
                  {.pid = dockPid, .bundleID = "com.apple.dock", .activationPolicy = ActivationPolicy::accessory}};
    return scene;
}

VirtualDisplaySettings settingsFor(uint32_t width, uint32_t height, uint32_t hiDPI, uint32_t rotation = 0) {
    return {.hiDPI = hiDPI,
            .modes = {{width, height, 60}, {width, height, 120}, {height, width, 60}, {height, width, 120}},
            .rotation = rotation};
}

class DesktopDisplaysTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualDisplay> makeDisplay(uint32_t maxPixels = 3840) {
        auto descriptor = desktop.virtualDisplays->makeDescriptor();
        EXPECT_TRUE(descriptor.has_value());
        descriptor->name = "Virtual";
        descriptor->maxPixelsWide = descriptor->maxPixelsHigh = maxPixels;
        descriptor->queue = handlerQueue;
        descriptor->terminationHandler = [this](std::shared_ptr<VirtualDisplay> ended) {
            endedOnQueue.push_back(handlerQueue->isCurrent() ? ended->displayID() : 0);
        };
        return desktop.virtualDisplays->makeDisplay(*descriptor);
    }
    std::optional<DisplayMode> mode(uint32_t displayID) const { return desktop.windowServer->currentMode(displayID); }
    std::optional<Rect> bounds(uint32_t displayID) const { return desktop.windowServer->displayBounds(displayID); }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, displayScene());
    DesktopModel& model = *desktop.model;
    std::shared_ptr<SerialQueue> handlerQueue = runtime.makeQueue("handlers");
    std::vector<uint32_t> endedOnQueue;
};

TEST(DesktopDisplaysSceneTest, ASceneWithoutVirtualDisplaysOffersNoneOfTheirClasses) {
    VirtualRuntime runtime;
    DesktopScene scene = displayScene();
    scene.virtualDisplays = false;
    const SimulatedDesktop desktop = SimulatedDesktop::make(runtime, scene);
    for (const auto type : {VirtualDisplayClass::display, VirtualDisplayClass::descriptor,
                            VirtualDisplayClass::settings, VirtualDisplayClass::mode}) {
        EXPECT_FALSE(desktop.virtualDisplays->isClassAvailable(type));
    }
    EXPECT_TRUE(SimulatedDesktop::make(runtime, displayScene())
                    .virtualDisplays->isClassAvailable(VirtualDisplayClass::display));
}

TEST_F(DesktopDisplaysTest, AVirtualDisplayJoinsWithItsFirstOfferAndLeavesWhenDropped) {
    auto display = makeDisplay();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->displayID(), 3u);
    EXPECT_FALSE(model.display(3).has_value());  // not yet offered anything

    ASSERT_TRUE(display->applySettings(settingsFor(1210, 834, 1)));
    const auto joined = model.display(3);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->name, "Virtual");
    EXPECT_EQ(joined->bounds, (Rect{3360, 0, 1210, 834}));  // right of the others
    EXPECT_EQ(mode(3), (DisplayMode{1210, 834, 2420, 1668, 60}));
    // Listed in the order offered, each HiDPI mode followed by its one-pixel-per-point twin.
    EXPECT_EQ(desktop.displayConfiguration->allModes(3), (std::vector<DisplayMode>{{1210, 834, 2420, 1668, 60},
                                                                                   {1210, 834, 1210, 834, 60},
                                                                                   {1210, 834, 2420, 1668, 120},
                                                                                   {1210, 834, 1210, 834, 120},
                                                                                   {834, 1210, 1668, 2420, 60},
                                                                                   {834, 1210, 834, 1210, 60},
                                                                                   {834, 1210, 1668, 2420, 120},
                                                                                   {834, 1210, 834, 1210, 120}}));
    EXPECT_FALSE(display->applySettings(settingsFor(2560, 1440, 1, 0)));  // 5120 pixels wide: more than declared

    model.setMirror(1, 3);
    display.reset();
    EXPECT_FALSE(model.display(3).has_value());
    EXPECT_EQ(model.display(1)->mirrorOf, 0u);  // a mirror of a removed display ends
    const auto records = model.displayRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, DisplayRecord::Kind::created);
    EXPECT_EQ(records[2].accepted, false);
    EXPECT_EQ(records[3].kind, DisplayRecord::Kind::removed);
}

TEST_F(DesktopDisplaysTest, ModesAreTakenLateAndFirstAtTheWrongRateWhenScripted) {
    model.setVirtualDisplayBehaviour({.adoptionDelay = 40ms, .adoptsWrongRateFirst = true});
    auto display = makeDisplay();
    ASSERT_TRUE(display->applySettings(settingsFor(1920, 1080, 0)));
    EXPECT_EQ(mode(3), (DisplayMode{1920, 1080, 1920, 1080, 120}));
    runtime.advance(39ms);
    EXPECT_EQ(mode(3)->refreshRateHz, 120);
    runtime.advance(1ms);
    EXPECT_EQ(mode(3)->refreshRateHz, 60);

    // A newer change overtakes a late one still on its way.
    EXPECT_EQ(desktop.displayConfiguration->setDisplayMode(3, {1080, 1920, 1080, 1920, 60}), DisplayStatus::success);
    ASSERT_TRUE(display->applySettings(settingsFor(1920, 1080, 0)));
    runtime.advance(100ms);
    EXPECT_EQ(mode(3), (DisplayMode{1920, 1080, 1920, 1080, 60}));
    EXPECT_EQ(desktop.displayConfiguration->setDisplayMode(3, {1280, 720, 1280, 720, 60}),
              DisplayStatus::illegalArgument);  // not listed
}

TEST_F(DesktopDisplaysTest, AModeListOfferedOnlyAtOneRateAndNeverTakenByItself) {
    model.setVirtualDisplayBehaviour({.adoptsOfferedModes = false, .offeredRateHz = 120});
    auto display = makeDisplay();
    ASSERT_TRUE(display->applySettings(settingsFor(1920, 1080, 0)));
    EXPECT_EQ(desktop.displayConfiguration->allModes(3),
              (std::vector<DisplayMode>{{1920, 1080, 1920, 1080, 120}, {1080, 1920, 1080, 1920, 120}}));
    EXPECT_EQ(mode(3), (DisplayMode{1080, 1920, 1080, 1920, 120}));  // the last offered, until switched
}

TEST_F(DesktopDisplaysTest, TheBoundsFollowARotationLate) {
    model.setVirtualDisplayBehaviour({.boundsDelay = 50ms});
    auto display = makeDisplay();
    ASSERT_TRUE(display->applySettings(settingsFor(1210, 834, 1)));
    ASSERT_TRUE(display->applySettings(settingsFor(1210, 834, 1, 90)));
    EXPECT_EQ(bounds(3)->size(), (Size{1210, 834}));
    runtime.advance(50ms);
    EXPECT_EQ(bounds(3)->size(), (Size{834, 1210}));
    EXPECT_EQ(mode(3)->width, 1210);  // the mode itself is not turned

    model.setVirtualDisplayBehaviour({.ignoredOffers = 1});
    ASSERT_TRUE(display->applySettings(settingsFor(1210, 834, 1, 0)));
    runtime.advance(1s);
    EXPECT_EQ(bounds(3)->size(), (Size{834, 1210}));  // accepted, and ignored
}

TEST_F(DesktopDisplaysTest, TheSystemEndsADisplayThroughItsHandlerOnTheDescriptorsQueue) {
    auto display = makeDisplay();
    ASSERT_TRUE(display->applySettings(settingsFor(1920, 1080, 0)));
    EXPECT_TRUE(desktop.virtualDisplays->endDisplay(3));
    EXPECT_FALSE(model.display(3).has_value());  // gone at once
    EXPECT_TRUE(endedOnQueue.empty());
    runtime.runUntilIdle();
    EXPECT_EQ(endedOnQueue, (std::vector<uint32_t>{3}));
    EXPECT_FALSE(desktop.virtualDisplays->endDisplay(4));
}

TEST_F(DesktopDisplaysTest, EveryMakingStepCanFailOrItsClassBeMissing) {
    desktop.virtualDisplays->setClassAvailable(VirtualDisplayClass::settings, false);
    EXPECT_FALSE(desktop.virtualDisplays->isClassAvailable(VirtualDisplayClass::settings));
    EXPECT_FALSE(desktop.virtualDisplays->makeSettings().has_value());
    EXPECT_EQ(className(VirtualDisplayClass::settings), "CGVirtualDisplaySettings");

    model.failDisplayStep(DisplayStep::makeMode, 1, 1);  // the second mode fails
    EXPECT_TRUE(desktop.virtualDisplays->makeMode(1, 1, 60).has_value());
    EXPECT_FALSE(desktop.virtualDisplays->makeMode(1, 1, 60).has_value());
    EXPECT_TRUE(desktop.virtualDisplays->makeMode(1, 1, 60).has_value());

    model.failDisplayStep(DisplayStep::displayID, -1);
    auto display = makeDisplay();
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_EQ(display->displayID(), 0u);
    model.failDisplayStep(DisplayStep::displayID, 0);
    EXPECT_EQ(display->displayID(), 3u);
}

TEST_F(DesktopDisplaysTest, AConfigurationTakesEffectOnlyWhenCompleted) {
    auto& configuration = *desktop.displayConfiguration;
    {
        auto transaction = configuration.beginConfiguration();
        ASSERT_TRUE(transaction.has_value());
        EXPECT_EQ((*transaction)->configureMirror(2, 1), DisplayStatus::success);
        EXPECT_EQ((*transaction)->configureMirror(2, 9), DisplayStatus::illegalArgument);
        EXPECT_EQ(configuration.mirrorsDisplay(2), 0u);
        (*transaction)->cancel();
        EXPECT_EQ((*transaction)->complete(ConfigureOption::permanently), DisplayStatus::failure);
    }
    EXPECT_EQ(configuration.mirrorsDisplay(2), 0u);

    auto transaction = configuration.beginConfiguration();
    ASSERT_TRUE(transaction.has_value());
    EXPECT_EQ((*transaction)->configureMirror(2, 1), DisplayStatus::success);
    EXPECT_EQ((*transaction)->complete(ConfigureOption::permanently), DisplayStatus::success);
    EXPECT_EQ(configuration.mirrorsDisplay(2), 1u);
    EXPECT_EQ(desktop.windowServer->mirrorSetPrimary(2), 1u);
    EXPECT_EQ(model.displayRecords().back().mirrors, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));

    model.failDisplayStep(DisplayStep::beginConfiguration);
    EXPECT_EQ(configuration.beginConfiguration().error(), DisplayStatus::failure);
    EXPECT_TRUE(configuration.isOnline(2));
    EXPECT_FALSE(configuration.isOnline(9));
    EXPECT_EQ(configuration.pixelsWide(1), 2880);
    EXPECT_EQ(configuration.pixelsHigh(9), 0);
}

TEST_F(DesktopDisplaysTest, TheDockListFollowsTheMainDisplayUnlessPinned) {
    auto& accessibility = *desktop.accessibility;
    const auto dock = accessibility.applicationElement(dockPid);
    auto children = accessibility.copyAttributeValue(dock, accessibility::childrenAttribute);
    ASSERT_TRUE(children.has_value());
    const auto elements = std::get<std::vector<AccessibilityElement>>(*children);
    ASSERT_EQ(elements.size(), 1u);
    const auto& list = elements[0];
    EXPECT_EQ(accessibility.copyAttributeValue(list, accessibility::roleAttribute),
              AccessibilityValue(std::string("AXList")));
    EXPECT_EQ(accessibility.copyAttributeValue(list, accessibility::positionAttribute),
              AccessibilityValue(Point{220, 830}));  // centred at the bottom of 1440 × 900
    EXPECT_EQ(accessibility.copyAttributeValue(list, accessibility::sizeAttribute), AccessibilityValue(Size{1000, 70}));

    // The main display mirrors another: the list goes with it.
    model.setMirror(1, 2);
    EXPECT_EQ(model.dockListFrame(), (Rect{1900, 1010, 1000, 70}));

    model.setDock({.pinnedFrame = Rect{0, 2000, 1000, 70}});
    EXPECT_EQ(accessibility.copyAttributeValue(list, accessibility::positionAttribute),
              AccessibilityValue(Point{0, 2000}));
    model.setDock({.hasList = false});
    EXPECT_EQ(std::get<std::vector<AccessibilityElement>>(
                  *accessibility.copyAttributeValue(dock, accessibility::childrenAttribute)),
              std::vector<AccessibilityElement>{});
    EXPECT_EQ(accessibility.copyAttributeValue(list, accessibility::roleAttribute).error(),
              AccessibilityError::invalidElement);
}

TEST_F(DesktopDisplaysTest, ScreensArePerMirrorSetAndPreferencesHoldWhatWasSet) {
    using Named = std::pair<std::optional<uint32_t>, std::string>;
    auto screens = [this] {
        std::vector<Named> named;
        runtime.mainQueue()->sync([&] {
            for (const auto& screen : desktop.screens->screens())
                named.emplace_back(screen.screenNumber, screen.localizedName);
        });
        return named;
    };
    EXPECT_EQ(screens(), (std::vector<Named>{{1, "Built-in"}, {2, "External"}}));
    model.setMirror(2, 1);
    EXPECT_EQ(screens(), (std::vector<Named>{{1, "Built-in"}}));

    auto& preferences = *desktop.preferences;
    EXPECT_FALSE(preferences.copyAppValue("autohide", "com.apple.dock").has_value());
    preferences.setAppValue("autohide", "com.apple.dock", true);
    EXPECT_EQ(preferences.copyAppValue("autohide", "com.apple.dock"), PreferenceValue(true));
    EXPECT_FALSE(preferences.copyAppValue("autohide", "com.apple.finder").has_value());
    preferences.setAppValue("autohide", "com.apple.dock", std::nullopt);
    EXPECT_FALSE(preferences.copyAppValue("autohide", "com.apple.dock").has_value());
}

TEST_F(DesktopDisplaysTest, WindowServerReadsFailWhenScripted) {
    model.failDisplayStep(DisplayStep::onlineDisplayList);
    EXPECT_TRUE(desktop.windowServer->onlineDisplays().empty());
    EXPECT_EQ(desktop.windowServer->onlineDisplays(), (std::vector<uint32_t>{1, 2}));
    model.failDisplayStep(DisplayStep::currentMode);
    EXPECT_FALSE(mode(1).has_value());
    EXPECT_TRUE(mode(1).has_value());
}

TEST(ApplicationEventsTest, ObserversRunInOrderOnThePostingThreadUntilRemoved) {
    ApplicationEvents events;
    std::vector<int> ran;
    const auto first = events.addWillTerminateObserver([&] { ran.push_back(1); });
    events.addWillTerminateObserver([&] { ran.push_back(2); });
    events.postWillTerminate();
    events.removeObserver(first);
    events.removeObserver(first);
    events.postWillTerminate();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 2}));
}

TEST(DesktopSceneLoaderDockTest, TheDockAndDisplayModesAreReadAndChecked) {
    const auto scene = loadDesktopScene(R"({"hostPid": 1,
        "displays": [{"id": 1, "main": true, "bounds": {"x": 0, "y": 0, "width": 100, "height": 100},
                      "mode": {"pixelWidth": 100, "pixelHeight": 100}}],
        "dock": {"listWidth": 800, "pinned": {"x": 0, "y": 500, "width": 800, "height": 60}}})");
    ASSERT_TRUE(scene.has_value()) << message(scene.error());
    EXPECT_EQ(scene->dock, (SceneDock{.listSize = {800, 70}, .pinnedFrame = Rect{0, 500, 800, 60}}));

    auto bad = displayScene();
    bad.displays[0].rotation = 45;
    EXPECT_EQ(validateDesktopScene(bad).error().where, "displays[0].rotation");
    bad = displayScene();
    bad.displays[0].modes = {{1440, 900, 0, 1800, 60}};
    EXPECT_EQ(validateDesktopScene(bad).error().where, "displays[0].modes[0]");
    bad = displayScene();
    bad.dock.listSize = {-1, 70};
    EXPECT_EQ(validateDesktopScene(bad).error().where, "dock.listSize");
}

}  // namespace
}  // namespace desktop_displays_test
}  // namespace orvane
