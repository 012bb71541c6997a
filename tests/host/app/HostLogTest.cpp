#include "host/app/HostLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/Log.h"

namespace orvane {
namespace {

struct HostLogFixture : ::testing::Test {
    ScopedLogCapture logger;
    HostLog log{{.now = [] { return std::chrono::system_clock::time_point{}; }}};
    const std::string prefix = "[" + hostLogTime(std::chrono::system_clock::time_point{}) + "] ";
};

TEST_F(HostLogFixture, KeepsTheNewest2000LinesAndTheLoggerSeesAll) {
    for (int line = 1; line <= 2001; ++line) log.append("line " + std::to_string(line));
    ASSERT_EQ(log.recentLogs().size(), 2000u);
    EXPECT_EQ(log.recentLogs().front(), (HostLogLine{2, prefix + "line 2"}));
    EXPECT_EQ(log.recentLogs().back(), (HostLogLine{2001, prefix + "line 2001"}));
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 2001u);
    EXPECT_EQ(entries.front(), (CapturingLogSink::Entry{LogLevel::notice, "Host", "line 1"}));
}

TEST_F(HostLogFixture, NumberingContinuesAfterClearing) {
    for (int line = 1; line <= 41; ++line) log.append("x");
    log.clear();
    EXPECT_EQ(log.logText(), "");
    log.append("after");
    ASSERT_EQ(log.recentLogs().size(), 1u);
    EXPECT_EQ(log.recentLogs().front().id, 42u);
    EXPECT_EQ(log.logText(), prefix + "after");
    EXPECT_EQ(logger->messages("Host").size(), 42u);
}

// The window keeps the text as it came (the dashboard escapes for its page);
// the sinks escape it when they format it.
TEST_F(HostLogFixture, HandsMessagesOnUnchanged) {
    log.append("two\nlines");
    log.append("bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    EXPECT_EQ(log.logText(), prefix + "two\nlines\n" + prefix + "bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    EXPECT_EQ(logger->messages("Host"),
              (std::vector<std::string>{"two\nlines", "bell\x07 esc\x1b[2J tab\t back\\slash 设备"}));
}

}  // namespace
}  // namespace orvane
