#include "host/dashboard/DashboardLinkSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <filesystem>

#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

class DashboardLinkSocketTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("orvane-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
    ThreadRuntime runtime_;
};

TEST_F(DashboardLinkSocketTest, EachAskerGetsANewLinkFromAUserOnlySocket) {
    const auto path = DashboardLinkSocket::pathFor(folder_, 9473);
    EXPECT_EQ(path.filename(), "dashboard-9473.sock");
    EXPECT_FALSE(DashboardLinkSocket::ask(path));  // no host yet

    std::atomic<int> issued{0};
    auto socket = DashboardLinkSocket::start(runtime_, path, [&] { return "link-" + std::to_string(++issued); });
    ASSERT_TRUE(socket) << socket.error();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(DashboardLinkSocket::ask(path).value_or(""), "link-1");
    EXPECT_EQ(DashboardLinkSocket::ask(path).value_or(""), "link-2");

    // A host that stops takes its socket with it; one that did not stop
    // cleanly leaves a file the next start replaces.
    socket->reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    auto again = DashboardLinkSocket::start(runtime_, path, [] { return std::string("after"); });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(DashboardLinkSocket::ask(path).value_or(""), "after");
}

}  // namespace
}  // namespace orvane
