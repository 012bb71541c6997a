// The multi-socket burst on real sockets on 127.0.0.1, with short rounds:
// the test's own socket plays the host.

#include "core/reachability/ClientPunchBurst.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/reachability/ClientPunchProbe.h"
#include "core/reachability/DescriptorLimitGuard.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackPeer.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"

extern char** environ;

namespace orvane {
namespace client_punch_burst_net_test {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPeer;

const std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const Bytes nonce(16, 0x3C);
constexpr std::string_view childVariable = "ORVANE_BURST_CHILD";

// The entries of /proc/self/fd: the descriptors this process holds.
std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return fds;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(folder);
    return fds;
}

rlim_t softLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

Bytes hostPacket(PacketChannel channel, uint8_t role, const Bytes& withNonce, const Clock& clock) {
    const auto packet = PunchPacketWire::build(secret, withNonce, role, 0, clock.wallUs());
    Bytes datagram = PacketHeader::make(channel, {}, 0, 46, 0, 0).serialize();
    datagram.insert(datagram.end(), packet->begin(), packet->end());
    return datagram;
}

struct Burst {
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<PunchHitBox> hitBox = PunchHitBox::make();
    testing::Collected<std::string> stages;

    std::unique_ptr<ClientPunchBurst> start(uint16_t port, BurstParams params) {
        auto sockets = std::make_unique<BsdBurstSockets>([this](int fd) -> std::shared_ptr<PunchSocketInterface> {
            auto socket = IPv4PunchUDPSocket::make(io, runtime);
            if (!socket->adopt(fd, {.sendBufferSize = 262'144, .receiveBufferSize = 1'048'576, .serviceClass = 3})) {
                return nullptr;
            }
            return std::make_shared<IPv4PunchSocketAdapter>(socket);
        });
        const Clock& clock = runtime.clock();
        return ClientPunchBurst::start(
            runtime, params, std::move(sockets),
            {.hitBox = hitBox,
             .target = {"127.0.0.1", port},
             .diagnostics = {.stage = "3/4 …"},
             .onDiagnostics = [this](const PunchDiagnosticsSnapshot& d) { stages.add(d.stage); },
             .probe = *ClientPunchProbe::build(PacketChannel::probe, secret, nonce, clock.wallUs()),
             .probeAck = *ClientPunchProbe::build(PacketChannel::probeAck, secret, nonce, clock.wallUs()),
             .secretKeyBase64 = secret,
             .nonce = nonce});
    }
};

const BurstParams shortRounds{.startDelay = 10ms,
                              .rounds = 2,
                              .socketsPerRound = 6,
                              .roundLength = 600ms,
                              .secondSendAfter = 100ms,
                              .pollTimeout = 20ms,
                              .receiveBytes = 256};

std::optional<PacketChannel> channelOf(const Bytes& datagram) {
    const auto header = PacketHeader::deserialize(datagram);
    return header ? std::optional(header->channel) : std::nullopt;
}

TEST(ClientPunchBurstNetTest, AVerifiedHostPacketWinsItsSocketAndForgeriesAreIgnored) {
    Burst burst;
    LoopbackPeer host;
    {
        // The I/O threads open their poller's descriptors with the first socket.
        auto warm = IPv4PunchUDPSocket::make(burst.io, burst.runtime);
        ASSERT_TRUE(warm->bind({}));
        warm->close();
    }
    std::this_thread::sleep_for(50ms);
    const std::set<int> before = openDescriptors();
    // One long round: the test's answers must reach the sockets that probed.
    auto params = shortRounds;
    params.rounds = 1;
    params.roundLength = 5s;
    auto running = burst.start(host.port(), params);

    // One probe from each socket of the round.
    std::vector<uint16_t> sources;
    while (sources.size() < 6) {
        auto probe = host.receive(2000ms);
        ASSERT_TRUE(probe) << "the burst's probes arrive";
        EXPECT_EQ(channelOf(probe->bytes), PacketChannel::probe);
        EXPECT_EQ(probe->bytes.size(), 62u);
        if (std::find(sources.begin(), sources.end(), probe->fromPort) == sources.end()) {
            sources.push_back(probe->fromPort);
        }
    }
    const Clock& clock = burst.runtime.clock();
    Bytes shortOne = hostPacket(PacketChannel::probe, PunchPacketWire::hostRole, nonce, clock);
    shortOne.resize(61);
    host.sendTo(sources[0], hostPacket(PacketChannel::probe, PunchPacketWire::hostRole, Bytes(16, 1), clock));
    host.sendTo(sources[1], hostPacket(PacketChannel::probe, PunchPacketWire::clientRole, nonce, clock));
    host.sendTo(sources[2], shortOne);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(burst.hitBox->hasValue()) << "another nonce, the client role and 61 bytes are ignored";

    host.sendTo(sources[3], hostPacket(PacketChannel::probeAck, PunchPacketWire::hostRole, nonce, clock));
    int acks = 0;
    while (acks < 3) {
        auto datagram = host.receive(2000ms);
        ASSERT_TRUE(datagram);
        if (channelOf(datagram->bytes) != PacketChannel::probeAck) continue;  // a probe still in flight
        EXPECT_EQ(datagram->fromPort, sources[3]) << "the probeAcks leave from the winning socket";
        ++acks;
    }
    ASSERT_TRUE(testing::eventually([&] { return burst.hitBox->hasValue(); }));
    const PunchHit hit = *burst.hitBox->value();
    EXPECT_EQ(hit.ip, "127.0.0.1");
    EXPECT_EQ(hit.port, host.port());
    EXPECT_FALSE(hit.viaRelay);
    EXPECT_EQ(hit.socket->boundPort(), sources[3]) << "the winner is adopted with its port";
    running.reset();
    EXPECT_EQ(burst.stages.values(), std::vector<std::string>{"3/4 5G 对称 NAT4 极速穿透中（第 1 轮）…"});

    // The adopted socket is the only descriptor the burst left behind.
    std::set<int> after = openDescriptors();
    std::set<int> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    EXPECT_EQ(added.size(), 1u);
    hit.socket->close();
}

TEST(ClientPunchBurstNetTest, AFailedBurstClosesEveryDescriptor) {
    Burst burst;
    LoopbackPeer silentHost;
    const std::set<int> before = openDescriptors();
    auto running = burst.start(silentHost.port(), shortRounds);
    ASSERT_TRUE(burst.stages.waitFor(2));
    // The second round ends the burst; the destructor waits for it.
    std::this_thread::sleep_for(700ms);
    running.reset();
    EXPECT_FALSE(burst.hitBox->hasValue());
    EXPECT_EQ(burst.stages.values().back(), "3/4 5G 对称 NAT4 极速穿透中（第 2 轮）…");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_GE(silentHost.drainCount(), 2u * 6u * 2u) << "two sends from six sockets in each of two rounds";
}

// Runs only inside the child process that the test below starts, so that
// lowering this process's limit touches no other test.
TEST(ClientPunchBurstNetTest, ChildLowersItsLimit) {
    if (!std::getenv(std::string(childVariable).c_str())) {
        GTEST_SKIP() << "runs as the child of TheDescriptorLimitIsRaisedDuringABurstAndPutBack";
    }
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_max, 256u);
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t raised = std::min<rlim_t>(limit.rlim_max, 1024);

    Burst burst;
    LoopbackPeer silentHost;
    testing::Collected<rlim_t> during;
    burst.stages.add("");  // the callback below replaces the recording one
    auto params = shortRounds;
    params.rounds = 1;
    auto running = [&] {
        auto sockets = std::make_unique<BsdBurstSockets>([](int) { return nullptr; });
        return ClientPunchBurst::start(
            burst.runtime, params, std::move(sockets),
            {.hitBox = burst.hitBox,
             .target = {"127.0.0.1", silentHost.port()},
             .onDiagnostics = [&](const PunchDiagnosticsSnapshot&) { during.add(softLimit()); },
             .probe = Bytes(62, 0),
             .probeAck = Bytes(62, 0),
             .secretKeyBase64 = secret,
             .nonce = nonce});
    }();
    ASSERT_TRUE(during.waitFor(1));
    EXPECT_EQ(during.values()[0], raised);
    running.reset();
    EXPECT_EQ(softLimit(), 256u) << "the guard puts the limit back";

    {
        SCOPED_TRACE("nested guards restore once, at the last");
        const DescriptorLimitGuard outer;
        {
            const DescriptorLimitGuard inner;
            EXPECT_EQ(softLimit(), raised);
        }
        EXPECT_EQ(softLimit(), raised);
    }
    EXPECT_EQ(softLimit(), 256u);
    {
        SCOPED_TRACE("a limit changed meanwhile is left alone");
        const DescriptorLimitGuard guard;
        limit.rlim_cur = 300;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    EXPECT_EQ(softLimit(), 300u);
}

TEST(ClientPunchBurstNetTest, TheDescriptorLimitIsRaisedDuringABurstAndPutBack) {
    std::string filter = "--gtest_filter=ClientPunchBurstNetTest.ChildLowersItsLimit";
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(childVariable) + "=1");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

}  // namespace
}  // namespace client_punch_burst_net_test
}  // namespace orvane
