#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/host/input/support/WindowActionsDesktop.h"

namespace orvane::testing {
namespace accessibility_semantic_bridge_test {
namespace {

SceneElement element(std::string role, std::vector<std::pair<std::string, SceneAttributeValue>> attributes = {},
                     std::vector<std::string> settable = {}) {
    SceneElement out;
    out.role = std::move(role);
    out.attributes = std::move(attributes);
    out.settableAttributes = std::move(settable);
    return out;
}

SceneElement menuItem(std::string title, std::vector<std::pair<std::string, SceneAttributeValue>> more = {}) {
    more.insert(more.begin(), {"AXTitle", SceneAttributeValue(std::move(title))});
    auto item = element("AXMenuItem", std::move(more));
    item.actions = {"AXPress"};
    return item;
}

// A top-level menu: its title item holding one "AXMenu" with the items.
SceneElement menu(std::string title, std::vector<SceneElement> items) {
    auto top = menuItem(std::move(title));
    auto list = element("AXMenu");
    list.children = std::move(items);
    top.children.push_back(std::move(list));
    return top;
}

// 40 menus of 25 items: 1,000 items; menu 1 carries the shortcuts, item 0
// of menu 3 a submenu of three.
SceneApp bigApp() {
    auto app = sceneApp(200, "com.example.big", "Big");
    auto bar = element("AXMenuBar");
    bar.children.push_back(menu("Apple", {menuItem("About")}));
    for (int m = 1; m <= 40; ++m) {
        std::vector<SceneElement> items;
        for (int i = 0; i < 25; ++i) items.push_back(menuItem(fmt::format("Item {}.{}", m, i)));
        if (m == 1) {
            items[1].attributes.push_back({"AXMenuItemCmdChar", std::string("q")});
            items[2].attributes.push_back({"AXMenuItemCmdChar", std::string("n")});
            items[2].attributes.push_back({"AXMenuItemCmdModifiers", int64_t{1}});
            items[3].attributes.push_back({"AXMenuItemCmdVirtualKey", int64_t{122}});
            items[3].attributes.push_back({"AXMenuItemCmdModifiers", int64_t{8}});
        }
        if (m == 3) {
            items[0] = menu("Recent", {menuItem("A"), menuItem("B"), menuItem("C")});
        }
        bar.children.push_back(menu(fmt::format("Menu {}", m), std::move(items)));
    }
    app.menuBar = std::move(bar);
    return app;
}

DesktopScene menuScene(bool bigInFront = true) {
    auto scene = windowActionsScene();
    scene.apps.push_back(bigApp());
    scene.apps.push_back(sceneApp(300, "com.example.viewer", "Viewer"));
    scene.windows.push_back(sceneWindow(7, 200, {100, 100, 800, 500}));
    scene.windows.push_back(sceneWindow(8, 300, {200, 200, 800, 500}));
    if (!bigInFront) std::swap(scene.windows[0], scene.windows[1]);
    return scene;
}

size_t countNodes(const std::vector<MacMenuItem>& items) {
    size_t count = items.size();
    for (const auto& item : items) count += countNodes(item.children);
    return count;
}

const MacMenuItem* findItem(const std::vector<MacMenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.id == id) return &item;
        if (auto found = findItem(item.children, id)) return found;
    }
    return nullptr;
}

TEST(AccessibilitySemanticBridgeTest, AThousandItemsGiveFourHundredNodes) {
    WindowActionsBed bed(menuScene());
    const auto reading = bed.onSemantic([&bed] { return bed.bridge->fetchMenuBarTree(std::nullopt); });
    ASSERT_TRUE(reading->has_value());
    const auto& tree = **reading;
    EXPECT_EQ(tree.appName, "Big");
    EXPECT_EQ(tree.bundleID, "com.example.big");
    EXPECT_EQ(countNodes(tree.menus), 400u);
    EXPECT_EQ(tree.menus.front().id, "1") << "the system menu is skipped";
    struct Case {
        const char* id;
        const char* title;
        std::optional<std::string> shortcut;
    };
    const Case cases[] = {{"1.1", "Item 1.1", "⌘Q"},       {"1.2", "Item 1.2", "⇧⌘N"},
                          {"1.3", "Item 1.3", "F1"},       {"1.0", "Item 1.0", std::nullopt},
                          {"3.0", "Recent", std::nullopt}, {"3.0.2", "C", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* item = findItem(tree.menus, c.id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, c.title);
        EXPECT_EQ(item->shortcut, c.shortcut);
    }
    EXPECT_FALSE(findItem(tree.menus, "1.25")) << "25 items a menu";
    EXPECT_EQ(bed.desktop.accessibility->stats().ownProcessOffMainQueue, 0u);
}

TEST(AccessibilitySemanticBridgeTest, SeparatorsCollapseAndUntitledMenusTakeTheAppName) {
    auto scene = windowActionsScene();
    auto app = sceneApp(200, "com.example.small", "Small");
    auto bar = element("AXMenuBar");
    bar.children.push_back(menu("Apple", {menuItem("About")}));
    bar.children.push_back(
        menu("", {menuItem(""), menuItem("Open"), menuItem(""), menuItem(""), menuItem("Close"), menuItem("")}));
    bar.children.push_back(menuItem(""));  // no title, no items: left out
    app.menuBar = std::move(bar);
    scene.apps.push_back(std::move(app));
    scene.windows.push_back(sceneWindow(7, 200, {100, 100, 800, 500}));
    WindowActionsBed bed(scene);
    const auto reading = bed.onSemantic([&bed] { return bed.bridge->fetchMenuBarTree("  com.example.small\n"); });
    ASSERT_TRUE(reading->has_value());
    const auto& menus = (*reading)->menus;
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].title, "Small");
    std::vector<std::string> ids;
    for (const auto& item : menus[0].children) ids.push_back(item.id + (item.isSeparator ? " -" : " " + item.title));
    EXPECT_EQ(ids, (std::vector<std::string>{"1.1 Open", "1.2 -", "1.4 Close"}));
}

