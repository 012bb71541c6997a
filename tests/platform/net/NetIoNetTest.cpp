// The real network objects on loopback, on real time.

#include "platform/net/NetIo.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/common/Log.h"
#include "platform/net/AsioStreamConnection.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Collected.h"
#include "support/LoopbackClient.h"

namespace orvane {
namespace net_io_net_test {
namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::LoopbackSocket;

struct Net {
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.net");
};

TEST(NetIoNetTest, TcpListenerAcceptsIPv4PeersInMappedFormAndCarriesBytesBothWays) {
    Net net;
    auto made = net.io.makeTcpListener({.port = 0, .keepAlive = TcpKeepAlive{}});
    ASSERT_TRUE(made) << made.error().description;
    auto listener = *made;
    ASSERT_NE(listener->boundPort(), 0);
    Collected<std::shared_ptr<StreamConnection>> accepted;
    Collected<NetState> listenerStates;
    listener->setStateHandler([&](const NetState& state) { listenerStates.add(state); });
    listener->setNewConnectionHandler([&](std::shared_ptr<StreamConnection> connection) {
        EXPECT_TRUE(net.queue->isCurrent());
        accepted.add(std::move(connection));
    });
    listener->start(net.queue);
    auto client = LoopbackSocket::tcpConnect(listener->boundPort());
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(accepted.waitFor(1));
    auto connection = accepted.values().front();
    EXPECT_EQ(connection->remoteEndpoint(), (NetEndpoint{"::ffff:127.0.0.1", client.localPort()}));
    EXPECT_EQ(connection->pathInterfaceName(), "lo");
    EXPECT_EQ(listenerStates.values(), std::vector<NetState>{NetState::ready()});

    Collected<std::pair<Bytes, bool>> pieces;
    std::function<void(Bytes, bool, const std::optional<NetError>&)> keep = [&](Bytes content, bool complete,
                                                                                const std::optional<NetError>& error) {
        EXPECT_TRUE(net.queue->isCurrent());
        EXPECT_FALSE(error);
        pieces.add({std::move(content), complete});
    };
    connection->start(net.queue);
    connection->receive(5, 5, keep);
    ASSERT_TRUE(client.write({1, 2, 3}));
    ASSERT_TRUE(client.write({4, 5, 6}));
    ASSERT_TRUE(pieces.waitFor(1));
    connection->receive(1, 10, keep);
    client.shutdownWrite();
    ASSERT_TRUE(pieces.waitFor(2));
    auto got = pieces.values();
    EXPECT_EQ(got[0], (std::pair<Bytes, bool>{{1, 2, 3, 4, 5}, false}));
    if (!got[1].second) {
        // The last byte and the end may arrive apart.
        connection->receive(1, 10, keep);
        ASSERT_TRUE(pieces.waitFor(3));
        got = pieces.values();
        EXPECT_EQ(got[2], (std::pair<Bytes, bool>{{}, true}));
    }
    EXPECT_EQ(got[1].first, Bytes{6});

    Collected<bool> sent;
    connection->send(Bytes{7, 8}, [&](const std::optional<NetError>& error) { sent.add(!error); });
    ASSERT_TRUE(sent.waitFor(1));
    EXPECT_EQ(client.read(10), (Bytes{7, 8}));
    connection->cancel();
    EXPECT_TRUE(client.read(10).empty()) << "cancel closes the connection";
    listener->cancel();
}

TEST(NetIoNetTest, SendsLeaveWholeAndInOrderWhenTheSocketTakesOnlyPartOfOne) {
    Net net;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 16 << 10;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto context = net.io.context();
    auto strand = asio::make_strand(*context);
    asio::local::stream_protocol::socket socket(strand);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto connection = std::make_shared<AsioStreamConnection>(context, strand, std::move(socket), "pair");
    Collected<NetState> states;
    connection->setStateHandler([&](const NetState& state) { states.add(state); });
    connection->start(net.queue);
    ASSERT_TRUE(states.waitFor(1));

    // The first send is bigger than the socket takes at once; the rest queue
    // behind its remainder. Each carries its own byte value.
    Bytes expected;
    Collected<int> completed;
    const auto sendNumbered = [&](int number, size_t headBytes, size_t bodyBytes) {
        Bytes head(headBytes, static_cast<uint8_t>(number));
        Bytes body(bodyBytes, static_cast<uint8_t>(number + 100));
        expected.insert(expected.end(), head.begin(), head.end());
        expected.insert(expected.end(), body.begin(), body.end());
        return connection->sendGathered(std::move(head), std::move(body),
                                        [&, number](const std::optional<NetError>& error) {
                                            EXPECT_FALSE(error);
                                            completed.add(number);
                                        });
    };
    EXPECT_FALSE(sendNumbered(1, 5, 1 << 20));
    EXPECT_FALSE(sendNumbered(2, 3, 0));
    EXPECT_FALSE(sendNumbered(3, 5, 70'000));
    Bytes received;
    std::vector<uint8_t> chunk(1 << 16);
    while (received.size() < expected.size()) {
        const ssize_t count = ::read(fds[1], chunk.data(), chunk.size());
        ASSERT_GT(count, 0);
        received.insert(received.end(), chunk.begin(), chunk.begin() + count);
    }
    EXPECT_TRUE(received == expected);
    ASSERT_TRUE(completed.waitFor(3));
    EXPECT_EQ(completed.values(), (std::vector<int>{1, 2, 3}));

    // On the idle connection a send goes at once and says so, its completion
    // dropped (the next one is the plain send's behind it); after the cancel
    // none goes.
    EXPECT_TRUE(sendNumbered(4, 2, 2));
    connection->send(Bytes{5, 5}, [&](const std::optional<NetError>& error) {
        EXPECT_FALSE(error);
        completed.add(5);
    });
    ASSERT_TRUE(completed.waitFor(4));
    EXPECT_EQ(completed.values(), (std::vector<int>{1, 2, 3, 5}));
    std::array<uint8_t, 8> tail{};
    EXPECT_EQ(::read(fds[1], tail.data(), tail.size()), 6);
    connection->cancel();
    connection->send(Bytes{9}, nullptr);
    EXPECT_EQ(::read(fds[1], tail.data(), tail.size()), 0) << "cancel closes the connection";
    ::close(fds[1]);
}

TEST(NetIoNetTest, AConnectionHandedOverReportsReadyAgainOnItsNewQueueAndKeepsWhatWasNotRead) {
    Net net;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto context = net.io.context();
    auto strand = asio::make_strand(*context);
    asio::local::stream_protocol::socket socket(strand);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto connection = std::make_shared<AsioStreamConnection>(context, strand, std::move(socket), "pair");
    Collected<std::string> events;
    connection->setStateHandler([&](const NetState& state) {
        if (!state.isFailed()) events.add("first ready");
    });
    connection->start(net.queue);
    ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
    Collected<Bytes> firstReads;
    connection->receive(
        3, 3, [&](Bytes content, bool, const std::optional<NetError>&) { firstReads.add(std::move(content)); });
    ASSERT_TRUE(firstReads.waitFor(1));
    EXPECT_EQ(firstReads.values()[0], (Bytes{'a', 'b', 'c'}));

    auto second = net.runtime.makeQueue("test.net.second");
    std::promise<void> handed;
    net.queue->async([&] {
        connection->handOver();
        handed.set_value();
    });
    handed.get_future().wait();
    Collected<bool> onSecond;
    connection->setStateHandler([&](const NetState& state) {
        if (!state.isFailed()) events.add("second ready");
        onSecond.add(second->isCurrent());
    });
    connection->start(second);
    Collected<Bytes> secondReads;
    connection->receive(1, 10, [&](Bytes content, bool, const std::optional<NetError>&) {
        onSecond.add(second->isCurrent());
        secondReads.add(std::move(content));
    });
    ASSERT_TRUE(secondReads.waitFor(1));
    EXPECT_EQ(secondReads.values()[0], (Bytes{'d', 'e', 'f'}));
    EXPECT_EQ(events.values(), (std::vector<std::string>{"first ready", "second ready"}));
    EXPECT_EQ(onSecond.values(), (std::vector<bool>{true, true}));
    connection->cancel();
    ::close(fds[1]);
}

TEST(NetIoNetTest, ABoundPortIsRefusedToASecondListener) {
    Net net;
    auto first = net.io.makeTcpListener({.port = 0});
    ASSERT_TRUE(first);
    const auto second = net.io.makeTcpListener({.port = (*first)->boundPort()});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::address_in_use);
    EXPECT_NE(second.error().description.find("bind tcp [::]:"), std::string::npos) << second.error().description;
    (*first)->cancel();
}

TEST(NetIoNetTest, UdpListenerSortsDatagramsIntoFlowsThatAnswerOnTheSamePath) {
    Net net;
    auto made = net.io.makeUdpListener({.port = 0});
    ASSERT_TRUE(made);
    auto listener = *made;
    Collected<std::shared_ptr<UdpFlow>> flows;
    Collected<std::pair<std::string, Bytes>> received;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
        EXPECT_TRUE(net.queue->isCurrent());
        flow->setReceiveHandler([&, endpoint = flow->remoteEndpoint()](ByteView datagram) {
            EXPECT_TRUE(net.queue->isCurrent());
            received.add(
                {fmt::format("{}:{}", endpoint.address, endpoint.port), Bytes(datagram.begin(), datagram.end())});
        });
        flow->start(net.queue);
        flows.add(std::move(flow));
    });
    listener->start(net.queue);
    auto a = LoopbackSocket::udp();
    auto b = LoopbackSocket::udp();
    ASSERT_TRUE(a.sendTo(listener->boundPort(), {1}));
    ASSERT_TRUE(a.sendTo(listener->boundPort(), {2}));
    ASSERT_TRUE(b.sendTo(listener->boundPort(), {3}));
    ASSERT_TRUE(received.waitFor(3));
    ASSERT_EQ(flows.size(), 2u);
    const auto fromA = fmt::format("::ffff:127.0.0.1:{}", a.localPort());
    std::vector<Bytes> ofA;
    for (const auto& [from, datagram] : received.values()) {
        if (from == fromA) ofA.push_back(datagram);
    }
    EXPECT_EQ(ofA, (std::vector<Bytes>{{1}, {2}}));

