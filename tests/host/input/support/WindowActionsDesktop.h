#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/input/AccessibilitySemanticBridge.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/runtime/WaitableValue.h"
#include "tests/host/input/support/InputTestDesktop.h"
#include "tests/host/rail/support/ForwardingAccessibility.h"
#include "tests/host/server/support/FakeNeighbours.h"

namespace orvane::testing {

// One main display of 1512 × 982 points and the host's own app (pid 100).
inline constexpr std::string_view windowActionsSceneJson = R"json({
  "hostPid": 100,
  "displays": [
    {"id": 1, "name": "Main", "main": true, "bounds": {"x": 0, "y": 0, "width": 1512, "height": 982},
     "mode": {"pixelWidth": 3024, "pixelHeight": 1964, "refreshRate": 60}}
  ],
  "apps": [{"pid": 100, "bundleID": "com.vardel.orvane.mac", "name": "Orvane"}],
  "pointer": {"x": 700, "y": 500}
})json";

inline DesktopScene windowActionsScene() { return *loadDesktopScene(windowActionsSceneJson); }

inline SceneApp sceneApp(int32_t pid, std::string bundleID, std::string name) {
    SceneApp app;
    app.pid = pid;
    app.bundleID = std::move(bundleID);
    app.name = std::move(name);
    return app;
}

inline SceneWindow sceneWindow(uint32_t number, int32_t owner, Rect bounds) {
    SceneWindow window;
    window.number = number;
    window.ownerPid = owner;
    window.bounds = bounds;
    window.title = fmt::format("Window {}", number);
    return window;
}

// The accessibility layer with every write and action kept as a line
// ("set AXSize 1179x780 on 7", "press AXRaise on 7"). Writes made on a
// blocking queue can be made to take time (the app's slowness), and the
// largest number of writes in flight at once is kept.
class RecordingAccessibility final : public test::ForwardingAccessibility {
  public:
    RecordingAccessibility(Runtime& runtime, std::shared_ptr<Accessibility> inner)
        : ForwardingAccessibility(std::move(inner)), runtime_(runtime) {}

    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const override {
        if (readFails && readFails(element, attribute)) return std::unexpected(AccessibilityError::cannotComplete);
        return inner()->copyAttributeValue(element, attribute);
    }
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override {
        const int now = ++inFlight;
        maxInFlight = std::max(maxInFlight.load(), now);
        if (writeDelay) {
            // Only a blocking queue's task may wait; the worker's queue is one.
            (void)runtime_.makeSignal()->waitFor(writeDelay(attribute));
        }
        auto result = inner()->setAttributeValue(element, attribute, value);
        add(fmt::format("set {} {} on {}", attribute, describe(value), element.token));
        --inFlight;
        return result;
    }
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override {
        add(fmt::format("press {} on {}", action, element.token));
        return inner()->performAction(element, action);
    }

    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(lines_, {});
    }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

    std::function<std::chrono::milliseconds(std::string_view attribute)> writeDelay;
    // Reads it answers with a failure (an app that does not answer them).
    std::function<bool(const AccessibilityElement&, std::string_view attribute)> readFails;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};

  private:
    static std::string describe(const AccessibilityValue& value) {
        if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
        if (const auto* point = std::get_if<Point>(&value)) return fmt::format("({:g},{:g})", point->x, point->y);
        if (const auto* size = std::get_if<Size>(&value)) return fmt::format("{:g}x{:g}", size->width, size->height);
        return "value";
    }
    void add(std::string line) {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
    }
    Runtime& runtime_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An injector with every part (a recording rail fake, the screens, the
// Dock's entry point) and a bridge, over the simulated desktop, with its
// accessibility calls recorded. Calls that wait for the main queue run on
// a blocking queue of the bed's, as the session's semantic queue.
struct WindowActionsBed : InjectorBed {
    enum class Rail { fake, engine };

    explicit WindowActionsBed(DesktopScene scene = windowActionsScene(), Rail railKind = Rail::fake)
        : InjectorBed(std::move(scene)),
          accessibility(std::make_shared<RecordingAccessibility>(runtime, desktop.accessibility)),
          rail(std::make_shared<FakeWindowRail>()),
          engine(railKind == Rail::engine ? WindowRailEngine::make({.runtime = runtime,
                                                                    .windowServer = desktop.windowServer,
                                                                    .workspace = desktop.workspace,
                                                                    .accessibility = accessibility,
                                                                    .launcher = desktop.launcher})
                                          : nullptr),
          semantic(runtime.makeBlockingQueue("com.vardel.orvane.session.semantic")) {
        injector = InputInjector::create(
            {.runtime = runtime,
             .poster = poster,
             .cursor = desktop.cursor,
             .windowServer = windowServer,
             .workspace = desktop.workspace,
             .accessibility = accessibility,
             .windowCatalog = catalog,
             .rail = engine ? std::shared_ptr<WindowRailEngineInterface>(engine) : rail,
             .screens = desktop.screens,
             .dock = desktop.dockNotifications,
             .pathExists = [this](const std::string& path) { return existingPaths.contains(path); }});
        bridge = std::make_shared<AccessibilitySemanticBridge>(
            AccessibilitySemanticBridge::Parts{.runtime = runtime,
                                               .accessibility = accessibility,
                                               .workspace = desktop.workspace,
                                               .windowServer = desktop.windowServer});
    }

    // Runs `call` on the semantic queue and returns its result once the
    // runtime is idle (time does not move).
    template <class Call>
    auto onSemantic(Call call) {
        using Result = decltype(call());
        auto result = std::make_shared<std::optional<Result>>();
        semantic->async([result, call] { result->emplace(call()); });
        runtime.runUntilIdle();
        return result;
    }
    WindowManipulationStatus begin(uint64_t requestID) {
        auto result = onSemantic([this, requestID] { return injector->beginWindowManipulation(requestID); });
        return result->value_or(WindowManipulationStatus{});
    }
    std::optional<Rect> frameOf(uint32_t number) const {
        auto window = desktop.model->window(number);
        if (!window) return std::nullopt;
        return window->bounds;
    }
    void quick(QuickMacAction action) { send(InputEvent::quickAction(action)); }
    size_t countManual() const {
        size_t count = 0;
        for (const auto& line : accessibility->lines()) count += line.starts_with("set AXManualAccessibility") ? 1 : 0;
        return count;
    }

    std::shared_ptr<RecordingAccessibility> accessibility;
    std::shared_ptr<FakeWindowRail> rail;
    // The real engine in the fake's place, when the bed was asked for it.
    std::shared_ptr<WindowRailEngine> engine;
    std::shared_ptr<BlockingQueue> semantic;
    std::shared_ptr<AccessibilitySemanticBridge> bridge;
    std::set<std::string> existingPaths;
};

// The two lines of one shortcut as the recording poster writes them.
inline std::vector<std::string> shortcutLines(uint16_t key, uint64_t flags) {
    std::vector<std::string> lines;
    for (int type : {10, 11}) {
        lines.push_back(fmt::format("type={} flags={:#x} at=(0,0) key={} f42=0x4f5256414e01", type, flags, key));
    }
    return lines;
}

}  // namespace orvane::testing
