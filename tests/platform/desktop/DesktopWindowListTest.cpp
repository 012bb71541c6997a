#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

// A 1440×900 main display and a 1920×1080 one to its right, 180 points
// higher; windows front to back of every kind the window list must tell
// apart.
constexpr std::string_view listScene = R"json({
  "hostPid": 100,
  "displays": [
    {"id": 1, "name": "Built-in", "main": true, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
     "mode": {"pixelWidth": 2880, "pixelHeight": 1800}},
    {"id": 2, "name": "External", "bounds": {"x": 1440, "y": -180, "width": 1920, "height": 1080},
     "mode": {"pixelWidth": 1920, "pixelHeight": 1080}}
  ],
  "apps": [
    {"pid": 100, "bundleID": "com.vardel.orvane.mac", "name": "Orvane"},
    {"pid": 200, "bundleID": "com.apple.dock", "name": "Dock", "activationPolicy": "accessory"},
    {"pid": 300, "bundleID": "com.apple.Safari", "name": "Safari"},
    {"pid": 400, "bundleID": "com.apple.Notes", "name": "Notes", "hidden": true},
    {"pid": 500, "bundleID": "com.apple.finder", "name": "Finder"}
  ],
  "windows": [
    {"number": 10, "owner": 200, "layer": 20, "title": "Dock", "space": 0, "bounds": {"x": 220, "y": 830, "width": 1000, "height": 70}},
    {"number": 11, "owner": 300, "title": "Start", "bounds": {"x": 40, "y": 40, "width": 900, "height": 600}},
    {"number": 12, "owner": 400, "title": "Shopping", "bounds": {"x": 80, "y": 80, "width": 600, "height": 500}},
    {"number": 13, "owner": 300, "title": "Docked", "minimised": true, "bounds": {"x": 90, "y": 90, "width": 600, "height": 500}},
    {"number": 14, "owner": 300, "title": "Elsewhere", "space": 2, "bounds": {"x": 1500, "y": 0, "width": 800, "height": 600}},
    {"number": 15, "owner": 500, "title": "Unbounded", "withheld": ["bounds", "alpha"],
     "bounds": {"x": 1600, "y": 100, "width": 700, "height": 500}},
    {"number": 16, "owner": 500, "layer": -2147483603, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900}}
  ]
})json";

class DesktopWindowListTest : public ::testing::Test {
  protected:
    std::vector<uint32_t> numbers(WindowListQuery query) const {
        std::vector<uint32_t> out;
        auto list = desktop.services.windowServer->windowList(query);
        if (!list) return {0};
        for (const auto& entry : *list) out.push_back(entry.number.value_or(0));
        return out;
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, *loadDesktopScene(listScene));
};