    auto flowA = flows.values()[0]->remoteEndpoint().port == a.localPort() ? flows.values()[0] : flows.values()[1];
    EXPECT_FALSE(flowA->send(Bytes(1200, 0x42)));
    EXPECT_EQ(a.read(2000), Bytes(1200, 0x42));
    // A batch arrives whole and in order, also beyond one sendmmsg slice.
    std::vector<Bytes> batch;
    for (int i = 0; i < 20; ++i) batch.push_back(Bytes(1200 - i, static_cast<uint8_t>(i)));
    const std::vector<ByteView> views(batch.begin(), batch.end());
    EXPECT_FALSE(flowA->sendBatch(views));
    for (const Bytes& datagram : batch) EXPECT_EQ(a.read(2000), datagram);

    flowA->cancel();
    EXPECT_TRUE(flowA->send(Bytes{1})) << "a cancelled flow sends nothing";
    ASSERT_TRUE(a.sendTo(listener->boundPort(), {4}));
    ASSERT_TRUE(flows.waitFor(3)) << "the endpoint of a cancelled flow gets a new one";
    EXPECT_NE(flows.values()[2], flowA);
    listener->cancel();
    for (const auto& flow : flows.values()) flow->cancel();
}

TEST(NetIoNetTest, AUdpListenerBoundToAnIPv4AddressTakesAndAnswersItsPeers) {
    Net net;
    auto made = net.io.makeUdpListener({.port = 0, .bindAddress = "127.0.0.1"});
    ASSERT_TRUE(made);
    auto listener = *made;
    Collected<std::shared_ptr<UdpFlow>> flows;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
        flow->setReceiveHandler([flow = flow.get()](ByteView datagram) { (void)flow->send(datagram); });
        flow->start(net.queue);
        flows.add(std::move(flow));
    });
    listener->start(net.queue);
    auto peer = LoopbackSocket::udp();
    ASSERT_TRUE(peer.sendTo(listener->boundPort(), {7, 8}));
    ASSERT_TRUE(flows.waitFor(1));
    EXPECT_EQ(peer.read(2000), (Bytes{7, 8})) << "the flow answers its peer";
    listener->cancel();
    for (const auto& flow : flows.values()) flow->cancel();
}

