// The one virtual-workspace teardown, on its own: a display and a catalog that
// record each step with the time of a clock that only the teardown's sleeps
// move, so that every settle pause shows as a gap between steps.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "host/stream/VirtualWorkspaceTeardown.h"

namespace orvane {
namespace virtual_workspace_teardown_test {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

struct StepLog {
    std::chrono::milliseconds now{0};
    Steps steps;
    void add(std::string what) { steps.emplace_back(now, std::move(what)); }
};

// One mirrored or plain display of generation 3, as the manager keeps it.
class SteppedDisplays final : public VirtualDisplayManagerInterface {
  public:
    explicit SteppedDisplays(StepLog& log) : log_(log) {}
    VirtualDisplayState state() const override { return state_; }
    std::expected<VirtualDisplayAcquisition, VirtualDisplayError> acquireVirtualDisplay(
        const VirtualDisplayConfiguration&) override {
        return VirtualDisplayAcquisition{};
    }
    void destroyVirtualDisplay(std::optional<uint64_t> generation) override {
        log_.add(fmt::format("destroy({})", generation.value_or(0)));
        if (!generation || *generation == state_.ownerGeneration) state_ = {.ownerGeneration = state_.ownerGeneration};
    }
    bool releasePhysicalMirroring(std::optional<uint64_t> generation, bool force) override {
        log_.add(fmt::format("release({}, force={})", generation.value_or(0), force));
        if (!releases_) return false;
        state_.mirrorMasterDisplayID = 0;
        state_.mirroredPhysicalDisplayIDs.clear();
        return true;
    }
    bool canSwitchModeInPlace(const VirtualDisplayConfiguration&) override { return false; }
    bool enablePhysicalMirroring(uint32_t, bool) override { return false; }
    void repairSystemDockAttachmentIfNeeded(uint32_t) override {}
    bool isPhysicalMirroringActive() const override { return state_.mirrorsPhysicalDisplays(); }
    void setOnBeforeTerminateDestroy(std::function<void()>) override {}
    void setOnTrace(std::function<void(const std::string&)>) override {}
    std::vector<DisplayInfo> listOnlineDisplays() const override { return {}; }

    void show(bool mirroring) {
        state_ = {.activeDisplayID = 55, .ownerGeneration = 3};
        if (mirroring)
            state_ = {.activeDisplayID = 55,
                      .ownerGeneration = 3,
                      .mirrorMasterDisplayID = 1,
                      .mirroredPhysicalDisplayIDs = {2}};
    }
    void rebuildForAnotherOwner() { state_ = {.activeDisplayID = 56, .ownerGeneration = 4}; }
    void refuseRelease() { releases_ = false; }

  private:
    StepLog& log_;
    VirtualDisplayState state_{};
    bool releases_ = true;
};

// Params that differ from the server's only where the case says.
constexpr VirtualWorkspaceTeardownParams strict{.settleAfterMirrorDestroy = 200ms, .anchorMaxAge = 60s};
constexpr VirtualWorkspaceTeardownParams lenient{.settleAfterMirrorDestroy = 220ms,
                                                 .anchorMaxAge = 12s,
                                                 .giveUpAtEveryStep = false,
                                                 .settleOnlyAfterARelease = false};

class VirtualWorkspaceTeardownTest : public ::testing::Test {
  protected:
    VirtualWorkspaceTeardown::Dependencies dependencies() {
        return {
            .displays = displays,
            .catalog = catalog,
            .sleepFor =
                [this](std::chrono::nanoseconds duration) {
                    if (sleepsLeft-- == 0) return false;
                    log.now += std::chrono::duration_cast<std::chrono::milliseconds>(duration);
                    if (onSleep) std::exchange(onSleep, nullptr)();
                    return true;
                },
            .displayBounds = [](uint32_t) { return std::optional(DisplayRect{.width = 1920, .height = 1080}); },
            .noteFrontWindow = [this](std::chrono::seconds maxAge) -> VirtualWorkspaceTeardown::ScheduleDriftRestore {
                log.add(fmt::format("note(maxAge={}s)", maxAge.count()));
                return [this](std::chrono::milliseconds delay) { log.add(fmt::format("restore+{}ms", delay.count())); };
            },
            .releasePointer = [this] { log.add("releasePointer"); },
            .isStillWanted = isStillWanted,
        };
    }
    // The teardown's steps: the catalog's calls merged in at the time they came.
    Steps run(const VirtualWorkspaceTeardownParams& params, bool mirroring) {
        displays.show(mirroring);
        done = VirtualWorkspaceTeardown::run(dependencies(), params, 3, mirroring);
        return log.steps;
    }

