#include "host/seat/SeatGuestBridgeServer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/common/ByteOrder.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/seat/support/SeatBridgePeer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Envelope = SeatBridgeEnvelope;
using testing::SeatBridgePeer;

constexpr std::string_view token = "c2VhdC10b2tlbi0zMi1ieXRlcy1sb25nLWVub3VnaCE=";

class SeatGuestBridgeServerTest : public ::testing::Test {
  protected:
    SeatGuestBridgeServerTest() {
        server = SeatGuestBridgeServer::create({.runtime = runtime,
                                                .network = network,
                                                .expectedToken = std::string(token),
                                                .port = 0,
                                                .bindAddress = "127.0.0.1",
                                                .descriptors = makePolledDescriptorWatcher(runtime)});
        server->setOnLog([this](const std::string& line) { logs.push_back(line); });
        server->setOnConnectionChanged([this](bool connected, std::optional<std::string> name) {
            changes.push_back(connected ? "connected " + name.value_or("?") : "disconnected");
        });
        server->setOnGuestPushControl([this](const ControlMessage& message) { pushes.push_back(message); });
        server->start();
        runtime.runUntilIdle();
        port = server->boundPort();
    }

    SeatBridgePeer connect(std::string address = "::ffff:127.0.0.1") {
        SeatBridgePeer peer{network.connectTcp(port, {std::move(address), 50000})};
        runtime.runUntilIdle();
        return peer;
    }

    SeatBridgePeer authenticated(std::string name = "guest-mac") {
        auto peer = connect();
        peer.send({Envelope::Auth{.token = std::string(token), .guestHostName = name, .accessibilityGranted = true}});
        runtime.runUntilIdle();
        return peer;
    }

    // A socket-device guest: the server takes one end of a socketpair, the
    // test keeps the other.
    struct VsockPeer {
        int fd = -1;
        ~VsockPeer() {
            if (fd >= 0) ::close(fd);
        }
        void send(const Envelope& envelope) const {
            const auto frame = encodeSeatBridgeFrame(envelope).value();
            ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        }
        // Everything readable now; `closed` tells whether the server closed.
        Bytes drain(bool* closed = nullptr) const {
            Bytes bytes;
            uint8_t chunk[65536];
            while (true) {
                const ssize_t count = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (count > 0) {
                    bytes.insert(bytes.end(), chunk, chunk + count);
                    continue;
                }
                if (closed) *closed = count == 0;
                return bytes;
            }
        }
    };
    std::unique_ptr<VsockPeer> vsock() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        server->acceptVsockConnection(pair[0]);
        runtime.runUntilIdle();
        return std::unique_ptr<VsockPeer>(new VsockPeer{pair[1]});
    }
    static std::vector<std::string> names(const Bytes& bytes) {
        SeatBridgeFrameBuffer buffer;
        buffer.append(bytes);
        std::vector<std::string> found;
        while (true) {
            auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
            if (!next || !*next) return found;
            found.emplace_back((*next)->caseName());
        }
    }

    // Forwards a request and records how it ends.
    std::shared_ptr<std::optional<std::optional<ControlMessage>>> forward(std::chrono::milliseconds timeout = 4000ms) {
        auto answer = std::make_shared<std::optional<std::optional<ControlMessage>>>();
        server->forwardControl(ControlMessage::RequestWindowList{}, timeout,
                               [answer](std::optional<ControlMessage> reply) { *answer = std::move(reply); });
        runtime.runUntilIdle();
        return answer;
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::shared_ptr<SeatGuestBridgeServer> server;
    uint16_t port = 0;
    std::vector<std::string> logs;
    std::vector<std::string> changes;
    std::vector<ControlMessage> pushes;
};

TEST(SeatGuestBridgePeerFilterTest, AdmitsTheGuestNetworksAndLoopbackOnly) {
    for (const auto* address : {"192.168.64.7", "192.168.65.2", "127.0.0.1", "::1", "::ffff:192.168.64.9",
                                "::ffff:127.0.0.1", "[::1]", "\"192.168.64.3\""}) {
        EXPECT_TRUE(SeatGuestBridgeServer::isAdmittedPeer(address)) << address;
    }
    for (const auto* address : {"10.0.0.5", "192.168.1.20", "127.0.0.2", "::ffff:10.0.0.5", "", "192.168.640.1"}) {
        EXPECT_FALSE(SeatGuestBridgeServer::isAdmittedPeer(address)) << address;
    }
}

