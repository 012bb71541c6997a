#include "platform/net/PunchUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"

namespace orvane {
namespace punch_udp_socket_net_test {
namespace {

using namespace std::chrono_literals;

size_t openDescriptors() {
    size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

// The loopback address of `family` on `port`.
std::pair<sockaddr_storage, socklen_t> loopback(int family, uint16_t port) {
    sockaddr_storage storage{};
    if (family == AF_INET6) {
        auto& to = reinterpret_cast<sockaddr_in6&>(storage);
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr = in6addr_loopback;
        return {storage, sizeof(sockaddr_in6)};
    }
    auto& to = reinterpret_cast<sockaddr_in&>(storage);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return {storage, sizeof(sockaddr_in)};
}

// Why loopback of `family` cannot be used here, or nothing when it can.
std::optional<std::string> missingLoopback(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no sockets of this family: " + std::string(std::strerror(errno));
    const auto [address, length] = loopback(family, 0);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const int error = errno;
    ::close(fd);
    if (!bound) return "cannot bind loopback: " + std::string(std::strerror(error));
    return std::nullopt;
}

class PunchUdpSocketNetTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (auto missing = missingLoopback(family())) GTEST_SKIP() << *missing;
        socket->setOnDatagram([this](ByteView datagram, const sockaddr_storage&) {
            received.add(Bytes(datagram.begin(), datagram.end()));
        });
        // The first socket makes the I/O threads open their poller's descriptors.
        ASSERT_TRUE(socket->bind({}));
        const size_t withSocket = openDescriptors();
        socket->close();
        ASSERT_TRUE(testing::eventually([&] { return openDescriptors() == withSocket - 1; }));
        base = openDescriptors();
    }

    int family() const { return GetParam(); }
    bool sendFromSocket(uint16_t port) {
        const auto [to, length] = loopback(family(), port);
        return socket->sendTo(Bytes{1, 2, 3}, reinterpret_cast<const sockaddr*>(&to), length);
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<PunchUdpSocket> socket =
        PunchUdpSocket::make(io, runtime.makeQueue("punch"), GetParam(), "OrvaneTest");
    testing::Collected<Bytes> received;
    size_t base = 0;
};

TEST_P(PunchUdpSocketNetTest, ABindOvertakenByALaterBindLeavesTheLaterOnesDescriptor) {
    uint16_t laterPort = 0;
    socket->setBeforeInstallForTesting([&] {
        ASSERT_TRUE(socket->bind({}));
        laterPort = socket->boundPort();
    });
    ASSERT_TRUE(socket->bind({})) << "the overtaken bind is no error";
    ASSERT_NE(laterPort, 0);
    EXPECT_EQ(socket->boundPort(), laterPort);
    EXPECT_TRUE(testing::eventually([&] { return openDescriptors() == base + 1; }))
        << "the overtaken bind's descriptor is closed";
    // The later descriptor receives: the socket sends to itself.
    EXPECT_TRUE(sendFromSocket(laterPort));
    EXPECT_TRUE(received.waitFor(1));
    socket->close();
    EXPECT_TRUE(testing::eventually([&] { return openDescriptors() == base; }));
}

TEST_P(PunchUdpSocketNetTest, ABindOvertakenByACloseLeavesTheSocketClosed) {
    for (const bool openBefore : {true, false}) {
        SCOPED_TRACE(openBefore ? "open before" : "closed before");
        if (openBefore) {
            ASSERT_TRUE(socket->bind({}));
        }
        socket->setBeforeInstallForTesting([&] { socket->close(); });
        ASSERT_TRUE(socket->bind({}));
        EXPECT_TRUE(socket->isClosed());
        EXPECT_EQ(socket->boundPort(), 0);
        EXPECT_FALSE(sendFromSocket(9));
        EXPECT_TRUE(testing::eventually([&] { return openDescriptors() == base; }))
            << "no descriptor outlives the close";
    }
    // A bind that starts after the close opens the socket again.
    ASSERT_TRUE(socket->bind({}));
    EXPECT_FALSE(socket->isClosed());
    EXPECT_NE(socket->boundPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, PunchUdpSocketNetTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET6 ? "IPv6" : "IPv4";
                         });

}  // namespace
}  // namespace punch_udp_socket_net_test
}  // namespace orvane
