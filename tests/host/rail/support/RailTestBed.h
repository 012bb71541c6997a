#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CountingWindowServer.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::test {

inline constexpr int32_t railHostPid = 100;

// A scene with one 1440 × 900 display and the host's own app.
inline DesktopScene railScene() {
    DesktopScene scene{.hostPid = railHostPid};
    scene.displays = {{.displayID = 1,
                       .name = "Main",
                       .bounds = {0, 0, 1440, 900},
                       .mode = {1440, 900, 2880, 1800, 60},
                       .isMain = true}};
    scene.apps = {{.pid = railHostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"}};
    return scene;
}

inline SceneWindow railWindow(uint32_t number, int32_t owner, Rect bounds, std::string title = {}) {
    return {.number = number, .ownerPid = owner, .bounds = bounds, .title = std::move(title)};
}

// Notes (31), Viewer (41) and Editor (51), one window each, Notes in front.
inline DesktopScene threeAppScene() {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.example.notes", .name = "Notes"});
    scene.apps.push_back({.pid = 400, .bundleID = "com.example.viewer", .name = "Viewer"});
    scene.apps.push_back({.pid = 500, .bundleID = "com.example.editor", .name = "Editor"});
    scene.windows = {railWindow(31, 300, {0, 0, 800, 600}, "One"), railWindow(41, 400, {100, 100, 800, 600}, "Two"),
                     railWindow(51, 500, {200, 200, 800, 600}, "Three")};
    scene.frontmostPid = 300;
    return scene;
}

// A virtual runtime, a simulated desktop and an engine on it that reads the
// window list through a counting window server.
struct RailTestBed {
    explicit RailTestBed(DesktopScene scene)
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          windowServer(std::make_shared<CountingWindowServer>(desktop.windowServer)),
          engine(WindowRailEngine::make({.runtime = runtime,
                                         .windowServer = windowServer,
                                         .workspace = desktop.workspace,
                                         .accessibility = desktop.accessibility,
                                         .launcher = desktop.launcher})) {}

    // An engine of another simulated process on the same desktop.
    std::shared_ptr<WindowRailEngine> makeEngine(int32_t pid, std::shared_ptr<DistributedNotificationCenter> center,
                                                 std::filesystem::path folder) {
        return WindowRailEngine::make({.runtime = runtime,
                                       .windowServer = windowServer,
                                       .workspace = desktop.workspace,
                                       .accessibility = desktop.accessibility,
                                       .ownPid = pid,
                                       .notificationCenter = std::move(center),
                                       .ecosystemFolder = std::move(folder),
                                       .launcher = desktop.launcher});
    }

    std::vector<std::string> ids() {
        std::vector<std::string> result;
        for (const auto& item : engine->enumerateRealRailWindows()) result.push_back(item.id);
        return result;
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<CountingWindowServer> windowServer;
    std::shared_ptr<WindowRailEngine> engine;
};

}  // namespace orvane::test