TEST(SeatGuestBridgeTokenTest, EmptyNeverMatches) {
    EXPECT_TRUE(SeatGuestBridgeServer::tokenMatches("abc", "abc"));
    EXPECT_FALSE(SeatGuestBridgeServer::tokenMatches("", ""));
    EXPECT_FALSE(SeatGuestBridgeServer::tokenMatches("abd", "abc"));
    EXPECT_FALSE(SeatGuestBridgeServer::tokenMatches("ab", "abc"));
}

TEST_F(SeatGuestBridgeServerTest, ForeignPeersAndTheFifthPendingAreCancelledAtOnce) {
    EXPECT_TRUE(connect("::ffff:10.0.0.5").isClosed());
    EXPECT_TRUE(connect("192.168.1.20").isClosed());
    std::vector<SeatBridgePeer> peers;
    for (int i = 0; i < 5; ++i) peers.push_back(connect("192.168.64.7"));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(peers[i].isClosed()) << i;
    EXPECT_TRUE(peers[4].isClosed());
}

// Four squatters take every pending place at the times given; one of them
// may be sending its auth piece by piece. A newcomer (the agent) tries at
// each of `tries`, every try sending its auth at once, until one is let in.
TEST_F(SeatGuestBridgeServerTest, ASilentSquatterMakesWayWhenThePlacesAreTaken) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> squattersAt;
        std::optional<std::chrono::milliseconds> partialAuthAt;  // from the first squatter
        std::vector<std::chrono::milliseconds> tries;
        std::optional<size_t> admittedTry;
        std::optional<size_t> yieldedSquatter;
    };
    const std::vector<Case> cases = {
        {"silent 1 s: the longest silent yields", {0ms, 100ms, 200ms, 300ms}, {}, {1000ms}, 0, 0},
        {"silent under 1 s: the newcomer is refused", {0ms, 100ms, 200ms, 300ms}, {}, {999ms}, {}, {}},
        {"an auth arriving keeps its place", {0ms, 100ms, 200ms, 300ms}, 800ms, {1300ms}, 0, 1},
        // The agent retries every 2 s; squatters that opened just before its
        // first try are silent long enough by its second.
        {"the agent is in within 3 s of trying", {0ms, 0ms, 0ms, 0ms}, {}, {500ms, 2500ms}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->stop();
        runtime.runUntilIdle();
        server->start();
        runtime.runUntilIdle();
        port = server->boundPort();
        const auto begin = std::chrono::milliseconds(runtime.clock().monotonicNs() / 1'000'000);
        auto until = [&](std::chrono::milliseconds at) {
            const auto now = std::chrono::milliseconds(runtime.clock().monotonicNs() / 1'000'000) - begin;
            if (at > now) runtime.advance(at - now);
            runtime.runUntilIdle();
        };
        const Bytes auth =
            encodeSeatBridgeFrame({Envelope::Auth{.token = std::string(token), .guestHostName = "agent"}}).value();
        std::vector<SeatBridgePeer> squatters;
        std::optional<size_t> admitted;
        size_t next = 0;
        bool partialSent = false;
        while (squatters.size() < c.squattersAt.size() || next < c.tries.size()) {
            const bool squatterNext = squatters.size() < c.squattersAt.size() &&
                                      (next == c.tries.size() || c.squattersAt[squatters.size()] <= c.tries[next]);
            if (c.partialAuthAt && !partialSent && squatters.size() == c.squattersAt.size() &&
                *c.partialAuthAt <= c.tries[next]) {
                until(*c.partialAuthAt);
                squatters[0].sendRaw(ByteView(auth).first(auth.size() / 2));
                partialSent = true;
            }
            if (squatterNext) {
                until(c.squattersAt[squatters.size()]);
                squatters.push_back(connect("192.168.64.7"));
                continue;
            }
            until(c.tries[next]);
            auto agent = connect("192.168.64.2");
            agent.sendRaw(auth);
            runtime.runUntilIdle();
            if (!agent.isClosed() && server->isGuestConnected()) {
                admitted = next;
                break;
            }
            ++next;
        }
        EXPECT_EQ(admitted, c.admittedTry);
        for (size_t i = 0; i < squatters.size(); ++i) {
            EXPECT_EQ(squatters[i].isClosed(), c.yieldedSquatter == i) << "squatter " << i;
        }
    }
}

TEST_F(SeatGuestBridgeServerTest, SilentConnectionsCloseAfterFiveSeconds) {
    auto silent = connect();
    auto guest = authenticated();
    runtime.advance(4999ms);
    EXPECT_FALSE(silent.isClosed());
    runtime.advance(1ms);
    EXPECT_TRUE(silent.isClosed());
    runtime.advance(60s);
    EXPECT_FALSE(guest.isClosed());
    EXPECT_TRUE(server->isGuestConnected());
}

