// The grace timer on its own: its armed state and generation, on virtual time,
// with the server's neighbours faked and "a client streams" a plain switch.

#include <gtest/gtest.h>

#include <atomic>

#include "host/server/VirtualDisplayGraceTeardown.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeNeighbours.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;

class VirtualDisplayGraceTeardownTest : public ::testing::Test {
  protected:
    void TearDown() override {
        onQueue([&] { grace.reset(); });
    }

    template <class F>
    void onQueue(F work) {
        queue->async(std::move(work));
        runtime.runUntilIdle();
    }
    struct Armed {
        bool armed = false;
        std::optional<uint64_t> generation;
        friend bool operator==(const Armed&, const Armed&) = default;
    };
    Armed armed() {
        return queue->sync([&] { return Armed{grace->isArmed(), grace->armedGeneration()}; });
    }
    std::vector<std::string> steps() {
        std::vector<std::string> names;
        for (auto& name : events.names()) {
            if (!name.starts_with("windowLock.")) names.push_back(std::move(name));
        }
        return names;
    }

    VirtualRuntime runtime;
    EventLog events{runtime.clock()};
    std::shared_ptr<BlockingQueue> queue = runtime.makeBlockingQueue("test.server");
    std::shared_ptr<testing::FakeVirtualDisplayManager> displays =
        std::make_shared<testing::FakeVirtualDisplayManager>(events);
    std::atomic<bool> clientStreams{false};
    std::vector<std::string> lines;
    std::shared_ptr<VirtualDisplayGraceTeardown> grace =
        std::make_shared<VirtualDisplayGraceTeardown>(VirtualDisplayGraceTeardown::Dependencies{
            .runtime = runtime,
            .queue = queue,
            .displays = displays,
            .catalog = testing::makeFakeAppCatalog(events),
            .fence = std::make_shared<testing::FakeMouseFence>(events),
            .rail = std::make_shared<testing::FakeWindowRail>(),
            .windowLock = std::make_shared<testing::FakeWindowLock>(events, runtime.makeQueue("test.restore")),
            .displayBounds = [](uint32_t) { return std::optional(DisplayRect{.width = 1600, .height = 1000}); },
            .log = [this](const std::string& line) { lines.push_back(line); },
            .isStillWanted = [this] { return !clientStreams.load(); },
        });
};

TEST_F(VirtualDisplayGraceTeardownTest, ArmsOnlyForADisplayAndARequestRestartsTheFullPeriod) {
    onQueue([&] { grace->schedule(std::nullopt); });
    EXPECT_EQ(armed(), (Armed{})) << "no display, nothing to wait for";

    displays->showDisplay(5, 3, false);
    onQueue([&] { grace->scheduleIfNoneArmed(); });
    EXPECT_EQ(armed(), (Armed{true, 3}));
    runtime.advance(500s);
    onQueue([&] { grace->schedule(9); });
    EXPECT_EQ(armed(), (Armed{true, 9})) << "the given generation wins";
    onQueue([&] { grace->scheduleIfNoneArmed(); });
    EXPECT_EQ(armed(), (Armed{true, 9})) << "a running timer keeps its deadline and generation";
    runtime.advance(599s);
    EXPECT_TRUE(steps().empty()) << "the second request restarted the 600 s";
    onQueue([&] { grace->cancel(); });
    EXPECT_EQ(armed(), (Armed{}));
    runtime.advance(10min);
    EXPECT_TRUE(steps().empty());
}

TEST_F(VirtualDisplayGraceTeardownTest, ExpiryTearsDownUnlessAClientStreams) {
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming);
        events.clear();
        lines.clear();
        clientStreams = streaming;
        displays->showDisplay(5, 3, true);
        onQueue([&] { grace->scheduleIfNoneArmed(); });
        runtime.advance(46s);
        EXPECT_EQ(armed(), (Armed{})) << "expiry disarms either way";
        if (streaming) {
            EXPECT_TRUE(steps().empty());
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(steps(), (std::vector<std::string>{"fence.deactivate", "displays.releaseMirroring(3, force=false)",
                                                     "displays.destroy(3)", "catalog.restoreMirrorSnapshot"}));
        EXPECT_EQ(lines, (std::vector<std::string>{"Retina 镜像屏空闲超过 45 秒，已自动恢复物理 4K 显示器。"}));
    }
}

}  // namespace
}  // namespace orvane
