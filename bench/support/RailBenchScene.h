#pragma once

#include <string>

#include "platform/desktop/DesktopScene.h"

namespace orvane::bench {

inline constexpr int32_t railHostPid = 100, railFirstPid = 1000;

// One 1440 × 900 display, the host's own app and `appCount` regular apps
// with pids from railFirstPid, named "App <k>"; no window yet.
inline DesktopScene railAppsScene(int32_t appCount) {
    DesktopScene scene{.hostPid = railHostPid};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = railHostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"}};
    for (int32_t app = 0; app < appCount; ++app) {
        scene.apps.push_back({.pid = railFirstPid + app,
                              .bundleID = "org.example.app" + std::to_string(app),
                              .name = "App " + std::to_string(app)});
    }
    return scene;
}

}  // namespace orvane::bench
