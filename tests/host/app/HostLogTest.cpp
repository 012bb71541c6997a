#include "host/app/HostLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct HostLogFixture : ::testing::Test {
    testing::TemporaryFolder folder;
    std::filesystem::path file = folder / "state" / "OrvaneHost" / "host.log";
    std::vector<std::string> echoed;
    HostLog log{{.file = file,
                 .now = [] { return std::chrono::system_clock::time_point{}; },
                 .echo = [this](std::string_view line) { echoed.emplace_back(line); }}};
    const std::string prefix = "[" + hostLogTime(std::chrono::system_clock::time_point{}) + "] ";
};

TEST_F(HostLogFixture, KeepsTheNewest2000LinesAndTheFileKeepsAll) {
    for (int line = 1; line <= 2001; ++line) log.append("line " + std::to_string(line));
    ASSERT_EQ(log.recentLogs().size(), 2000u);
    EXPECT_EQ(log.recentLogs().front(), (HostLogLine{2, prefix + "line 2"}));
    EXPECT_EQ(log.recentLogs().back(), (HostLogLine{2001, prefix + "line 2001"}));
    const std::string text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
    EXPECT_TRUE(text.starts_with(prefix + "line 1\n"));
    EXPECT_EQ(testing::fileMode(file) & 0777, 0600u);
    EXPECT_EQ(testing::fileMode(file.parent_path()) & 0777, 0700u);
}

TEST_F(HostLogFixture, NumberingContinuesAfterClearing) {
    for (int line = 1; line <= 41; ++line) log.append("x");
    log.clear();
    EXPECT_EQ(log.logText(), "");
    log.append("after");
    ASSERT_EQ(log.recentLogs().size(), 1u);
    EXPECT_EQ(log.recentLogs().front().id, 42u);
    EXPECT_EQ(log.logText(), prefix + "after");
    const std::string text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 42);
}

TEST_F(HostLogFixture, WritesMessagesUnchangedAndEchoesThemEscaped) {
    log.append("two\nlines");
    log.append("bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    EXPECT_EQ(readFile(file), prefix + "two\nlines\n" + prefix + "bell\x07 esc\x1b[2J tab\t back\\slash 设备\n");
    EXPECT_EQ(log.recentLogs().size(), 2u);
    EXPECT_EQ(log.logText(), prefix + "two\nlines\n" + prefix + "bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_EQ(echoed[0], prefix + "two\\nlines");
    EXPECT_EQ(echoed[1], prefix + "bell\\x07 esc\\x1b[2J tab\\t back\\\\slash 设备");
}

TEST_F(HostLogFixture, AFileThatCannotBeOpenedIsLeftAloneAndTheLineStillShows) {
    std::filesystem::create_directories(file);  // a folder where the file should be
    log.append("kept in memory");
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(log.recentLogs().size(), 1u);
}

}  // namespace
}  // namespace orvane
