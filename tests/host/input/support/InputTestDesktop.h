#pragma once

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/capture/WindowCatalog.h"
#include "host/input/InputInjector.h"
#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::testing {

// A main display of 1920 × 1080 and, right of it at x 1920, a 1280 × 800
// display the tests treat as the virtual one; Notes fills that display and
// has a focused text field; Safari sits on the main display.
inline constexpr std::string_view inputTestSceneJson = R"json({
  "hostPid": 100,
  "displays": [
    {"id": 1, "name": "Main", "main": true, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
     "mode": {"pixelWidth": 1920, "pixelHeight": 1080, "refreshRate": 60}},
    {"id": 2, "name": "Virtual", "bounds": {"x": 1920, "y": 0, "width": 1280, "height": 800},
     "mode": {"pixelWidth": 2560, "pixelHeight": 1600, "refreshRate": 60}}
  ],
  "apps": [
    {"pid": 100, "bundleID": "com.vardel.orvane.mac", "name": "Orvane"},
    {"pid": 300, "bundleID": "com.apple.Notes", "name": "Notes",
     "focusPath": [{"role": "AXTextArea", "settable": ["AXValue"], "attributes": {"AXValue": ""}}]},
    {"pid": 400, "bundleID": "com.apple.Safari", "name": "Safari", "frontmost": true}
  ],
  "windows": [
    {"number": 31, "owner": 300, "title": "Notes", "bounds": {"x": 1920, "y": 0, "width": 1280, "height": 800}},
    {"number": 41, "owner": 400, "title": "Safari", "bounds": {"x": 100, "y": 100, "width": 1200, "height": 800}}
  ],
  "pointer": {"x": 500, "y": 500}
})json";

inline DesktopScene inputTestScene() { return *loadDesktopScene(inputTestSceneJson); }

// Posts into the simulated desktop and keeps one line per event and warp.
class RecordingPoster final : public EventPoster {
  public:
    explicit RecordingPoster(std::shared_ptr<EventPoster> inner) : inner_(std::move(inner)) {}
    bool isAvailable() const override { return available; }
    void post(const SystemEvent& event) override {
        add(describe(event));
        inner_->post(event);
    }
    void warpPointer(Point location, bool reassociate) override {
        add(fmt::format("warp ({:g},{:g}){}", location.x, location.y, reassociate ? "" : " apart"));
        inner_->warpPointer(location, reassociate);
    }
    double secondsSinceLastEvent(SystemEventType type) const override { return inner_->secondsSinceLastEvent(type); }

    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(lines_, {});
    }
    std::atomic<bool> available{true};

  private:
    void add(std::string line) {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
    }
    std::shared_ptr<EventPoster> inner_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Counts the one-window lookups (a window's bounds or owner) the host makes.
class CountingWindowServer final : public WindowServer {
  public:
    explicit CountingWindowServer(std::shared_ptr<WindowServer> inner) : inner_(std::move(inner)) {}
    std::optional<std::vector<WindowListEntry>> windowList(WindowListQuery query) const override {
        return inner_->windowList(query);
    }
    std::optional<WindowListEntry> window(uint32_t windowNumber) const override {
        ++windowLookups;
        return inner_->window(windowNumber);
    }
    std::vector<uint32_t> onlineDisplays() const override { return inner_->onlineDisplays(); }
    std::vector<uint32_t> activeDisplays() const override { return inner_->activeDisplays(); }
    uint32_t mainDisplayID() const override { return inner_->mainDisplayID(); }
    std::optional<Rect> displayBounds(uint32_t displayID) const override { return inner_->displayBounds(displayID); }
    std::optional<DisplayMode> currentMode(uint32_t displayID) const override { return inner_->currentMode(displayID); }
    uint32_t mirrorSetPrimary(uint32_t displayID) const override { return inner_->mirrorSetPrimary(displayID); }

    mutable std::atomic<int> windowLookups{0};

  private:
    std::shared_ptr<WindowServer> inner_;
};

// An injector on virtual time over the simulated desktop, with its posts
// recorded and its callbacks' calls kept as lines.
struct InjectorBed {
    explicit InjectorBed(DesktopScene scene = inputTestScene())
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          poster(std::make_shared<RecordingPoster>(desktop.eventPoster)),
          windowServer(std::make_shared<CountingWindowServer>(desktop.windowServer)),
          catalog(WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                                         windowServer, desktop.workspace, desktop.accessibility})),
          injector(InputInjector::create({.runtime = runtime,
                                          .poster = poster,
                                          .cursor = desktop.cursor,
                                          .windowServer = windowServer,
                                          .workspace = desktop.workspace,
                                          .accessibility = desktop.accessibility,
                                          .windowCatalog = catalog})) {
        injector->setOnPointerClickCompleted([this](uint8_t count, std::optional<Point> point) {
            std::lock_guard guard(mutex);
            clicks.push_back(point ? fmt::format("click {} at ({:g},{:g})", count, point->x, point->y)
                                   : fmt::format("click {}", count));
        });
        injector->setOnSyntheticPointerEvent([this](Point) { ++syntheticReports; });
    }

    void send(const InputEvent& event) {
        injector->inject(event);
        runtime.runUntilIdle();
    }
    void advanceMs(int ms) {
        runtime.advance(std::chrono::milliseconds(ms));
        runtime.runUntilIdle();
    }
    std::vector<std::string> takeClicks() {
        std::lock_guard guard(mutex);
        return std::exchange(clicks, {});
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<RecordingPoster> poster;
    std::shared_ptr<CountingWindowServer> windowServer;
    std::shared_ptr<WindowCatalog> catalog;
    std::shared_ptr<InputInjector> injector;
    std::mutex mutex;
    std::vector<std::string> clicks;
    std::atomic<int> syntheticReports{0};
};

}  // namespace orvane::testing
