#include "platform/system/LogFileSink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LogRecord record(std::string_view message) {
    return {.level = LogLevel::warning, .tag = "Test", .message = message, .wallTime = {}};
}

struct LogFileSinkFixture : ::testing::Test {
    testing::TemporaryFolder folder;
    std::filesystem::path file = folder / "state" / "OrvaneHost" / "host.log";
};

TEST_F(LogFileSinkFixture, WritesDatedEscapedLinesToAPrivateFile) {
    LogFileSink sink({.file = file});
    sink.write(record("device \"a\nb\x1b[2J\""));
    EXPECT_EQ(readFile(file), "1970-01-01T00:00:00.000Z warning [Test] device \"a\\nb\\x1b[2J\"\n");
    EXPECT_EQ(testing::fileMode(file) & 0777, 0600u);
    EXPECT_EQ(testing::fileMode(file.parent_path()) & 0777, 0700u);
}

// A flood never takes more than the cap per file and the kept files: the
// newest lines are in the current file, the oldest gone.
TEST_F(LogFileSinkFixture, AFloodRollsOverAndStaysUnderItsCap) {
    const LogFileSink::Options options{.file = file, .maxBytes = 64 * 1024, .keptFiles = 3};
    {
        LogFileSink sink(options);
        for (int line = 0; line < 100'000; ++line)
            sink.write(record("refused 192.0.2.1: line " + std::to_string(line)));
    }
    LogFileSink sink(options);
    uintmax_t total = 0;
    for (int age = 0; age <= 4; ++age) {
        SCOPED_TRACE(age);
        const auto aged = sink.fileOfAge(age);
        if (age == 4) {
            EXPECT_FALSE(std::filesystem::exists(aged));
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(aged));
        EXPECT_LE(std::filesystem::file_size(aged), options.maxBytes);
        total += std::filesystem::file_size(aged);
    }
    EXPECT_LE(total, 4 * options.maxBytes);
    EXPECT_NE(readFile(file).find("line 99999\n"), std::string::npos);
    // A line far beyond the cap is cut rather than written whole.
    sink.write(record(std::string(1'000'000, 'x')));
    EXPECT_LE(std::filesystem::file_size(file), options.maxBytes);
}

TEST_F(LogFileSinkFixture, AFolderOrALinkInThePlaceOfTheFileTakesNoLine) {
    std::filesystem::create_directories(file);
    {
        LogFileSink sink({.file = file});
        sink.write(record("dropped"));
        EXPECT_TRUE(std::filesystem::is_directory(file));
    }
    std::filesystem::remove(file);
    const auto target = folder / "elsewhere";
    std::filesystem::create_symlink(target, file);
    LogFileSink sink({.file = file});
    sink.write(record("dropped"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace orvane