TEST(AccessibilitySemanticBridgeTest, PressingByPath) {
    WindowActionsBed bed(menuScene());
    const auto press = [&bed](std::string path) {
        auto result = bed.onSemantic([&bed, path] { return bed.bridge->invokeMenuItem("com.example.big", path); });
        return std::make_pair(result->value_or(false), bed.accessibility->take());
    };
    const auto [plainOK, plain] = press("3.2");
    EXPECT_TRUE(plainOK);
    ASSERT_EQ(plain.size(), 1u);
    const auto [oddOK, odd] = press("3.x.2");
    EXPECT_TRUE(oddOK);
    EXPECT_EQ(odd, plain);
    for (const char* refused : {"3.-1", "x", "3.99", "99"}) {
        SCOPED_TRACE(refused);
        const auto [ok, lines] = press(refused);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(lines.empty());
    }
    const auto [deepOK, deep] = press("3.0.2");
    EXPECT_TRUE(deepOK);
    EXPECT_EQ(deep.size(), 1u);
}

TEST(AccessibilitySemanticBridgeTest, AnInactiveAppIsBroughtForwardFiftyMillisecondsBeforeThePress) {
    auto scene = menuScene(false);
    scene.apps[1].isHidden = true;
    WindowActionsBed bed(scene);
    ASSERT_NE(bed.desktop.model->frontmostPid(), 200);
    auto pressed = bed.onSemantic([&bed] { return bed.bridge->invokeMenuItem("com.example.big", "1.0"); });
    EXPECT_FALSE(pressed->has_value());
    EXPECT_EQ(bed.desktop.model->frontmostPid(), 200);
    EXPECT_FALSE(bed.desktop.model->app(200)->isHidden);
    EXPECT_TRUE(bed.accessibility->take().empty());
    bed.runtime.advance(std::chrono::milliseconds(49));
    EXPECT_FALSE(pressed->has_value());
    bed.runtime.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pressed->value_or(false), true);
    EXPECT_EQ(bed.accessibility->take().size(), 1u);
}