TEST_F(SeatGuestBridgeServerTest, WrongTokenGetsOneRefusalThenTheClose) {
    auto peer = connect();
    peer.send({Envelope::Auth{.token = "wrong", .guestHostName = "g"}});
    peer.send({Envelope::Ping{}});
    runtime.runUntilIdle();
    EXPECT_EQ(peer.received(),
              (std::vector<Envelope>{{Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}}}));
    EXPECT_TRUE(peer.isClosed());
    EXPECT_TRUE(changes.empty());
}

TEST_F(SeatGuestBridgeServerTest, AnEmptyExpectedTokenAcceptsNobody) {
    server->updateExpectedToken("");
    runtime.runUntilIdle();
    auto peer = connect();
    peer.send({Envelope::Auth{.token = "", .guestHostName = "g"}});
    runtime.runUntilIdle();
    EXPECT_TRUE(peer.isClosed());
    EXPECT_FALSE(server->isGuestConnected());
}

TEST_F(SeatGuestBridgeServerTest, FirstFrameOtherThanAuthClosesWithoutAnswer) {
    auto peer = connect();
    peer.send({Envelope::Ping{}});
    runtime.runUntilIdle();
    EXPECT_TRUE(peer.received().empty());
    EXPECT_TRUE(peer.isClosed());
}

TEST_F(SeatGuestBridgeServerTest, AuthAndPingInOneReadAreBothServed) {
    auto peer = connect();
    Bytes both = encodeSeatBridgeFrame({Envelope::Auth{.token = std::string(token), .guestHostName = "g"}}).value();
    auto ping = encodeSeatBridgeFrame({Envelope::Ping{}}).value();
    both.insert(both.end(), ping.begin(), ping.end());
    peer.sendRaw(both);
    runtime.runUntilIdle();
    EXPECT_EQ(peer.receivedNames(), (std::vector<std::string>{"authResult", "pong"}));
    EXPECT_EQ(peer.received()[0], Envelope{Envelope::AuthResult{.accepted = true}});
    EXPECT_EQ(changes, (std::vector<std::string>{"connected g"}));
    EXPECT_EQ(logs, (std::vector<std::string>{"独立席位增强助手已连入（g，辅助功能: 未授权）"}));
}

