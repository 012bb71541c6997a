#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplayManager.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::test {

inline constexpr int32_t hostPid = 100, dockPid = 300;
inline constexpr uint32_t builtInID = 1, externalID = 2;

// A 1920 × 1080 main display and, optionally, a 2560 × 1440 one to its right,
// with the Dock running.
inline DesktopScene virtualDisplayScene(bool withExternal = true) {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {{.displayID = builtInID,
                       .name = "Built-in Display",
                       .bounds = {0, 0, 1920, 1080},
                       .mode = {1920, 1080, 1920, 1080, 60},
                       .isMain = true}};
    if (withExternal) {
        scene.displays.push_back({.displayID = externalID,
                                  .name = "Studio Display",
                                  .bounds = {1920, 0, 2560, 1440},
                                  .mode = {2560, 1440, 5120, 2880, 60}});
    }
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = dockPid,
                   .bundleID = "com.apple.dock",
                   .name = "Dock",
                   .activationPolicy = ActivationPolicy::accessory}};
    scene.dock = {.listSize = {1200, 80}};
    return scene;
}

inline VirtualDisplayConfiguration request(int64_t width, int64_t height, double scale = 1, double rate = 60) {
    return {width, height, scale, rate, std::string(VirtualDisplayManager::defaultDisplayName)};
}

// The manager on a simulated desktop on virtual time. Display-changing
// operations run on a blocking queue, as callers run them; run() waits for
// one in 1 ms steps of virtual time, so the clock stops when it returns.
struct VirtualDisplayTestBed {
    explicit VirtualDisplayTestBed(DesktopScene scene = virtualDisplayScene())
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          manager(VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services))),
          caller(runtime.makeBlockingQueue("test.caller")) {
        manager->setOnTrace([this](const std::string& line) { traces.push_back(line); });
    }

    template <class F>
    auto run(F&& operation) {
        using Result = decltype(operation());
        std::optional<Result> result;
        caller->async([&] { result.emplace(operation()); });
        for (int step = 0; step < 10'000 && !result; ++step) {
            runtime.runUntilIdle();
            if (!result) runtime.advance(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(result.has_value()) << "the operation did not finish";
        return std::move(*result);
    }

    VirtualDisplayManager::Acquisition acquire(const VirtualDisplayConfiguration& config) {
        auto acquired = run([&] { return manager->acquireVirtualDisplay(config); });
        EXPECT_TRUE(acquired.has_value()) << (acquired ? "" : message(acquired.error()));
        return acquired.value_or(VirtualDisplayManager::Acquisition{});
    }

    // Milliseconds of virtual time since the start of the test.
    int64_t elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(runtime.clock().monotonicNow() - start).count();
    }
    int64_t msOf(const DisplayRecord& record) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(record.at - start).count();
    }

    // The records since `mark` as "<ms> <what>", with times since the start.
    std::vector<std::string> recordLines(size_t mark = 0) const {
        std::vector<std::string> lines;
        const auto records = desktop.model->displayRecords();
        for (size_t i = mark; i < records.size(); ++i) lines.push_back(describe(records[i]));
        return lines;
    }
    size_t recordMark() const { return desktop.model->displayRecords().size(); }

    std::string describe(const DisplayRecord& record) const {
        const int64_t ms = msOf(record);
        switch (record.kind) {
            case DisplayRecord::Kind::created: return fmt::format("{} created {}", ms, record.displayID);
            case DisplayRecord::Kind::offered:
                return fmt::format("{} offered {} rotation={} {}", ms, record.displayID, record.rotation,
                                   !record.accepted ? "refused"
                                   : record.ignored ? "ignored"
                                                    : "accepted");
            case DisplayRecord::Kind::modeSet:
                return fmt::format("{} modeSet {} {}x{}px{}x{}@{}{}", ms, record.displayID, record.mode.width,
                                   record.mode.height, record.mode.pixelWidth, record.mode.pixelHeight,
                                   record.mode.refreshRateHz, record.accepted ? "" : " refused");
            case DisplayRecord::Kind::configured: {
                std::string text = fmt::format("{} configured", ms);
                for (const auto& [display, primary] : record.mirrors) text += fmt::format(" {}->{}", display, primary);
                return text;
            }
            case DisplayRecord::Kind::removed: return fmt::format("{} removed {}", ms, record.displayID);
            case DisplayRecord::Kind::ended: return fmt::format("{} ended {}", ms, record.displayID);
        }
        return "?";
    }

    uint32_t mirrorOf(uint32_t displayID) const {
        return desktop.model->display(displayID).value_or(SceneDisplay{}).mirrorOf;
    }

    // Stage lines only, without their times.
    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (const auto& line : traces) {
            if (!line.starts_with("  stage ")) continue;
            const auto text = line.substr(8);
            names.push_back(text.substr(0, text.rfind(" +")));
        }
        return names;
    }

    VirtualRuntime runtime;
    MonotonicTime start = runtime.clock().monotonicNow();
    SimulatedDesktop desktop;
    std::shared_ptr<VirtualDisplayManager> manager;
    std::shared_ptr<BlockingQueue> caller;
    std::vector<std::string> traces;
};

}  // namespace orvane::test