// ---- the focus probe ----------------------------------------------------------------------------

struct FocusCase {
    const char* what;
    std::string bundleID;
    std::vector<SceneElement> focusPath;
    std::optional<Point> point;
    bool editable;
    std::string role;
    std::optional<std::string> selectedText{};
};

TEST(AccessibilitySemanticBridgeTest, FocusProbe) {
    const FocusCase cases[] = {
        {"terminal group described as a shell",
         "com.apple.Terminal",
         {element("AXGroup", {{"AXRoleDescription", std::string("shell")}})},
         std::nullopt,
         true,
         "AXGroup"},
        {"secure field: editable, its text never read",
         "com.example.app",
         {element("AXTextField", {{"AXSubrole", std::string("AXSecureTextField")},
                                  {"AXSelectedText", std::string("hunter2")},
                                  {"AXValue", std::string("hunter2")}})},
         std::nullopt,
         true,
         "AXTextField",
         std::nullopt},
        {"selected text of a plain field",
         "com.example.app",
         {element("AXTextField", {{"AXSelectedText", std::string("  hello \n")}}, {"AXValue"})},
         std::nullopt,
         true,
         "AXTextField",
         "hello"},
        {"static text in an editable area",
         "com.example.app",
         {element("AXTextArea", {}, {"AXValue"}), element("AXStaticText")},
         std::nullopt,
         true,
         "AXStaticText"},
        {"a click on a button",
         "com.example.app",
         {element("AXButton", {{"AXPosition", Point{150, 150}}, {"AXSize", Size{80, 30}}}),
          element("AXTextField", {{"AXPosition", Point{150, 300}}, {"AXSize", Size{300, 30}}}, {"AXValue"})},
         Point{160, 160},
         false,
         "AXTextField"},
        {"the same field without a click",
         "com.example.app",
         {element("AXButton", {{"AXPosition", Point{150, 150}}, {"AXSize", Size{80, 30}}}),
          element("AXTextField", {{"AXPosition", Point{150, 300}}, {"AXSize", Size{300, 30}}}, {"AXValue"})},
         std::nullopt,
         true,
         "AXTextField"},
        {"a click where no window is",
         "com.example.app",
         {element("AXTextField", {}, {"AXValue"})},
         Point{1400, 900},
         false,
         "AXTextField"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = windowActionsScene();
        auto app = sceneApp(200, c.bundleID, "App");
        app.focusPath = c.focusPath;
        scene.apps.push_back(std::move(app));
        scene.windows.push_back(sceneWindow(7, 200, {100, 100, 800, 500}));
        WindowActionsBed bed(scene);
        const auto state = bed.onSemantic([&bed, &c] { return bed.bridge->inspectFocusedElement(c.point); });
        ASSERT_TRUE(state->has_value() && (*state)->has_value());
        const auto& found = ***state;
        EXPECT_EQ(found.isEditableText, c.editable);
        EXPECT_EQ(found.role, c.role);
        EXPECT_EQ(found.selectedText, c.selectedText);
        EXPECT_EQ(found.appBundleID, c.bundleID);
        EXPECT_EQ(bed.desktop.accessibility->stats().ownProcessOffMainQueue, 0u);
    }
}

TEST(AccessibilitySemanticBridgeTest, AChromiumAppIsAskedForItsTreeOnce) {
    auto scene = windowActionsScene();
    scene.apps.push_back(sceneApp(200, "com.tinyspeck.slackmacgap", "Slack"));
    scene.windows.push_back(sceneWindow(7, 200, {100, 100, 800, 500}));
    WindowActionsBed bed(scene);
    const auto probe = [&bed] {
        return bed.onSemantic([&bed] { return bed.bridge->inspectFocusedElement(std::nullopt); });
    };
    auto first = probe();
    ASSERT_TRUE(first->has_value() && (*first)->has_value());
    EXPECT_EQ((**first)->role, "AXWindow");
    EXPECT_EQ(bed.desktop.accessibility->appFlag(200, "AXManualAccessibility"), true);
    EXPECT_EQ(bed.countManual(), 1u);
    (void)probe();
    EXPECT_EQ(bed.countManual(), 1u) << "asked once";
    EXPECT_EQ(bed.bridge->hintedPIDs(), (std::set<int32_t>{200}));
}

TEST(AccessibilitySemanticBridgeTest, TheHintedSetStartsOverAtItsLimit) {
    auto scene = windowActionsScene();
    constexpr int count = static_cast<int>(AccessibilitySemanticBridge::hintedResetSize);
    for (int i = 0; i < count; ++i) {
        scene.apps.push_back(sceneApp(1000 + i, fmt::format("com.example.electron{}", i), "App"));
        scene.windows.push_back(sceneWindow(static_cast<uint32_t>(500 + i), 1000 + i, {100, 100, 800, 500}));
    }
    WindowActionsBed bed(scene);
    const auto probeApp = [&bed](int32_t pid) {
        bed.runtime.mainQueue()->async([&bed, pid] { (void)bed.desktop.workspace->activate(pid, {}); });
        bed.runtime.runUntilIdle();
        (void)bed.onSemantic([&bed] { return bed.bridge->inspectFocusedElement(std::nullopt); });
    };
    for (int i = 0; i < count; ++i) probeApp(1000 + i);
    EXPECT_EQ(bed.countManual(), static_cast<size_t>(count));
    EXPECT_EQ(bed.bridge->hintedPIDs(), (std::set<int32_t>{1000 + count - 1})) << "emptied, the last one kept";
    probeApp(1000);
    EXPECT_EQ(bed.countManual(), static_cast<size_t>(count) + 1) << "the first app is asked again";
}

TEST(AccessibilitySemanticBridgeTest, TheHostInFrontIsNeverAsked) {
    auto scene = windowActionsScene();
    scene.windows.push_back(sceneWindow(9, 100, {100, 100, 800, 500}));
    WindowActionsBed bed(scene);
    const auto state = bed.onSemantic([&bed] { return bed.bridge->inspectFocusedElement(Point{200, 200}); });
    ASSERT_TRUE(state->has_value() && (*state)->has_value());
    EXPECT_EQ(
        ***state,
        (FocusedElementState{
            .isEditableText = false, .role = "AXWindow", .appBundleID = "com.vardel.orvane.mac", .appName = "Orvane"}));
    const auto menus = bed.onSemantic([&bed] { return bed.bridge->fetchMenuBarTree(std::nullopt); });
    EXPECT_TRUE((*menus)->menus.empty());
    const auto press = bed.onSemantic([&bed] { return bed.bridge->invokeMenuItem("com.vardel.orvane.mac", "1.0"); });
    EXPECT_FALSE(press->value_or(true));
    EXPECT_EQ(bed.desktop.accessibility->stats().ownProcessOffMainQueue, 0u);
}

TEST(AccessibilitySemanticBridgeTest, ASlowAppCostsNoMoreThanTheTimeOutPerQuery) {
    auto scene = menuScene();
    scene.apps[1].responseTime = std::chrono::milliseconds(2000);
    WindowActionsBed bed(scene);
    const auto reading = bed.onSemantic([&bed] { return bed.bridge->fetchMenuBarTree(std::nullopt); });
    EXPECT_TRUE((*reading)->menus.empty());
    const auto state = bed.onSemantic([&bed] { return bed.bridge->inspectFocusedElement(std::nullopt); });
    ASSERT_TRUE(state->has_value() && (*state)->has_value());
    EXPECT_EQ((**state)->role, "AXApplication");
    const auto stats = bed.desktop.accessibility->stats();
    EXPECT_GT(stats.timedOut, 0u);
    EXPECT_NEAR(stats.costSeconds, 0.35 * static_cast<double>(stats.timedOut), 1e-9);
}

}  // namespace
}  // namespace accessibility_semantic_bridge_test
}  // namespace orvane::testing