    StepLog log;
    SteppedDisplays displays{log};
    // Only the teardown's members record; the rest are never called.
    class Catalog final : public AppCatalogInterface {
      public:
        explicit Catalog(StepLog& log) : log_(log) {}
        void fetchApps(std::vector<WindowInfo>, std::function<void(std::vector<MacAppInfo>)>) override {}
        void moveExistingWindowToVirtualDisplay(MoveWindowRequest, std::function<void(bool)>) override {}
        void captureVirtualWorkspaceSnapshot(const DisplayRect&) override { log_.add("catalog.snapshot"); }
        void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override {
            log_.add(fmt::format("catalog.restoreMoved(spawned={})", options.includingSpawned));
        }
        void capturePhysicalMirrorWindowSnapshotIfNeeded() override {}
        void restorePhysicalMirrorWindowSnapshot() override { log_.add("catalog.restoreMirror"); }
        void rescueOffscreenWindows(std::optional<uint32_t> excluding) override {
            log_.add(fmt::format("catalog.rescue({})", excluding.value_or(0)));
        }
        void clearSuspendedVirtualWorkspace() override {}
        bool preferNewWindowOnVirtualStage() const override { return true; }
        void setPreferNewWindowOnVirtualStage(bool) override {}
        void notePhysicalHostActivity() override {}

      private:
        StepLog& log_;
    } catalog{log};
    std::function<bool()> isStillWanted;
    std::function<void()> onSleep;
    int sleepsLeft = 100;
    bool done = false;
};

TEST_F(VirtualWorkspaceTeardownTest, EachCallerGetsItsOwnPausesAndAnchorAge) {
    struct Case {
        const char* name;
        VirtualWorkspaceTeardownParams params;
        bool mirroring;
        Steps expected;
    };
    const std::vector<Case> cases{
        {"mirroring, grace expiry",
         strict,
         true,
         {{0ms, "note(maxAge=60s)"},
          {0ms, "releasePointer"},
          {0ms, "release(3, force=false)"},
          {90ms, "destroy(3)"},
          {290ms, "catalog.restoreMirror"},
          {290ms, "restore+150ms"},
          {290ms, "restore+450ms"}}},
        {"mirroring, session close",
         lenient,
         true,
         {{0ms, "note(maxAge=12s)"},
          {0ms, "releasePointer"},
          {0ms, "release(3, force=false)"},
          {90ms, "destroy(3)"},
          {310ms, "catalog.restoreMirror"},
          {310ms, "restore+150ms"},
          {310ms, "restore+450ms"}}},
        {"plain",
         strict,
         false,
         {{0ms, "note(maxAge=60s)"},
          {0ms, "releasePointer"},
          {0ms, "catalog.snapshot"},
          {0ms, "catalog.restoreMoved(spawned=true)"},
          {90ms, "destroy(3)"},
          {170ms, "catalog.rescue(0)"},
          {170ms, "restore+150ms"},
          {170ms, "restore+450ms"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log = {};
        EXPECT_EQ(run(c.params, c.mirroring), c.expected);
        EXPECT_TRUE(done);
    }
}

TEST_F(VirtualWorkspaceTeardownTest, AMirrorReleaseThatDidNothingSettlesOnlyWhereTheCallerAsks) {
    for (const auto& [params, destroyAt] : {std::pair{strict, 0ms}, std::pair{lenient, 90ms}}) {
        SCOPED_TRACE(params.anchorMaxAge.count());
        log = {};
        displays.refuseRelease();
        const auto steps = run(params, true);
        ASSERT_GE(steps.size(), 4u);
        EXPECT_EQ(steps[3], (std::pair{destroyAt, std::string("destroy(3)")}));
    }
}

TEST_F(VirtualWorkspaceTeardownTest, ADisplayRebuiltMeanwhileKeepsTheWindowsAndNothingIsRaised) {
    for (const auto& params : {strict, lenient}) {
        SCOPED_TRACE(params.anchorMaxAge.count());
        log = {};
        // The destroy's settle pause is the second sleep of a plain teardown.
        onSleep = [this] { onSleep = [this] { displays.rebuildForAnotherOwner(); }; };
        const auto steps = run(params, false);
        EXPECT_FALSE(done);
        EXPECT_EQ(steps.back().second, "destroy(3)");
    }
}

TEST_F(VirtualWorkspaceTeardownTest, AGenerationMovedBeforeTheDestroyStopsOnlyTheStrictCaller) {
    for (const auto& [params, destroys] : {std::pair{strict, false}, std::pair{lenient, true}}) {
        SCOPED_TRACE(params.anchorMaxAge.count());
        log = {};
        onSleep = [this] { displays.rebuildForAnotherOwner(); };
        const auto steps = run(params, false);
        EXPECT_FALSE(done);
        EXPECT_EQ(steps.back().second == "destroy(3)", destroys);
    }
}

TEST_F(VirtualWorkspaceTeardownTest, AClientBackMeanwhileOrAStoppedRuntimeEndsItSilently) {
    isStillWanted = [] { return false; };
    auto steps = run(strict, true);
    EXPECT_FALSE(done);
    EXPECT_EQ(steps.back().second, "destroy(3)") << "the mirror layout stays as the client left it";

    isStillWanted = nullptr;
    log = {};
    sleepsLeft = 0;
    steps = run(strict, false);
    EXPECT_FALSE(done);
    EXPECT_EQ(steps.back().second, "catalog.restoreMoved(spawned=true)");
}

}  // namespace
}  // namespace virtual_workspace_teardown_test
}  // namespace orvane
