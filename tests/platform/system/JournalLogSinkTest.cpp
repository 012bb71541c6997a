#include "platform/system/JournalLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvane {
namespace {

// The program installs the sink only where a journal listens; a line
// written without one is dropped quietly, escaped or not.
TEST(JournalLogSinkTest, TellsWhetherAJournalListensAndWritesWithoutFailingEitherWay) {
    EXPECT_EQ(JournalLogSink::isJournalPresent(), std::filesystem::exists("/run/systemd/journal/socket"));
    JournalLogSink sink;
    sink.write({.level = LogLevel::warning, .tag = "Test", .message = "device \"a\nb\x1b[2J\"", .wallTime = {}});
    sink.write({.level = LogLevel::debug, .tag = "", .message = "", .wallTime = {}});
}

// What `journalctl -p warning` and the like filter on: each level with its
// syslog priority, one tag in the message, nothing a peer wrote able to end
// the field.
TEST(JournalLogSinkTest, EachLevelGoesOutWithItsPriority) {
    const std::pair<LogLevel, std::string> priorities[] = {
        {LogLevel::debug, "PRIORITY=7"},   {LogLevel::info, "PRIORITY=6"},  {LogLevel::notice, "PRIORITY=5"},
        {LogLevel::warning, "PRIORITY=4"}, {LogLevel::error, "PRIORITY=3"},
    };
    for (const auto& [level, priority] : priorities) {
        SCOPED_TRACE(priority);
        EXPECT_EQ(JournalLogSink::fields({.level = level, .tag = "Refused", .message = "refused 10.0.0.9: a\nb"}),
                  (std::vector<std::string>{"MESSAGE=[Refused] refused 10.0.0.9: a\\nb", priority,
                                            "SYSLOG_IDENTIFIER=orvane-host", "ORVANE_TAG=Refused"}));
    }
}

}  // namespace
}  // namespace orvane
