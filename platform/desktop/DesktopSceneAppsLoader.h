#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/DesktopSceneLoader.h"

// The part of the scene loader that reads what apps do beyond their windows:
// their accessibility trees, the apps installed but not running, the spaces,
// the window list's failures and the system's answers to prompts; used by
// DesktopSceneLoader.cpp only.
//
//   on an app:    "bundlePath": "/usr/share/applications/org.gnome.Nautilus.desktop",
//                 "hidden": false, "responseMs": 100, "icon": "#3A7BD5",
//                 "menuBar": ELEMENT, "extrasMenuBar": ELEMENT, "focusPath": [ELEMENT, …]
//   ELEMENT:      {"role": "AXMenuItem", "attributes": {"AXTitle": "New Window", "AXEnabled": true,
//                  "AXMenuItemCmdChar": "N", "AXPosition": {"x": 0, "y": 0},
//                  "AXSize": {"width": 10, "height": 10}},
//                  "settable": ["AXValue"], "actions": ["AXPress"], "children": [ELEMENT, …],
//                  "pressOpensWindowMs": 200}
//                 (a Boolean, integer, real or text attribute, a point or a size)
//   on a window:  "space": 2, "withheld": ["bounds"], "fullScreen": false,
//                 "subrole": "AXStandardWindow", "buttons": {"close": true, "minimize": true,
//                 "fullScreen": true}, "actions": ["AXClose", "AXCancel"]
//   on the scene: "activeSpace": 1, "windowListFails": false, "frontmost": 401,
//                 "installedApps": [{"bundleID": "org.example.Editor", "name": "Editor",
//                   "bundlePath": "/apps/org.example.Editor.desktop", "launchMs": 400,
//                   "window": {"x": 100, "y": 100, "width": 800, "height": 600}}]
//                   ("launchMs": null: the launch never shows up)
//                 "prompts": {"accessibility": false, "screenRecording": false, "urlsOpen": true,
//                   "dockNotifications": ["com.apple.expose.awake"], "pasteboardRefusesItems": false}
//                   (no "dockNotifications": the Dock's entry point is missing)
namespace orvane::scene_apps {

struct Limits {
    static constexpr size_t maxElementsPerTree = 4096;
    static constexpr size_t maxDepth = 16;
    static constexpr size_t maxAttributes = 64;  // per element, also actions and settable names
    static constexpr size_t maxTextBytes = 4096;
    static constexpr size_t maxInstalledApps = 1024;
    static constexpr size_t maxListEntries = 64;  // withheld keys, Dock notifications
    static constexpr int64_t maxDelayMs = 600'000;
};

std::expected<void, SceneError> decodeApp(const nlohmann::json& value, const std::string& where, SceneApp& app);
std::expected<void, SceneError> decodeWindow(const nlohmann::json& value, const std::string& where,
                                             SceneWindow& window);
std::expected<void, SceneError> decode(const nlohmann::json& root, DesktopScene& scene);
std::expected<void, SceneError> validate(const DesktopScene& scene);

}  // namespace orvane::scene_apps
