// The STUN resend and time-out on virtual time: the socket's queue and timers
// run on a VirtualRuntime while its descriptor lives on a real NetIo, and a
// silent loopback server counts the requests (loopback delivers a send at
// once, so a count right after advance() is exact).

#include <gtest/gtest.h>

#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/LoopbackPeer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(STUNResendNetTest, ResendsOnceAtTheTimeoutsShareAndGivesUpAtTheTimeout) {
    struct Case {
        std::chrono::duration<double> timeout;
        std::optional<std::chrono::microseconds> resendAt;
    };
    for (const Case c : {Case{0.9s, 180'000us}, Case{0.3s, 105'000us}, Case{0.15s, std::nullopt}}) {
        SCOPED_TRACE(c.timeout.count());
        ThreadRuntime realTime;
        NetIo io(realTime);
        VirtualRuntime runtime;
        auto socket = IPv4PunchUDPSocket::make(io, runtime);
        ASSERT_TRUE(socket->bind({.port = 0}));
        testing::LoopbackPeer silent;
        int completions = 0;
        std::optional<MappedAddress> answer = MappedAddress{};
        socket->querySingleSTUN("127.0.0.1", silent.port(), c.timeout, [&](std::optional<MappedAddress> result) {
            ++completions;
            answer = result;
        });
        EXPECT_EQ(silent.drainCount(), 1u) << "the request leaves at once";
        const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(c.timeout);
        auto elapsed = 0us;
        if (c.resendAt) {
            runtime.advance(*c.resendAt - 1us);
            EXPECT_EQ(silent.drainCount(), 0u);
            runtime.advance(1us);
            EXPECT_EQ(silent.drainCount(), 1u) << "the resend";
            elapsed = *c.resendAt;
        }
        runtime.advance(timeout - elapsed - 1us);
        EXPECT_EQ(completions, 0);
        runtime.advance(1us);
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(answer);
        EXPECT_EQ(silent.drainCount(), 0u) << "one resend at most";
        socket->close();
        runtime.runUntilIdle();
    }
}

}  // namespace
}  // namespace orvane
