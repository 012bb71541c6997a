#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace simulated_workspace_test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t hostPid = 100, safariPid = 300, notesPid = 400;

DesktopScene workspaceScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = safariPid, .bundleID = "com.apple.Safari", .name = "Safari", .iconRGB = 0x3A7BD5},
                  {.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes", .isHidden = true}};
    scene.windows = {{.number = 1, .ownerPid = notesPid, .bounds = {0, 0, 400, 300}},
                     {.number = 2, .ownerPid = safariPid, .bounds = {0, 0, 400, 300}},
                     {.number = 3, .ownerPid = hostPid, .bounds = {0, 0, 400, 300}},
                     {.number = 4, .ownerPid = safariPid, .bounds = {0, 0, 400, 300}}};
    scene.installedApps = {
        {.bundleID = "org.example.Editor", .name = "Editor", .bundlePath = "/apps/org.example.Editor.desktop"},
        {.bundleID = "org.example.Silent",
         .name = "Silent",
         .bundlePath = "/apps/org.example.Silent.desktop",
         .launchTime = std::nullopt}};
    scene.prompts.dockNotifications = std::vector<std::string>{"com.apple.expose.awake"};
    return scene;
}

class SimulatedWorkspaceTest : public ::testing::Test {
  protected:
    std::vector<uint32_t> order() const {
        std::vector<uint32_t> numbers;
        for (const auto& window : desktop.model->windows()) numbers.push_back(window.number);
        return numbers;
    }
    template <class F>
    auto onMain(F&& body) {
        decltype(body()) result{};
        runtime.mainQueue()->sync([&] { result = body(); });
        return result;
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, workspaceScene());
    Workspace& workspace = *desktop.services.workspace;
};

TEST_F(SimulatedWorkspaceTest, ActivationOptionsDecideHowManyWindowsComeForward) {
    struct Case {
        uint32_t option;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {{0, {2, 1, 3, 4}}, {2, {2, 1, 3, 4}}, {1, {2, 4, 1, 3}}, {3, {2, 4, 1, 3}}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.option);
        desktop.model->raiseWindow(3);
        desktop.model->raiseWindow(1);  // order 1 3 2 4
        ASSERT_TRUE(onMain([&] { return workspace.activate(safariPid, ActivationOptions::fromRaw(each.option)); }));
        EXPECT_EQ(order(), each.expected);
    }
    EXPECT_EQ(workspace.frontmostApplication()->pid, safariPid);
    EXPECT_TRUE(workspace.runningApplication(safariPid)->isActive);
    EXPECT_EQ(workspace.menuBarOwningApplication()->pid, safariPid);
}

TEST_F(SimulatedWorkspaceTest, AppsListInOrderAndUnhideShowsAHiddenOne) {
    const auto apps = workspace.runningApplications();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[2].bundleIdentifier, "com.apple.Notes");
    EXPECT_TRUE(apps[2].isHidden);
    EXPECT_FALSE(desktop.model->windowVisible(1));
    EXPECT_TRUE(onMain([&] { return workspace.unhide(notesPid); }));
    EXPECT_FALSE(workspace.runningApplication(notesPid)->isHidden);
    EXPECT_TRUE(desktop.model->windowVisible(1));
    EXPECT_EQ(workspace.ownBundleIdentifier(), "com.vardel.orvane.mac");
}

TEST_F(SimulatedWorkspaceTest, TheSixObserversHearTheirNotificationsOnTheMainQueue) {
    std::vector<std::pair<WorkspaceNotification, int32_t>> heard;
    const auto token = workspace.addObserver([&](WorkspaceNotification kind, int32_t pid) {
        EXPECT_TRUE(runtime.mainQueue()->isCurrent());
        heard.emplace_back(kind, pid);
    });
    desktop.model->activateApp(safariPid, false);
    desktop.model->setActiveSpace(2);
    desktop.model->launchApp({.pid = 500, .bundleID = "org.example.New"});
    desktop.model->terminateApp(500);
    desktop.model->setAppHidden(safariPid, true);
    desktop.model->setAppHidden(safariPid, false);
    EXPECT_TRUE(heard.empty());
    runtime.runUntilIdle();
    using N = WorkspaceNotification;
    EXPECT_EQ(heard, (std::vector<std::pair<N, int32_t>>{{N::didActivateApplication, safariPid},
                                                         {N::activeSpaceDidChange, 0},
                                                         {N::didLaunchApplication, 500},
                                                         {N::didTerminateApplication, 500},
                                                         {N::didHideApplication, safariPid},
                                                         {N::didUnhideApplication, safariPid}}));
    workspace.removeObserver(token);
    desktop.model->setActiveSpace(1);
    runtime.runUntilIdle();
    EXPECT_EQ(heard.size(), 6u);
}

