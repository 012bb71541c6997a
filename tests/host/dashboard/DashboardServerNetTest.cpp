#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/dashboard/DashboardServer.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

// A listening TCP socket on a free loopback port, held for the test.
struct HeldPort {
    HeldPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)::listen(fd, 1);
        (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd;
    uint16_t port = 0;
};

TEST(DashboardServerNetTest, APortInUseIsAFailureNotAShare) {
    ThreadRuntime runtime;
    HeldPort held;
    auto started = DashboardServer::start(runtime, nullptr, std::make_shared<DashboardFeed>(), {.port = held.port});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(std::to_string(held.port)), std::string::npos);
}

TEST(DashboardServerNetTest, EachStartHasItsOwnTokenAndStopsTwiceSafely) {
    ThreadRuntime runtime;
    auto first = DashboardServer::start(runtime, nullptr, std::make_shared<DashboardFeed>(), {.port = 0});
    auto second = DashboardServer::start(runtime, nullptr, std::make_shared<DashboardFeed>(), {.port = 0});
    ASSERT_TRUE(first && second);
    const std::string prefix = "http://127.0.0.1:" + std::to_string((*first)->port()) + "/login?token=";
    ASSERT_TRUE((*first)->loginURL().starts_with(prefix));
    const std::string token = (*first)->loginURL().substr(prefix.size());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE((*second)->loginURL().substr((*second)->loginURL().find("token=")), "token=" + token);
    (*first)->stop();
    (*first)->stop();
}

}  // namespace
}  // namespace orvane
