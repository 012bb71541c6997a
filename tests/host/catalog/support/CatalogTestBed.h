#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/AtomicFile.h"
#include "platform/store/UserDefaults.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

inline constexpr int32_t terminalPid = 100;
inline constexpr int32_t safariPid = 200;
inline constexpr int32_t chromePid = 300;
inline constexpr uint32_t terminalWindow = 11;
inline constexpr uint32_t virtualDisplayID = 2;
inline const Rect mainDisplay{0, 0, 1440, 900};
inline const Rect stageDisplay{1920, 0, 1600, 1030};

inline SceneWindow sceneWindow(uint32_t number, int32_t pid, Rect bounds, std::string title = "Window") {
    return {.number = number, .ownerPid = pid, .bounds = bounds, .title = std::move(title)};
}

// A 1440 × 900 main display with a 1600 × 1030 one to its right (the stage),
// the host, Terminal with one window, Safari and Chrome with none.
inline DesktopScene catalogScene() {
    DesktopScene scene;
    scene.displays = {
        {.displayID = 1, .name = "Main", .bounds = mainDisplay, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true},
        {.displayID = virtualDisplayID, .name = "Stage", .bounds = stageDisplay, .mode = {1600, 1030, 3200, 2060, 60}},
    };
    scene.apps = {
        {.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
        {.pid = terminalPid, .bundleID = "com.apple.Terminal", .name = "Terminal"},
        {.pid = safariPid, .bundleID = "com.apple.Safari", .name = "Safari"},
        {.pid = chromePid, .bundleID = "com.google.Chrome", .name = "Google Chrome"},
    };
    scene.windows = {sceneWindow(terminalWindow, terminalPid, {420, 240, 900, 560}, "Terminal")};
    return scene;
}

// The catalog over a simulated desktop on virtual time, its files in a
// fresh folder. A second catalog on the same folder stands for a restart.
struct CatalogTestBed {
    explicit CatalogTestBed(DesktopScene scene = catalogScene())
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          capture(std::make_shared<SimulatedScreenCapture>(runtime, desktop.model)),
          windowCatalog(WindowCatalog::create({.runtime = runtime,
                                               .screenCapture = capture,
                                               .windowServer = desktop.windowServer,
                                               .workspace = desktop.workspace,
                                               .accessibility = desktop.accessibility})),
          defaults(std::make_shared<UserDefaults>(folder.path() / "defaults.json")) {
        catalog = makeCatalog();
    }

    ~CatalogTestBed() {
        catalog.reset();
        runtime.runUntilIdle();
    }

    std::shared_ptr<AppCatalog> makeCatalog(std::optional<std::filesystem::path> data = std::nullopt) {
        return AppCatalog::create({.runtime = runtime,
                                   .userDefaults = defaults,
                                   .dataFolder = data ? *data : dataFolder(),
                                   .windowCatalog = windowCatalog,
                                   .windowServer = desktop.windowServer,
                                   .workspace = desktop.workspace,
                                   .accessibility = desktop.accessibility,
                                   .launcher = desktop.launcher,
                                   .screens = desktop.screens,
                                   .appBundles = appBundles});
    }

    std::filesystem::path dataFolder() const { return folder.path() / "data"; }
    std::filesystem::path stagedFile() const { return dataFolder() / "staged_windows.json"; }
    std::filesystem::path workspaceFile() const { return dataFolder() / "last-workspace.json"; }
    std::optional<std::string> fileText(const std::filesystem::path& file) const {
        auto bytes = AtomicFile::read(file, 64 << 20);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    void writeFile(const std::filesystem::path& file, std::string_view text) {
        ASSERT_TRUE(AtomicFile::write(file, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    }

    // Runs a move job to its end on virtual time.
    bool move(MoveWindowRequest request) {
        std::optional<bool> moved;
        catalog->moveExistingWindowToVirtualDisplay(request, [&](bool result) { moved = result; });
        for (int step = 0; step < 1000 && !moved; ++step) advance(std::chrono::milliseconds(5));
        runtime.runUntilIdle();
        return moved.value_or(false);
    }
    void advance(std::chrono::milliseconds by) {
        runtime.advance(by);
        runtime.runUntilIdle();
    }
    Rect bounds(uint32_t window) const { return desktop.model->window(window)->bounds; }

    TemporaryFolder folder;
    VirtualRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<SimulatedScreenCapture> capture;
    std::shared_ptr<WindowCatalog> windowCatalog;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<const AppBundles> appBundles;  // set before makeCatalog() for an inventory
    std::shared_ptr<AppCatalog> catalog;
};

}  // namespace orvane::testing
