#include "platform/desktop/DesktopSceneLoader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/desktop/DefaultDesktopScene.h"

namespace orvane {
namespace {

TEST(DesktopSceneLoaderTest, DefaultSceneHasTwoDisplaysAndAboutTenAppWindows) {
    const auto scene = defaultDesktopScene();
    ASSERT_EQ(scene.displays.size(), 2u);
    EXPECT_TRUE(scene.displays[0].isMain);
    EXPECT_EQ(scene.displays[0].mode, (DisplayMode{1512, 982, 3024, 1964, 120}));
    EXPECT_EQ(scene.displays[1].bounds, (Rect{1512, 0, 2560, 1440}));
    size_t appWindows = 0;
    for (const auto& window : scene.windows) appWindows += window.layer == 0 ? 1 : 0;
    EXPECT_GE(appWindows, 9u);
    EXPECT_LE(appWindows, 12u);
    EXPECT_EQ(scene.hostPid, 4242);
}

TEST(DesktopSceneLoaderTest, OptionalFieldsTakeTheirDefaults) {
    auto scene = loadDesktopScene(R"({
        "hostPid": 7,
        "displays": [{"id": 3, "main": true, "bounds": {"x": 0, "y": 0, "width": 800, "height": 600},
                      "mode": {"pixelWidth": 1600, "pixelHeight": 1200}}],
        "apps": [{"pid": 9}],
        "windows": [{"number": 1, "owner": 9, "bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}]})");
    ASSERT_TRUE(scene.has_value()) << message(scene.error());
    EXPECT_TRUE(scene->accessibilityTrusted);
    EXPECT_TRUE(scene->screenRecordingAllowed);
    EXPECT_TRUE(scene->accessibilityWindowLookup);
    EXPECT_TRUE(scene->virtualDisplays);
    EXPECT_EQ(scene->displays[0].mode, (DisplayMode{800, 600, 1600, 1200, 60}));
    EXPECT_TRUE(scene->displays[0].isOnline);
    EXPECT_EQ(scene->apps[0].activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(scene->apps[0].accessibility, AccessibilityBehaviour{});
    EXPECT_EQ(scene->windows[0], (SceneWindow{.number = 1, .ownerPid = 9, .bounds = {1, 2, 3, 4}}));
}

TEST(DesktopSceneLoaderTest, BrokenScenesAreTypedErrorsNamingWhere) {
    const std::string display =
        R"({"id": 1, "main": true, "bounds": {"x": 0, "y": 0, "width": 800, "height": 600},
            "mode": {"pixelWidth": 800, "pixelHeight": 600}})";
    const auto withDisplays = [](const std::string& displays, const std::string& rest = "") {
        return R"({"hostPid": 1, "displays": [)" + displays + "]" + rest + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        SceneErrorKind kind;
        std::string where;
    };
    const Case cases[] = {
        {"not JSON", "{", SceneErrorKind::malformedJson, ""},
        {"not an object", "[]", SceneErrorKind::invalidField, ""},
        {"no hostPid", R"({"displays": []})", SceneErrorKind::invalidField, ""},
        {"displays not an array", R"({"hostPid": 1, "displays": {}})", SceneErrorKind::invalidField, "displays"},
        {"no main display", withDisplays(R"({"id": 1, "bounds": {"x": 0, "y": 0, "width": 8, "height": 6},
            "mode": {"pixelWidth": 8, "pixelHeight": 6}})"),
         SceneErrorKind::invalidValue, "displays"},
        {"two displays with one id", withDisplays(display + "," + display), SceneErrorKind::duplicateID,
         "displays[1].id"},
        {"mode without pixels", withDisplays(R"({"id": 1, "main": true,
            "bounds": {"x": 0, "y": 0, "width": 8, "height": 6}, "mode": {}})"),
         SceneErrorKind::invalidField, "displays[0]"},
        {"zero pixel width", withDisplays(R"({"id": 1, "main": true,
            "bounds": {"x": 0, "y": 0, "width": 8, "height": 6}, "mode": {"pixelWidth": 0, "pixelHeight": 6}})"),
         SceneErrorKind::invalidValue, "displays[0].mode"},
        {"mirror of nothing", withDisplays(R"({"id": 1, "main": true, "mirrorOf": 5,
            "bounds": {"x": 0, "y": 0, "width": 8, "height": 6}, "mode": {"pixelWidth": 8, "pixelHeight": 6}})"),
         SceneErrorKind::unknownReference, "displays[0].mirrorOf"},
        {"window of no app", withDisplays(display, R"(, "windows": [{"number": 1, "owner": 9,
            "bounds": {"x": 0, "y": 0, "width": 8, "height": 6}}])"),
         SceneErrorKind::unknownReference, "windows[0].owner"},
        {"window bounds huge", withDisplays(display, R"(, "apps": [{"pid": 9}], "windows": [{"number": 1, "owner": 9,
            "bounds": {"x": 0, "y": 0, "width": 1e300, "height": 6}}])"),
         SceneErrorKind::invalidValue, "windows[0].bounds"},
        {"bad colour",
         withDisplays(display, R"(, "apps": [{"pid": 9}], "windows": [{"number": 1, "owner": 9, "color": "#12345G",
            "bounds": {"x": 0, "y": 0, "width": 8, "height": 6}}])"),
         SceneErrorKind::invalidField, "windows[0]"},
        {"unknown activation policy", withDisplays(display, R"(, "apps": [{"pid": 9, "activationPolicy": "daemon"}])"),
         SceneErrorKind::invalidValue, "apps[0].activationPolicy"},
        {"negative accessibility delay",
         withDisplays(display, R"(, "apps": [{"pid": 9, "accessibility": {"delayMs": -1}}])"),
         SceneErrorKind::invalidField, "apps[0]"},
        {"pid taken twice", withDisplays(display, R"(, "apps": [{"pid": 9}, {"pid": 9}])"), SceneErrorKind::duplicateID,
         "apps[1].pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = loadDesktopScene(c.text);
        ASSERT_FALSE(scene.has_value());
        EXPECT_EQ(scene.error().kind, c.kind) << message(scene.error());
        EXPECT_EQ(scene.error().where, c.where) << message(scene.error());
    }
}

TEST(DesktopSceneLoaderTest, OversizedTextAndListsAreRefused) {
    EXPECT_EQ(loadDesktopScene(std::string(SceneLimits::maxTextBytes + 1, ' ')).error().kind, SceneErrorKind::tooLarge);
    std::string displays;
    for (size_t i = 0; i <= SceneLimits::maxDisplays; ++i) displays += (i ? ",{}" : "{}");
    auto scene = loadDesktopScene(R"({"hostPid": 1, "displays": [)" + displays + "]}");
    ASSERT_FALSE(scene.has_value());
    EXPECT_EQ(scene.error().kind, SceneErrorKind::tooLarge);
}

}  // namespace
}  // namespace orvane
