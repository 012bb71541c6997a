#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop/AppBundles.h"
#include "platform/desktop/Launcher.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class AppBundlesTest : public ::testing::Test {
  protected:
    AppBundles bundles() const {
        return AppBundles({.applicationFolders = {folder / "home/applications", folder / "system/applications"},
                           .iconFolders = {folder / "home/icons", folder / "system/icons", folder / "pixmaps"},
                           .locale = "zh_CN.UTF-8"});
    }

    testing::TemporaryFolder folder;
};

TEST_F(AppBundlesTest, EntriesReadAsBundlesWithTheirFlagsNamesAndIcons) {
    write(folder / "system/applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nName[zh_CN]=编辑器\nExec=editor --new %U\n"
          "Icon=org.example.Editor\nNoDisplay=1\nHidden=false\n[Desktop Action New]\nName=Ignored\n");
    // The user's own entry for the same ID wins.
    write(folder / "home/applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=My Editor\nExec=\"/opt/my editor/run\" %f\nIcon=org.example.Editor\n"
          "NoDisplay=true\n");
    write(folder / "system/applications/vendor/tool.desktop",
          "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %i %c %%\nIcon=/abs/tool.png\n"
          "StartupWMClass=ToolWindow\nCategories=System;File\\;Manager;;FileManager\n");
    write(folder / "system/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
    write(folder / "system/applications/bad;id.desktop", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n");
    write(folder / "system/icons/hicolor/48x48/apps/org.example.Editor.png", "png48");
    write(folder / "system/icons/hicolor/256x256/apps/org.example.Editor.png", "png256");
    write(folder / "system/icons/hicolor/scalable/apps/org.example.Editor.svg", "<svg/>");

    const auto apps = bundles().installedApps();
    ASSERT_EQ(apps.size(), 2u);  // the link and the bad ID are left out
    EXPECT_EQ(apps[0].bundleID, "org.example.Editor");
    EXPECT_EQ(apps[0].name, "My Editor");
    EXPECT_EQ(apps[0].command, (std::vector<std::string>{"/opt/my editor/run"}));
    EXPECT_EQ(apps[0].uiElement, BundleFlag(true));
    EXPECT_EQ(apps[1].bundleID, "vendor-tool");
    EXPECT_EQ(apps[1].command, (std::vector<std::string>{"tool", "--icon", "/abs/tool.png", "Tool", "%"}));
    EXPECT_EQ(apps[1].windowClass, "ToolWindow");
    EXPECT_EQ(apps[1].categories, (std::vector<std::string>{"System", "File;Manager", "FileManager"}));
    EXPECT_FALSE(apps[0].windowClass.has_value());
    EXPECT_TRUE(apps[0].categories.empty());

    fs::remove(folder / "home/applications/org.example.Editor.desktop");
    const auto editor = bundles().bundle("org.example.Editor");
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->name, "编辑器");
    EXPECT_EQ(editor->command, (std::vector<std::string>{"editor", "--new"}));
    EXPECT_EQ(editor->uiElement, BundleFlag(std::string("1")));  // not a Boolean: kept as text
    EXPECT_EQ(editor->backgroundOnly, BundleFlag(false));

    EXPECT_EQ(bundles().iconPath(*editor, 160), folder / "system/icons/hicolor/256x256/apps/org.example.Editor.png");
    EXPECT_EQ(bundles().iconPath(*editor, 32), folder / "system/icons/hicolor/48x48/apps/org.example.Editor.png");
    fs::remove_all(folder / "system/icons/hicolor/48x48");
    fs::remove_all(folder / "system/icons/hicolor/256x256");
    EXPECT_EQ(bundles().iconPath(*editor, 160), folder / "system/icons/hicolor/scalable/apps/org.example.Editor.svg");
    AppBundle escaping = *editor;
    escaping.icon = "../../etc/passwd";
    EXPECT_FALSE(bundles().iconPath(escaping, 160).has_value());
}

TEST_F(AppBundlesTest, BadEntriesGetTypedErrors) {
    struct Case {
        std::string text;
        std::string id;
        AppBundleError error;
    };
    const Case cases[] = {
        {"Type=Application\n", "a", AppBundleError::malformed},
        {"[Desktop Entry]\nnot a key\n", "a", AppBundleError::malformed},
        {"[Desktop Entry]\nType=Application\nName=A\n", "a", AppBundleError::notApplication},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=\"open\n", "a", AppBundleError::badExec},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a %z\n", "a", AppBundleError::badExec},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=%f\n", "a", AppBundleError::badExec},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a\n", "-rf", AppBundleError::invalidID},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a\n", "a b", AppBundleError::invalidID},
        {std::string(AppBundleLimits::maxFileBytes + 1, '#'), "a", AppBundleError::tooLarge},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto parsed = AppBundles::parse(cases[i].text, "/x.desktop", cases[i].id, "");
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), cases[i].error);
    }
    std::string many = "[Desktop Entry]\nType=Application\nName=A\nExec=";
    for (size_t i = 0; i <= AppBundleLimits::maxArguments; ++i) many += "a ";
    EXPECT_EQ(AppBundles::parse(many, "/x.desktop", "a", "").error(), AppBundleError::tooLarge);
    EXPECT_EQ(*AppBundles::splitExec(R"(a "b \"c\" \\d" e\ f)"),
              (std::vector<std::string>{"a", R"(b "c" \d)", "e\\", "f"}));
}