TEST_F(SimulatedWorkspaceTest, AnInstalledAppOpensAfter400msAndASilentOneHitsTheDeadline) {
    auto queue = runtime.makeQueue("test.open");
    const auto path = workspace.urlForApplication("org.example.Editor");
    ASSERT_EQ(path, "/apps/org.example.Editor.desktop");
    std::optional<std::expected<int32_t, WorkspaceError>> opened, silent, missing;
    workspace.openApplication(*path, {}, queue, [&](auto result) { opened = result; });
    workspace.openApplication("/apps/org.example.Silent.desktop", {.deadline = 2s}, queue,
                              [&](auto result) { silent = result; });
    workspace.openApplication("/apps/none.desktop", {}, queue, [&](auto result) { missing = result; });
    runtime.advance(399ms);
    EXPECT_FALSE(opened.has_value());
    runtime.advance(1ms);
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    EXPECT_EQ(workspace.runningApplication(**opened)->bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(desktop.model->windowNumbers(**opened).size(), 1u);
    EXPECT_EQ(missing->error(), WorkspaceError::notFound);
    EXPECT_FALSE(silent.has_value());
    runtime.advance(1600ms);
    EXPECT_EQ(silent->error(), WorkspaceError::timedOut);
}

TEST_F(SimulatedWorkspaceTest, URLsFileSelectionsAndIconsAreAnsweredFromTheScene) {
    auto queue = runtime.makeQueue("test.url");
    std::optional<bool> opened;
    workspace.openURL("https://example.org/", queue, [&](bool result) { opened = result; });
    runtime.runUntilIdle();
    EXPECT_EQ(opened, true);
    desktop.model->setPrompts({.urlsOpen = false});
    workspace.openURL("https://example.org/2", queue, [&](bool result) { opened = result; });
    runtime.runUntilIdle();
    EXPECT_EQ(opened, false);
    EXPECT_EQ(desktop.workspace->openedURLs(),
              (std::vector<std::string>{"https://example.org/", "https://example.org/2"}));

    EXPECT_TRUE(workspace.activateFileViewerSelecting({"/home/a.txt"}));
    EXPECT_FALSE(workspace.activateFileViewerSelecting({}));

    const auto icon = workspace.iconForApplication("com.apple.Safari");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon, workspace.iconForApplication("com.apple.Safari"));  // the same object
    ASSERT_EQ(icon->representations().size(), 2u);
    EXPECT_EQ(icon->representations()[1].width, 64u);
    EXPECT_EQ(icon->representations()[0].pixels[0], 0x3A);
    EXPECT_EQ(workspace.iconForApplication("org.example.Nothing"), nullptr);
    EXPECT_NE(workspace.iconForFile("/home/a.txt"), nullptr);
}

TEST_F(SimulatedWorkspaceTest, AConcealedCopyBumpsTheCountAndWritesMayBeRefused) {
    auto& pasteboard = *desktop.services.pasteboard;
    const auto before = onMain([&] { return pasteboard.changeCount(); });
    desktop.pasteboard->copy({SimulatedPasteboard::textItem("secret", {std::string(pasteboard_type::concealed)})});
    runtime.mainQueue()->sync([&] {
        EXPECT_EQ(pasteboard.changeCount(), before + 1);
        const auto types = pasteboard.types();
        EXPECT_NE(std::find(types.begin(), types.end(), pasteboard_type::concealed), types.end());
        EXPECT_EQ(pasteboard.string(pasteboard_type::string), "secret");

        const auto cleared = pasteboard.clearContents();
        EXPECT_TRUE(pasteboard.setString("hello", pasteboard_type::string));
        EXPECT_TRUE(pasteboard.setStringList({"/a", "/b"}, pasteboard_type::fileNames));
        EXPECT_EQ(pasteboard.changeCount(), cleared + 2);
        EXPECT_EQ(pasteboard.stringList(pasteboard_type::fileNames), (std::vector<std::string>{"/a", "/b"}));

        PasteboardItem png{{{std::string(pasteboard_type::png), {0x89, 'P', 'N', 'G'}}}};
        EXPECT_TRUE(pasteboard.writeItems({png}));
        EXPECT_EQ(pasteboard.data(pasteboard_type::png), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
        EXPECT_FALSE(pasteboard.string(pasteboard_type::string).has_value());
    });
    desktop.model->setPrompts({.pasteboardRefusesItems = true});
    runtime.mainQueue()->sync([&] {
        EXPECT_FALSE(pasteboard.writeItems({SimulatedPasteboard::textItem("x")}));
        EXPECT_TRUE(pasteboard.types().empty());
    });
}

TEST_F(SimulatedWorkspaceTest, TheLauncherRefusesBadIDsAndTheDockAnswersFromTheScene) {
    auto queue = runtime.makeQueue("test.launch");
    std::vector<std::expected<int32_t, LaunchError>> results;
    for (const char* id : {"-a", "com.apple.Safari;reboot", "", "org.example.Editor", "com.apple.Safari"}) {
        desktop.services.launcher->openBundle(id, queue, [&](auto result) { results.push_back(result); });
    }
    runtime.runUntilIdle();
    ASSERT_EQ(results.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].error(), LaunchError::invalidBundleID);
    ASSERT_TRUE(results[3].has_value());
    EXPECT_EQ(desktop.model->windowNumbers(*results[3]).size(), 0u);  // the window comes after 400 ms
    runtime.advance(400ms);
    EXPECT_EQ(desktop.model->windowNumbers(*results[3]).size(), 1u);
    EXPECT_EQ(results[4], safariPid);
    EXPECT_EQ(desktop.launcher->openedBundles(), (std::vector<std::string>{"org.example.Editor", "com.apple.Safari"}));

    EXPECT_EQ(desktop.services.dockNotifications->send("com.apple.expose.awake"), 0);
    EXPECT_EQ(desktop.services.dockNotifications->send("com.apple.showdesktop.awake"), -1);
    desktop.model->setPrompts({});
    EXPECT_EQ(desktop.services.dockNotifications->send("com.apple.expose.awake"), std::nullopt);
    EXPECT_EQ(MissingDockNotifications().send("com.apple.expose.awake"), std::nullopt);
}

}  // namespace
}  // namespace simulated_workspace_test
}  // namespace orvane
