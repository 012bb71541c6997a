// orvane-host --desktop x11 with the system around it: the X server that
// goes away ends the host with one line and a failure status.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The lines of `text` at the error level of the log.
std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" error [") != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(X11SystemE2ETest, AnXServerKilledUnderTheHostEndsItWithOneLineAndStatusOne) {
    auto x = testing::XvfbSession::start();
    if (!x) GTEST_SKIP() << x.error();
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11"});
    testing::HostProcess host(root.path(), arguments, {"DISPLAY=" + (*x)->display()});
    ASSERT_TRUE(host.started());
    ASSERT_FALSE(testing::printedPairingLink(host, testing::hostStartTimeout).empty()) << host.errorOutput();
    // No PulseAudio server here: no device at all, nothing simulated.
    if (!std::getenv("PULSE_SERVER")) {
        EXPECT_NE(host.errorOutput().find("audio output through no audio device"), std::string::npos)
            << host.errorOutput();
    }
    const auto before = errorLines(host.errorOutput()).size();

    const auto killed = std::chrono::steady_clock::now();
    (*x)->killServer();
    EXPECT_EQ(host.waitForExit(5s), 1) << host.errorOutput();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    std::printf("the host ended %lld ms after its X server\n", static_cast<long long>(took.count()));

    const auto errors = errorLines(host.errorOutput());
    ASSERT_EQ(errors.size(), before + 1) << host.errorOutput();
    EXPECT_NE(errors.back().find("lost the X display \"" + (*x)->display() + "\""), std::string::npos) << errors.back();
}

}  // namespace
}  // namespace orvane
