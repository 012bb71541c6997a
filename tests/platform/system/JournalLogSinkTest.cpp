#include "platform/system/JournalLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace orvane
