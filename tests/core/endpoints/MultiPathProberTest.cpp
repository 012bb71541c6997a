// The prober's race on virtual time with scripted connection attempts.

#include "core/endpoints/MultiPathProber.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/net/ScriptedTcpConnector.h"
#include "tests/platform/runtime/support/VirtualTimeTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Answer = ScriptedTcpConnector::Answer;

PathCandidate lan(std::string host) { return {.kind = NetworkPathKind::lan, .host = std::move(host), .port = 9470}; }
PathCandidate ipv6(std::string host) {
    return {.kind = NetworkPathKind::ipv6Direct, .host = std::move(host), .port = 9470};
}
PathCandidate overlay(std::string host) {
    return {.kind = NetworkPathKind::tailscale, .host = std::move(host), .port = 9470};
}

class MultiPathProberTest : public VirtualTimeTest {
  protected:
    std::vector<PathProbeResult> probe(std::vector<PathCandidate> candidates, std::chrono::duration<double> timeout,
                                       std::chrono::milliseconds runFor = 10s) {
        std::optional<std::vector<PathProbeResult>> results;
        call = prober->probe(std::move(candidates), timeout, [&](std::vector<PathProbeResult> reachable) {
            record("done");
            results = std::move(reachable);
        });
        runtime.runUntilIdle();
        runtime.advance(runFor);
        EXPECT_TRUE(results);
        return results.value_or(std::vector<PathProbeResult>{});
    }
    uint64_t doneAtMs() const {
        for (const auto& event : events) {
            if (event.what == "done") return event.atMs;
        }
        return UINT64_MAX;
    }

    std::shared_ptr<ScriptedTcpConnector> connector = std::make_shared<ScriptedTcpConnector>(runtime);
    std::shared_ptr<MultiPathProber> prober = MultiPathProber::make(runtime, connector);
    std::shared_ptr<PathProbeCall> call;
};

TEST_F(MultiPathProberTest, OneReadyPathEndsTheRace200MsLater) {
    connector->script("10.0.0.2", 9470, Answer{.delay = 5ms});
    const auto results = probe({lan("10.0.0.2"), lan("10.0.0.3")}, 2s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].candidate.host, "10.0.0.2");
    EXPECT_DOUBLE_EQ(results[0].rttMs, 5.0);
    EXPECT_TRUE(results[0].reachable);
    EXPECT_EQ(doneAtMs(), 205u);
    EXPECT_EQ(connector->cancelledCount(), 1u);
}

TEST_F(MultiPathProberTest, RanksByAdjustedRtt) {
    connector->script("10.0.0.2", 9470, Answer{.delay = 10ms});
    connector->script("100.101.1.1", 9470, Answer{.delay = 6ms});
    connector->script("2001:db8::1", 9470, Answer{.delay = 20ms});
    connector->script("2001:db8::2", 9470, Answer{.delay = 10ms});
    const auto results = probe({overlay("100.101.1.1"), ipv6("2001:db8::1"), ipv6("2001:db8::2"), lan("10.0.0.2")}, 1s);
    std::vector<std::string> order;
    for (const auto& result : results) order.push_back(result.candidate.host);
    // 10.0.0.2 at 2, the overlay at 6, the first IPv6 at 20, the second at 25.
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.2", "100.101.1.1", "2001:db8::1", "2001:db8::2"}));
    EXPECT_EQ(doneAtMs(), 20u);
}

TEST_F(MultiPathProberTest, FatalErrorsEndAProbeAtOnceOthersWaitForTheTimeout) {
    const std::vector<std::pair<int, uint64_t>> cases = {
        {ECONNREFUSED, 3}, {EHOSTUNREACH, 3},  {ENETUNREACH, 3}, {ENETDOWN, 3},
        {EHOSTDOWN, 3},    {EADDRNOTAVAIL, 3}, {ETIMEDOUT, 100}, {0, 100},
    };
    for (const auto& [error, expectedMs] : cases) {
        SCOPED_TRACE(error);
        events.clear();
        const uint64_t startMs = (runtime.clock().monotonicNs() - start) / 1'000'000;
        connector->script("10.0.0.9", 9470, Answer{.delay = 3ms, .outcome = TcpConnectOutcome::failed(error)});
        EXPECT_TRUE(probe({lan("10.0.0.9")}, 0.05s).empty());
        EXPECT_EQ(doneAtMs() - startMs, expectedMs);
    }
}

TEST_F(MultiPathProberTest, AnEmptyListOrACancelledCallEndsWithWhatOpened) {
    EXPECT_TRUE(probe({}, 1s, 0ms).empty());
    EXPECT_EQ(doneAtMs(), 0u);
    EXPECT_TRUE(connector->attempts().empty());

    events.clear();
    std::optional<std::vector<PathProbeResult>> results;
    call = prober->probe({lan("10.0.0.2"), lan("10.0.0.3")}, 5s,
                         [&](std::vector<PathProbeResult> reachable) { results = std::move(reachable); });
    runtime.runUntilIdle();
    runtime.advance(1s);
    EXPECT_FALSE(results);
    call->cancel();
    runtime.runUntilIdle();
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    EXPECT_EQ(connector->cancelledCount(), 2u);
}

}  // namespace
}  // namespace orvane
