#include "platform/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace orvane {
namespace child_process_test {
namespace {

std::vector<std::string> allLines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.readLine()) lines.push_back(*line);
    return lines;
}

std::unique_ptr<ChildProcess> startShell(std::string script, std::map<std::string, std::string> environment = {}) {
    auto child = ChildProcess::start({.arguments = {"sh", "-c", std::move(script)}, .environment = environment});
    EXPECT_TRUE(child.has_value()) << child.error();
    return child ? std::move(*child) : nullptr;
}

TEST(ChildProcessTest, BothStreamsArriveAsLinesAndTheStatusAfter) {
    auto child = startShell(
        "echo one; echo two >&2; printf 'three'; read x || echo \"no input\"; echo \"$ADDED$HOME\"; "
        "exit 3",
        {{"ADDED", "added"}, {"HOME", ""}});
    ASSERT_TRUE(child);
    EXPECT_EQ(allLines(*child), (std::vector<std::string>{"one", "two", "threeno input", "added"}));
    EXPECT_EQ(child->wait(), 3);
}

TEST(ChildProcessTest, AnEndlessLineComesInBoundedPieces) {
    auto child = startShell("head -c 150000 /dev/zero | tr '\\0' x");
    ASSERT_TRUE(child);
    const auto lines = allLines(*child);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), ChildProcess::maxLineBytes);
    EXPECT_EQ(lines[0].size() + lines[1].size() + lines[2].size(), 150000u);
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessTest, TheGroupSignalReachesGrandchildren) {
    // The leader waits on a grandchild that would hold the pipe open for a
    // minute: only a signal to the whole group ends the output early.
    auto child = startShell("sleep 60 & echo started; wait");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->readLine(), "started");
    const auto begun = std::chrono::steady_clock::now();
    child->signalGroup(SIGTERM);
    EXPECT_EQ(child->readLine(), std::nullopt);
    EXPECT_EQ(child->wait(), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    child->signalGroup(SIGKILL);  // reaped: reaches nothing, harms nothing
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
    auto child = ChildProcess::start({.arguments = {"/nonexistent/orvane-tool"}});
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().find("/nonexistent/orvane-tool"), std::string::npos);
    EXPECT_FALSE(ChildProcess::start({}).has_value());
}

}  // namespace
}  // namespace child_process_test
}  // namespace orvane