TEST_F(AppBundlesTest, TheSimulatedDesktopReadsTheTreeItIsPointedAt) {
    write(folder / "home/applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    DesktopScene scene{.hostPid = 1};
    scene.displays = {{.displayID = 1, .bounds = {0, 0, 100, 100}, .mode = {100, 100, 100, 100, 60}, .isMain = true}};
    VirtualRuntime runtime;
    auto desktop = SimulatedDesktop::make(runtime, scene, bundles().options());
    const auto apps = desktop.services.appBundles->installedApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleID, "org.example.Editor");
    EXPECT_TRUE(SimulatedDesktop::make(runtime, scene).services.appBundles->installedApps().empty());

    // The scene's installed apps are listed too; an entry file of the same ID
    // wins, and an ID no entry could have is left out.
    scene.installedApps = {{.bundleID = "org.example.Editor", .name = "Scene Editor", .bundlePath = "/apps/editor"},
                           {.bundleID = "com.example.Sketch", .name = "Sketch", .bundlePath = "/apps/Sketch.app"},
                           {.bundleID = "-bad", .name = "Bad", .bundlePath = "/apps/bad"}};
    auto withScene = SimulatedDesktop::make(runtime, scene, bundles().options());
    const auto listed = withScene.services.appBundles->installedApps();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].bundleID, "com.example.Sketch");
    EXPECT_EQ(listed[0].path, "/apps/Sketch.app");
    EXPECT_EQ(listed[1].name, "Editor");
    EXPECT_EQ(withScene.services.appBundles->bundle("com.example.Sketch")->name, "Sketch");
}

TEST(BundleIdentifierTest, OnlyDesktopIDCharactersAndNoLeadingDash) {
    for (const char* good : {"org.gnome.Nautilus", "a", "firefox-esr", "x_y.Z-9"})
        EXPECT_TRUE(isValidBundleIdentifier(good)) << good;
    for (const char* bad : {"", "-b", "--version", "a b", "a;b", "a/b", "é", "$(x)", "a\nb"}) {
        EXPECT_FALSE(isValidBundleIdentifier(bad)) << bad;
    }
    EXPECT_FALSE(isValidBundleIdentifier(std::string(256, 'a')));
}

TEST_F(AppBundlesTest, TheLauncherRunsAnEntrysCommandAsAnArgumentVectorAndReapsIt) {
    const auto record = folder / "argv.txt";
    const auto script = folder / "record.sh";
    write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD_FILE\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("RECORD_FILE", record.c_str(), 1);
    write(folder / "home/applications/org.example.Recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
              " \"two words\" '$HOME' ;rm %U\n");

    VirtualRuntime runtime;
    auto launcher = ProcessLauncher::create(runtime, std::make_shared<AppBundles>(bundles()));
    auto queue = runtime.makeQueue("test.launch");
    std::vector<std::expected<int32_t, LaunchError>> results;
    for (const char* id : {"org.example.Recorder", "-org.example.Recorder", "org.example.Missing"}) {
        launcher->openBundle(id, queue, [&](auto result) { results.push_back(result); });
    }
    runtime.runUntilIdle();
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0].has_value()) << message(results[0].error());
    EXPECT_EQ(results[1].error(), LaunchError::invalidBundleID);
    EXPECT_EQ(results[2].error(), LaunchError::notInstalled);

    int status = 0;
    ASSERT_EQ(::waitpid(*results[0], &status, 0), *results[0]);  // the test reaps it first, to read the file
    std::ifstream in(record);
    std::string argv((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(argv, "two words\n'$HOME'\n;rm\n");  // no shell: nothing expanded, nothing run
    EXPECT_EQ(launcher->unreapedChildren(), 1u);
    runtime.advance(ProcessLauncher::reapInterval);
    EXPECT_EQ(launcher->unreapedChildren(), 0u);

    // Where the desktop knows the app runs, opening it brings that copy
    // forward and starts nothing.
    std::vector<std::string> asked;
    launcher->setRunningAppActivator([&](std::string_view bundleID) -> std::optional<int32_t> {
        asked.emplace_back(bundleID);
        return 4242;
    });
    results.clear();
    launcher->openBundle("org.example.Recorder", queue, [&](auto result) { results.push_back(result); });
    runtime.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], 4242);
    EXPECT_EQ(asked, (std::vector<std::string>{"org.example.Recorder"}));
    EXPECT_EQ(launcher->unreapedChildren(), 0u);
    ::unsetenv("RECORD_FILE");
}

}  // namespace
}  // namespace orvane
