// The seat bridge on real sockets: an address this machine does not have
// fails once, logged, and the seat runs on.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "host/seat/IsolatedSeatManager.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/host/seat/support/FakeGuestMachine.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(IsolatedSeatManagerNetTest, ABridgeAddressThisMachineLacksFailsOnceAndTheSeatRunsOn) {
    testing::TemporaryFolder folder;
    ThreadRuntime runtime;
    NetIo io{runtime};
    auto desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::mutex mutex;
    std::condition_variable logged;
    std::vector<std::string> lines;
    std::shared_ptr<IsolatedSeatManager> manager;
    runtime.mainQueue()->sync([&] {
        // 192.0.2.1 is set aside for documentation: no machine has it.
        manager = IsolatedSeatManager::create({.runtime = runtime,
                                               .network = io,
                                               .store = {.dataFolder = folder / "data",
                                                         .cacheFolder = folder / "cache",
                                                         .homeFolder = folder.path(),
                                                         .gatewayIP = "192.0.2.1"},
                                               .bridgeBindAddress = "192.0.2.1",
                                               .appWindows = desktop.appWindows,
                                               .screens = testing::FixedScreenList::single(1512, 982, 2)});
        manager->onLog = [&](const std::string& line) {
            std::lock_guard guard(mutex);
            lines.push_back(line);
            logged.notify_all();
        };
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(logged.wait_for(lock, 10s, [&] { return !lines.empty(); }));
    }
    std::this_thread::sleep_for(300ms);  // time for a second line, which must not come
    runtime.mainQueue()->sync([&] {
        EXPECT_EQ(manager->status().state, IsolatedSeatState::unsupported);
        EXPECT_FALSE(manager->isGuestConnected());
        manager.reset();
    });
    std::lock_guard guard(mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[独立席位] 无法启动独立席位桥接服务 (TCP 9475): ")) << lines[0];
}

}  // namespace
}  // namespace orvane
