#include "platform/desktop/DefaultDesktopScene.h"

#include "core/common/Check.h"
#include "platform/desktop/DesktopSceneLoader.h"

namespace orvane {

std::string_view defaultDesktopSceneJson() {
    return R"json({
  "hostPid": 4242,
  "displays": [
    {"id": 1, "name": "Built-in Retina Display", "main": true, "background": "#1E2A44",
     "bounds": {"x": 0, "y": 0, "width": 1512, "height": 982},
     "mode": {"pixelWidth": 3024, "pixelHeight": 1964, "refreshRate": 120}},
    {"id": 2, "name": "Studio Display", "background": "#2B2D42",
     "bounds": {"x": 1512, "y": 0, "width": 2560, "height": 1440},
     "mode": {"pixelWidth": 5120, "pixelHeight": 2880, "refreshRate": 60}}
  ],
  "apps": [
    {"pid": 4242, "bundleID": "com.vardel.orvane.mac", "name": "Orvane"},
    {"pid": 301, "bundleID": "com.apple.finder", "name": "Finder"},
    {"pid": 302, "bundleID": "com.apple.dock", "name": "Dock", "activationPolicy": "accessory"},
    {"pid": 303, "bundleID": "com.apple.controlcenter", "name": "Control Center", "activationPolicy": "accessory"},
    {"pid": 401, "bundleID": "com.apple.Safari", "name": "Safari", "menuBar": {"role": "AXMenuBar", "children": [
      {"role": "AXMenuBarItem", "attributes": {"AXTitle": "Apple"}, "children": [{"role": "AXMenu", "children": [
        {"role": "AXMenuItem", "attributes": {"AXTitle": "About This Mac"}, "actions": ["AXPress"]}]}]},
      {"role": "AXMenuBarItem", "attributes": {"AXTitle": "Safari"}, "children": [{"role": "AXMenu", "children": [
        {"role": "AXMenuItem", "attributes": {"AXTitle": "Quit Safari", "AXMenuItemCmdChar": "Q"},
         "actions": ["AXPress"]}]}]},
      {"role": "AXMenuBarItem", "attributes": {"AXTitle": "File"}, "children": [{"role": "AXMenu", "children": [
        {"role": "AXMenuItem", "attributes": {"AXTitle": "New Window", "AXMenuItemCmdChar": "N"},
         "actions": ["AXPress"], "pressOpensWindowMs": 150},
        {"role": "AXMenuItem"},
        {"role": "AXMenuItem", "attributes": {"AXTitle": "Close Window", "AXMenuItemCmdChar": "W"},
         "actions": ["AXPress"]}]}]}]}},
    {"pid": 402, "bundleID": "com.apple.Terminal", "name": "Terminal"},
    {"pid": 403, "bundleID": "com.apple.mail", "name": "Mail"},
    {"pid": 404, "bundleID": "com.apple.Notes", "name": "Notes"},
    {"pid": 405, "bundleID": "com.apple.dt.Xcode", "name": "Xcode"},
    {"pid": 406, "bundleID": "com.apple.Music", "name": "Music"},
    {"pid": 407, "bundleID": "com.tencent.xinWeChat", "name": "微信"}
  ],
  "windows": [
    {"number": 90, "owner": 303, "layer": 25, "title": "Control Center", "color": "#404040",
     "bounds": {"x": 1300, "y": 0, "width": 180, "height": 24}},
    {"number": 91, "owner": 302, "layer": 20, "title": "Dock", "color": "#5A5A66",
     "bounds": {"x": 256, "y": 912, "width": 1000, "height": 70}},
    {"number": 201, "owner": 401, "title": "Start Page", "color": "#3A7BD5",
     "bounds": {"x": 80, "y": 60, "width": 1100, "height": 760}},
    {"number": 202, "owner": 402, "title": "zsh — 120×40", "color": "#2E3440",
     "bounds": {"x": 420, "y": 240, "width": 900, "height": 560}},
    {"number": 207, "owner": 4242, "title": "Orvane", "color": "#00B894",
     "bounds": {"x": 1000, "y": 420, "width": 480, "height": 360}},
    {"number": 205, "owner": 404, "title": "Shopping", "color": "#FDCB6E",
     "bounds": {"x": 200, "y": 120, "width": 700, "height": 600}},
    {"number": 206, "owner": 301, "title": "Downloads", "color": "#B2BEC3",
     "bounds": {"x": 600, "y": 400, "width": 800, "height": 480}},
    {"number": 203, "owner": 405, "title": "Orvane — Build Succeeded", "color": "#6C5CE7",
     "bounds": {"x": 1600, "y": 80, "width": 1800, "height": 1100}},
    {"number": 204, "owner": 403, "title": "Inbox", "color": "#E17055",
     "bounds": {"x": 2300, "y": 300, "width": 1200, "height": 800}},
    {"number": 208, "owner": 407, "title": "微信", "color": "#07C160",
     "bounds": {"x": 3100, "y": 500, "width": 900, "height": 700}},
    {"number": 209, "owner": 406, "title": "Music", "color": "#FC5C65", "onScreen": false, "minimised": true,
     "bounds": {"x": 100, "y": 100, "width": 1000, "height": 650}},
    {"number": 80, "owner": 301, "layer": -1000, "color": "#1E2A44",
     "bounds": {"x": 0, "y": 0, "width": 1512, "height": 982}}
  ],
  "pointer": {"x": 756, "y": 491, "cursor": "arrow"},
  "audio": {"defaultOutput": 41, "devices": [
    {"id": 41, "uid": "BuiltInSpeakerDevice", "name": "MacBook Pro Speakers",
     "main": {"mute": false, "volume": 0.5}},
    {"id": 42, "uid": "StudioDisplaySpeakers", "name": "Studio Display Speakers",
     "main": {"volume": 0.7}}
  ]}
})json";
}

DesktopScene defaultDesktopScene() {
    auto scene = loadDesktopScene(defaultDesktopSceneJson());
    ORVANE_CHECK(scene.has_value()) << message(scene.error());
    return std::move(*scene);
}

}  // namespace orvane