TEST(NetIoNetTest, AFlowKnowsItsArrivalInterfaceAndMarksWhatItSends) {
    Net net;
    auto listener = *net.io.makeUdpListener({.port = 0, .reuseAddress = false, .trafficClass = 0xB8});
    Collected<std::shared_ptr<UdpFlow>> flows;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
        flow->setReceiveHandler([](ByteView) {});
        flow->start(net.queue);
        flows.add(std::move(flow));
    });
    listener->start(net.queue);
    auto peer = LoopbackSocket::udp();
    const int on = 1;
    ASSERT_EQ(::setsockopt(peer.fd(), IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    ASSERT_TRUE(peer.sendTo(listener->boundPort(), {1}));
    ASSERT_TRUE(flows.waitFor(1));
    const auto flow = flows.values()[0];
    EXPECT_EQ(flow->arrivalInterfaceName(), "lo");

    // The reply's type of service, as the peer's kernel reports it.
    ASSERT_FALSE(flow->send(Bytes{2}));
    pollfd wait{peer.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    uint8_t byte = 0;
    iovec vector{&byte, 1};
    alignas(cmsghdr) uint8_t control[64] = {};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ASSERT_EQ(::recvmsg(peer.fd(), &header, 0), 1);
    std::optional<int> tos;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
        if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_TOS) tos = *CMSG_DATA(message);
    }
    EXPECT_EQ(tos, 0xB8);
    listener->cancel();
    flow->cancel();
}

