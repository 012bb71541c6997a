#include "platform/net/DescriptorWatcher.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/WaitableValue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The real watcher on a socketpair: a readable end is reported on the queue
// while it stays readable, and a cancelled watch goes quiet.
TEST(DescriptorWatcherNetTest, ReportsReadinessOnTheQueueUntilCancelled) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    auto queue = runtime.makeQueue("test.descriptors");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    auto watcher = makeAsioDescriptorWatcher(io.context());

    WaitableValue<bool> writable(runtime);
    auto writeWatch = watcher->watch(pair[0], DescriptorWatcher::Readiness::writable, queue,
                                     [&] { writable.deliver(queue->isCurrent()); });
    EXPECT_EQ(writable.waitFor(5s), true);
    writeWatch->cancel();

    WaitableValue<std::string> read(runtime);
    std::atomic<int> reports{0};
    auto readWatch = watcher->watch(pair[0], DescriptorWatcher::Readiness::readable, queue, [&] {
        ++reports;
        char buffer[16];
        const auto count = ::read(pair[0], buffer, sizeof buffer);
        if (count > 0) read.deliver(std::string(buffer, static_cast<size_t>(count)));
    });
    ASSERT_EQ(::write(pair[1], "hi", 2), 2);
    EXPECT_EQ(read.waitFor(5s), "hi");
    readWatch->cancel();
    queue->sync([] {});
    const int before = reports.load();
    ASSERT_EQ(::write(pair[1], "again", 5), 5);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports.load(), before);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace orvane