TEST_F(DesktopWindowListTest, TheFourQueriesGiveTheirSetsFrontToBack) {
    struct Case {
        const char* name;
        WindowListQuery query;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // 1: on screen, desktop elements included; the hidden app, the
        // minimised window and the other space's are off screen.
        {"1 on screen", {.onScreenOnly = true, .excludeDesktopElements = false}, {10, 11, 15, 16}},
        // 16: every window but desktop elements.
        {"16 no desktop elements", {.onScreenOnly = false, .excludeDesktopElements = true}, {10, 11, 12, 13, 14, 15}},
        // 17: both.
        {"17 on screen, no desktop elements", {.onScreenOnly = true, .excludeDesktopElements = true}, {10, 11, 15}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(numbers(each.query), each.expected);
    }

    // 8: one window, on screen or not.
    auto minimised = desktop.services.windowServer->window(13);
    ASSERT_TRUE(minimised.has_value());
    EXPECT_FALSE(minimised->isOnScreen);
    auto dock = desktop.services.windowServer->window(10);
    ASSERT_TRUE(dock.has_value());
    EXPECT_EQ(dock->layer, 20);
    EXPECT_EQ(dock->alpha, 1.0);
    EXPECT_EQ(dock->ownerName, "Dock");

    // The withheld keys are missing, every other one is there.
    auto unbounded = desktop.services.windowServer->window(15);
    ASSERT_TRUE(unbounded.has_value());
    EXPECT_FALSE(unbounded->bounds.has_value());
    EXPECT_FALSE(unbounded->alpha.has_value());
    EXPECT_EQ(unbounded->ownerPid, 500);
    EXPECT_EQ(unbounded->name, "Unbounded");
}

TEST_F(DesktopWindowListTest, SpacesHiddenAppsAndAFailingListChangeWhatShows) {
    const WindowListQuery onScreen{.onScreenOnly = true, .excludeDesktopElements = true};
    desktop.model->setActiveSpace(2);
    EXPECT_EQ(numbers(onScreen), (std::vector<uint32_t>{10, 14}));  // the others live on space 1
    desktop.model->setActiveSpace(1);
    desktop.model->setAppHidden(400, false);
    EXPECT_EQ(numbers(onScreen), (std::vector<uint32_t>{10, 11, 12, 15}));

    desktop.model->setWindowListFails(true);
    EXPECT_FALSE(desktop.services.windowServer->windowList(onScreen).has_value());
    EXPECT_FALSE(desktop.services.windowServer->window(11).has_value());
}

TEST_F(DesktopWindowListTest, ScreensUseTheBottomLeftSpaceWithTheirScale) {
    EXPECT_EQ(desktop.services.windowServer->activeDisplays(), (std::vector<uint32_t>{1, 2}));
    std::vector<ScreenDescription> screens;
    runtime.mainQueue()->sync([&] { screens = desktop.services.screens->screens(); });
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(screens[1].frame, (Rect{1440, 0, 1920, 1080}));
    EXPECT_EQ(screens[0].backingScaleFactor, 2.0);
    EXPECT_EQ(screens[1].backingScaleFactor, 1.0);
    // The menu bar off the top of each; the Dock's 70 points off the main one's bottom.
    EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 70, 1440, 805}));
    EXPECT_EQ(screens[1].visibleFrame, (Rect{1440, 0, 1920, 1055}));
}

TEST(DesktopSceneAppsLoaderTest, BadEntriesAreTypedErrorsAndTreesAreCapped) {
    auto scene = [](std::string_view apps, std::string_view extra = "") {
        return fmt::format(R"json({{"hostPid": 1, {}
          "displays": [{{"id": 1, "main": true, "bounds": {{"x": 0, "y": 0, "width": 100, "height": 100}},
                        "mode": {{"pixelWidth": 100, "pixelHeight": 100}}}}],
          "apps": [{}]}})json",
                           extra, apps);
    };
    struct Case {
        std::string text;
        SceneErrorKind kind;
        std::string where;
    };
    std::string deep = R"({"role": "AXMenu"})";
    for (int i = 0; i < 20; ++i) deep = R"({"role": "AXMenu", "children": [)" + deep + "]}";
    std::string wide = R"({"role": "AXMenuBar", "children": [)";
    for (int i = 0; i < 4100; ++i) wide += std::string(i ? "," : "") + R"({"role": "AXMenuBarItem"})";
    wide += "]}";
    const Case cases[] = {
        {scene(R"({"pid": 2, "responseMs": -1})"), SceneErrorKind::invalidValue, "apps[0].responseMs"},
        {scene(R"({"pid": 2, "menuBar": )" + deep + "}"), SceneErrorKind::tooLarge, ""},
        {scene(R"({"pid": 2, "menuBar": )" + wide + "}"), SceneErrorKind::tooLarge, ""},
        {scene(R"({"pid": 2, "menuBar": {"attributes": {"AXTitle": [1]}}})"), SceneErrorKind::invalidField,
         "apps[0].menuBar.attributes.AXTitle"},
        {scene(R"({"pid": 2})", R"("frontmost": 3,)"), SceneErrorKind::unknownReference, "frontmost"},
        {scene(R"({"pid": 2})", R"("installedApps": [{"name": "x"}],)"), SceneErrorKind::invalidField,
         "installedApps[0].bundleID"},
        {scene(R"({"pid": 2})", R"("prompts": {"dockNotifications": "x"},)"), SceneErrorKind::invalidField,
         "prompts.dockNotifications"},
        {scene(R"({"pid": 2, "accessibility": {"moveBackMs": 999999}})"), SceneErrorKind::invalidField, "apps[0]"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.where);
        auto loaded = loadDesktopScene(each.text);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, each.kind) << message(loaded.error());
        if (!each.where.empty()) {
            EXPECT_EQ(loaded.error().where.substr(0, each.where.size()), each.where);
        }
    }
}

}  // namespace
}  // namespace orvane