TEST(NetIoNetTest, AFlowNobodyTakesKeeps256DatagramsAndATakenOneLosesNoneWhileItsQueueIsBusy) {
    Net net;
    auto listener = *net.io.makeUdpListener({.port = 0});
    Collected<std::shared_ptr<UdpFlow>> flows;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) { flows.add(std::move(flow)); });
    listener->start(net.queue);
    auto untaken = LoopbackSocket::udp();
    auto witness = LoopbackSocket::udp();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(untaken.sendTo(listener->boundPort(), {static_cast<uint8_t>(i)}));
    // One socket queue: once the witness is announced, the 300 were filed.
    ASSERT_TRUE(witness.sendTo(listener->boundPort(), {0}));
    ASSERT_TRUE(flows.waitFor(2));
    auto first = flows.values()[0];
    ASSERT_EQ(first->remoteEndpoint().port, untaken.localPort());
    Collected<uint8_t> received;
    first->setReceiveHandler([&](ByteView datagram) { received.add(datagram[0]); });
    first->start(net.queue);
    ASSERT_TRUE(received.waitFor(256));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received.size(), 256u);
    EXPECT_EQ(received.values().back(), 255);

    // Taken: while its queue is held up, the listener stops reading instead
    // of dropping, and the socket's buffer keeps the rest.
    auto busy = net.runtime.makeQueue("test.busy");
    auto taken = flows.values()[1];
    Collected<uint8_t> delivered;
    taken->setReceiveHandler([&](ByteView datagram) { delivered.add(datagram[0]); });
    taken->start(busy);
    std::promise<void> release;
    busy->async([gate = release.get_future().share()] { gate.wait(); });
    // 400: more than the flow holds, well within a default socket buffer.
    for (int i = 1; i <= 400; ++i) ASSERT_TRUE(witness.sendTo(listener->boundPort(), {static_cast<uint8_t>(i)}));
    std::this_thread::sleep_for(100ms);
    release.set_value();
    ASSERT_TRUE(delivered.waitFor(401));
    const auto order = delivered.values();
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<uint8_t>(i)) << i;
    listener->cancel();
    for (const auto& flow : flows.values()) flow->cancel();
}

TEST(NetIoNetTest, PathMonitorReportsThePathOnceStarted) {
    Net net;
    auto monitor = net.io.makePathMonitor();
    Collected<NetworkPath> paths;
    monitor->setUpdateHandler([&](const NetworkPath& path) {
        EXPECT_TRUE(net.queue->isCurrent());
        paths.add(path);
    });
    monitor->start(net.queue);
    ASSERT_TRUE(paths.waitFor(1));
    const auto first = paths.values().front();
    for (const auto& interface : first.availableInterfaces) {
        EXPECT_NE(interface.type, InterfaceType::loopback) << interface.name;
    }
    monitor->cancel();
}

// A wait or a closing task left in a context nobody runs would hold its object,
// and through it the context, for good: LeakSanitizer at exit checks that
// nothing is left behind here.
TEST(NetIoNetTest, ObjectsThatOutliveTheNetIoStillCloseAndFreeAllTheyHold) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("test.net");
    auto io = std::make_unique<NetIo>(runtime);
    auto tcp = io->makeTcpListener({.port = 0});
    auto udp = io->makeUdpListener({.port = 0});
    auto socket = UdpSocket::open(*io, {"127.0.0.1", 0}, queue, [](ByteView, const NetEndpoint&) {});
    ASSERT_TRUE(tcp && udp && socket);
    auto monitor = io->makePathMonitor();
    (*tcp)->start(queue);
    (*udp)->start(queue);
    monitor->start(queue);
    const uint16_t tcpPort = (*tcp)->boundPort();
    io.reset();

    EXPECT_TRUE(LoopbackSocket::tcpConnect(tcpPort).isOpen()) << "still listening until cancelled";
    (*tcp)->cancel();
    EXPECT_FALSE(LoopbackSocket::tcpConnect(tcpPort).isOpen()) << "closed by cancel() itself";
    (*udp)->cancel();
    monitor->cancel();
    socket->reset();
    std::promise<void> drained;
    queue->async([&] { drained.set_value(); });
    EXPECT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
}

TEST(NetIoNetTest, AnAdvertiserWithoutADaemonOnlyLogsIt) {
    // A bus address nobody listens on: the test never reaches a real daemon,
    // so nothing is announced on the machine's network.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus", 1);
    ScopedLogCapture log;
    {
        Net net;
        auto advertiser = net.io.makeServiceAdvertiser();
        advertiser->advertise({.name = "Studio", .type = "_orvane._tcp", .port = 9470, .txt = {{"id", "A"}}});
        for (int i = 0; i < 500 && log->messages("Bonjour").empty(); ++i) std::this_thread::sleep_for(10ms);
        advertiser->withdraw();
    }
    EXPECT_FALSE(log->messages("Bonjour").empty());
}

}  // namespace
}  // namespace net_io_net_test
}  // namespace orvane