TEST_F(SeatGuestBridgeServerTest, ReceiveCapsBeforeAndAfterAuthentication) {
    // Before: the buffered bytes may not pass 16384, even when they would
    // complete a frame the limit allows.
    auto capped = connect();
    Bytes header;
    appendBigEndian(header, uint32_t{16380});
    capped.sendRaw(header);
    capped.sendRaw(Bytes(16379, 'x'));
    runtime.runUntilIdle();
    EXPECT_FALSE(capped.isClosed());
    capped.sendRaw(Bytes(2, 'x'));
    runtime.runUntilIdle();
    EXPECT_TRUE(capped.isClosed());

    // After: one frame of 64 MiB passes.
    auto guest = authenticated();
    Bytes big;
    appendBigEndian(big, uint32_t{0x8000'0000u | 67'108'864u});
    big.resize(4 + 67'108'864, 0);
    guest.sendRaw(big);
    big = {};
    runtime.runUntilIdle();
    guest.send({Envelope::Ping{}});
    runtime.runUntilIdle();
    EXPECT_FALSE(guest.isClosed());
    EXPECT_EQ(guest.receivedNames(), (std::vector<std::string>{"authResult", "pong"}));
}

TEST_F(SeatGuestBridgeServerTest, OversizedHeaderClosesAndDropsTheGuest) {
    auto guest = authenticated();
    Bytes header;
    appendBigEndian(header, uint32_t{67'108'865});
    guest.sendRaw(header);
    runtime.runUntilIdle();
    EXPECT_TRUE(guest.isClosed());
    EXPECT_FALSE(server->isGuestConnected());
    EXPECT_EQ(changes, (std::vector<std::string>{"connected guest-mac", "disconnected"}));
    EXPECT_EQ(logs.back(), "独立席位增强助手已断开（自动切回底层免驱输入）。");
}

TEST_F(SeatGuestBridgeServerTest, ForwardControlEndsOnceEveryWay) {
    auto early = forward();  // no guest: nothing, at once
    ASSERT_TRUE(early->has_value());
    EXPECT_FALSE(early->value().has_value());

    auto guest = authenticated();
    auto timedOut = forward(4000ms);
    ASSERT_EQ(guest.receivedNames().back(), "controlRequest");
    runtime.advance(3999ms);
    EXPECT_FALSE(timedOut->has_value());
    runtime.advance(1ms);
    ASSERT_TRUE(timedOut->has_value());
    EXPECT_FALSE(timedOut->value().has_value());

    auto answered = forward();
    const auto request = *guest.received().back().get<Envelope::ControlRequest>();
    EXPECT_EQ(request.requestID.size(), 36u);
    EXPECT_EQ(request.message, ControlMessage(ControlMessage::RequestWindowList{}));
    guest.send({Envelope::ControlResponse{"someone-else", ControlMessage::WindowList{}}});
    runtime.runUntilIdle();
    EXPECT_FALSE(answered->has_value());
    guest.send({Envelope::ControlResponse{request.requestID, ControlMessage::WindowList{}}});
    runtime.runUntilIdle();
    ASSERT_TRUE(answered->has_value());
    EXPECT_EQ(answered->value(), std::optional<ControlMessage>(ControlMessage::WindowList{}));
    // A late answer after the time-out finds nothing.
    guest.send({Envelope::ControlResponse{request.requestID, ControlMessage::WindowList{}}});
    runtime.runUntilIdle();

    auto dropped = forward();
    guest.peer->closeSending();
    runtime.runUntilIdle();
    ASSERT_TRUE(dropped->has_value());
    EXPECT_FALSE(dropped->value().has_value());
}

TEST_F(SeatGuestBridgeServerTest, PushesAndInputReachOnlyAnAuthenticatedGuest) {
    auto pending = connect();
    server->sendInput(InputEvent::mouseMoveAbs(0.5f, 0.5f));
    server->pushControlToGuest(ControlMessage::ClipboardText{"x", 1});
    runtime.runUntilIdle();
    EXPECT_TRUE(pending.received().empty());

    auto guest = authenticated();
    server->sendInput(InputEvent::mouseMoveAbs(0.5f, 0.5f));
    server->sendReleaseAllInputs();
    server->pushControlToGuest(ControlMessage::ClipboardText{"x", 1});
    guest.send({Envelope::PushControl{ControlMessage::ClipboardText{"from guest", 2}}});
    runtime.runUntilIdle();
    EXPECT_EQ(guest.receivedNames(),
              (std::vector<std::string>{"authResult", "inputEvent", "releaseAllInputs", "pushControl"}));
    // The input travelled raw.
    const Bytes sent = guest.peer->received();
    const auto authLength = loadBigEndianUInt32(sent.data());
    EXPECT_NE(loadBigEndianUInt32(sent.data() + 4 + authLength) & 0x8000'0000u, 0u);
    EXPECT_EQ(pushes, (std::vector<ControlMessage>{ControlMessage::ClipboardText{"from guest", 2}}));
}

TEST_F(SeatGuestBridgeServerTest, ASecondGuestReplacesTheFirstSilently) {
    auto first = authenticated("first");
    auto second = authenticated("second");
    EXPECT_TRUE(first.isClosed());
    EXPECT_FALSE(second.isClosed());
    EXPECT_EQ(changes, (std::vector<std::string>{"connected first", "connected second"}));
    EXPECT_EQ(logs.size(), 2u);
}

TEST_F(SeatGuestBridgeServerTest, StopAndTokenChangeDropTheGuest) {
    auto guest = authenticated();
    server->updateExpectedToken(std::string(token));
    runtime.runUntilIdle();
    EXPECT_TRUE(server->isGuestConnected());
    server->updateExpectedToken("new-token");
    runtime.runUntilIdle();
    EXPECT_TRUE(guest.isClosed());
    EXPECT_EQ(changes, (std::vector<std::string>{"connected guest-mac", "disconnected"}));

    server->updateExpectedToken(std::string(token));
    auto again = authenticated();
    server->stop();
    runtime.runUntilIdle();
    EXPECT_TRUE(again.isClosed());
    EXPECT_EQ(changes.back(), "disconnected");
    const auto count = changes.size();
    server->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(changes.size(), count);
}

TEST_F(SeatGuestBridgeServerTest, AListenerThatCannotBindSaysSo) {
    network.refusePort(port + 1, NetError{std::make_error_code(std::errc::address_in_use), "bind: in use"});
    auto other = SeatGuestBridgeServer::create(
        {.runtime = runtime, .network = network, .expectedToken = "t", .port = static_cast<uint16_t>(port + 1)});
    std::vector<std::string> lines;
    other->setOnLog([&](const std::string& line) { lines.push_back(line); });
    other->start();
    runtime.runUntilIdle();
    EXPECT_EQ(lines,
              (std::vector<std::string>{fmt::format("无法启动独立席位桥接服务 (TCP {}): bind: in use", port + 1)}));
}

TEST_F(SeatGuestBridgeServerTest, VsockGuestAuthenticatesAndIsServed) {
    auto guest = vsock();
    server->pushControlToGuest(ControlMessage::ClipboardText{"early", 1});
    runtime.advance(5ms);
    EXPECT_TRUE(guest->drain().empty());  // nothing for an unauthenticated peer, and no time limit
    runtime.advance(60s);
    guest->send({Envelope::Auth{.token = std::string(token), .guestHostName = "vm", .accessibilityGranted = true}});
    guest->send({Envelope::Ping{}});
    runtime.advance(2ms);
    EXPECT_EQ(names(guest->drain()), (std::vector<std::string>{"authResult", "pong"}));
    EXPECT_TRUE(server->isGuestConnected());
    EXPECT_EQ(logs, (std::vector<std::string>{"独立席位增强助手已通过 vsock 连入（vm，辅助功能: 已授权）"}));
    auto answer = forward();
    runtime.advance(2ms);
    const Bytes sent = guest->drain();
    SeatBridgeFrameBuffer buffer;
    buffer.append(sent);
    const auto envelope = buffer.next(SeatBridgeFraming::authenticatedLimit).value().value();
    const auto* request = envelope.get<Envelope::ControlRequest>();
    ASSERT_NE(request, nullptr);
    guest->send({Envelope::ControlResponse{request->requestID, ControlMessage::WindowList{}}});
    runtime.advance(2ms);
    ASSERT_TRUE(answer->has_value() && answer->value().has_value());
}

TEST_F(SeatGuestBridgeServerTest, VsockWrongTokenClosesWithoutAnswer) {
    auto guest = vsock();
    guest->send({Envelope::Auth{.token = "wrong", .guestHostName = "vm"}});
    runtime.advance(2ms);
    bool closed = false;
    EXPECT_TRUE(guest->drain(&closed).empty());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(changes.empty());
}

TEST_F(SeatGuestBridgeServerTest, ANewVsockConnectionDropsTheGuestAtOnce) {
    auto tcpGuest = authenticated();
    auto first = vsock();
    EXPECT_TRUE(tcpGuest.isClosed());
    EXPECT_FALSE(server->isGuestConnected());
    EXPECT_EQ(changes, (std::vector<std::string>{"connected guest-mac"}));  // dropped silently
    auto second = vsock();
    bool closed = false;
    first->drain(&closed);
    EXPECT_TRUE(closed);
}

TEST_F(SeatGuestBridgeServerTest, BlockedVsockWritesDrainInOrder) {
    auto guest = vsock();
    const int small = 4096;
    ::setsockopt(guest->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    guest->send({Envelope::Auth{.token = std::string(token), .guestHostName = "vm"}});
    runtime.advance(2ms);
    for (int i = 0; i < 40; ++i) {
        server->pushControlToGuest(ControlMessage::ClipboardText{std::string(50'000, 'a' + i % 26), i});
    }
    runtime.advance(2ms);
    std::vector<Envelope> got;
    SeatBridgeFrameBuffer buffer;
    for (int round = 0; round < 2000 && got.size() < 41; ++round) {
        buffer.append(guest->drain());
        while (true) {
            auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
            ASSERT_TRUE(next.has_value());
            if (!*next) break;
            got.push_back(std::move(**next));
        }
        runtime.advance(1ms);
    }
    ASSERT_EQ(got.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        const auto* push = got[static_cast<size_t>(i) + 1].get<Envelope::PushControl>();
        ASSERT_NE(push, nullptr);
        EXPECT_EQ(push->message.get<ControlMessage::ClipboardText>()->changeCount, i);
    }
    EXPECT_TRUE(server->isGuestConnected());
}

TEST_F(SeatGuestBridgeServerTest, AVsockGuestThatDoesNotReadIsDroppedPast64MiB) {
    auto guest = vsock();
    guest->send({Envelope::Auth{.token = std::string(token), .guestHostName = "vm"}});
    runtime.advance(2ms);
    const Bytes event(1 << 20, 0x01);
    for (int i = 0; i < 70; ++i) server->sendInputBytes(event);
    runtime.advance(2ms);
    EXPECT_FALSE(server->isGuestConnected());
    EXPECT_EQ(changes, (std::vector<std::string>{"connected vm", "disconnected"}));
}

}  // namespace
}  // namespace orvane
