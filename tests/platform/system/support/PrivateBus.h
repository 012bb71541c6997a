#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/store/support/TemporaryFolder.h"

extern char** environ;

namespace orvane::testing {

using namespace std::chrono_literals;

// A child process with its output in a file, stopped by its pid.
class Child {
  public:
    Child(std::vector<std::string> arguments, const std::string& outputPath) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Waits for a short-lived child; its exit status, or none after 5 s.
    std::optional<int> wait() {
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private session bus in a temporary folder, open to every user of the
// machine so that a test can send from another account.
class PrivateBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        ::chmod(folder_.path().c_str(), 0755);
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (folder_ / "bus").string()
                              << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        daemon_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
            (folder_ / "daemon.log").string());
        if (!eventually([&] { return listensAt(folder_ / "bus"); })) {
            GTEST_SKIP() << "the private dbus-daemon did not start: " << contents(folder_ / "daemon.log");
        }
        address_ = "unix:path=" + (folder_ / "bus").string();
    }

    TemporaryFolder folder_;
    std::optional<Child> daemon_;
    std::string address_;
};

// dbus-send exits as soon as its signal is written, and a connection that has
// left the bus can no longer be vouched for, so its signal would be dropped.
// strace holds its exit back for half a second: the connection stays while
// the bus tells us who sent the signal.
inline std::vector<std::string> lingering(std::vector<std::string> command) {
    std::vector<std::string> traced = {"/usr/bin/strace",
                                       "-f",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=exit_group",
                                       "-e",
                                       "inject=exit_group:delay_enter=500000"};
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

inline bool canLinger() {
    return ::access("/usr/bin/strace", X_OK) == 0 && ::system("/usr/bin/strace -o /dev/null /bin/true") == 0;
}

}  // namespace orvane::testing
