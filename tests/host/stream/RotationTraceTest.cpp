#include "host/stream/RotationTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines without their leading time.
std::vector<std::string> textsOf(const fs::path& file) {
    auto lines = linesOf(file);
    for (auto& line : lines) line = line.substr(line.find(' ') + 1);
    return lines;
}

class RotationTraceTest : public ::testing::Test {
  protected:
    std::shared_ptr<RotationTrace> makeTrace(std::optional<fs::path> file) {
        return RotationTrace::create(runtime, std::move(file), [this] { return configuredPortrait.load(); });
    }

    fs::path traceFile() const { return folder / RotationTrace::fileName; }

    VirtualRuntime runtime;
    TemporaryFolder folder;
    std::atomic<bool> configuredPortrait{false};
};

TEST_F(RotationTraceTest, LinesCarryUnixTimeAndRoundedMillisecondsSinceBegin) {
    runtime.setWallMs(1'700'000'000'123);
    auto trace = makeTrace(traceFile());
    trace->begin("7");
    runtime.advance(1'499'500ns);  // 1.4995 ms
    trace->step("config-received");
    runtime.advance(1'000'500ns);  // 2.5 ms in all
    trace->step("bounds");
    trace->end("test");
    trace->step("after the end");
    EXPECT_EQ(linesOf(traceFile()),
              (std::vector<std::string>{
                  "1700000000.123 [ROT-H] #7 begin", "1700000000.124 [ROT-H] #7 config-received +1ms",
                  "1700000000.125 [ROT-H] #7 bounds +3ms", "1700000000.125 [ROT-H] #7 DONE(test) +3ms"}));
    EXPECT_FALSE(trace->isOpen());
}

TEST_F(RotationTraceTest, TheFirstFrameInTheNewOrientationArmsTheWatchdog) {
    auto trace = makeTrace(traceFile());
    trace->noteCapturedFrame(true);  // no trace open: nothing
    trace->step("nothing open");
    EXPECT_FALSE(fs::exists(traceFile()));

    configuredPortrait = true;  // a rotation to portrait
    trace->begin("3");
    trace->noteCapturedFrame(true);  // still landscape
    runtime.advance(40ms);
    trace->noteCapturedFrame(false);
    trace->noteCapturedFrame(false);  // logged once
    trace->noteEncodedKeyframe(1668, 2388);
    trace->noteEncodedKeyframe(1668, 2388);
    runtime.advance(4999ms);
    EXPECT_TRUE(trace->isOpen());
    runtime.advance(1ms);
    EXPECT_FALSE(trace->isOpen());
    EXPECT_EQ(textsOf(traceFile()), (std::vector<std::string>{"[ROT-H] #3 begin", "[ROT-H] #3 first-cap-frame +40ms",
                                                              "[ROT-H] #3 first-idr-sent 1668x2388 +40ms",
                                                              "[ROT-H] #3 DONE(watchdog) +5040ms"}));
}

TEST_F(RotationTraceTest, ASquareConfigurationCountsAsPortrait) {
    auto trace = makeTrace(traceFile());
    configuredPortrait = true;
    trace->begin("1");
    trace->noteCapturedFrame(false);  // a square frame is not landscape
    EXPECT_EQ(textsOf(traceFile()).back(), "[ROT-H] #1 first-cap-frame +0ms");
}

TEST_F(RotationTraceTest, AWatchdogLeavesATraceBegunAfterItsFrameOpen) {
    auto trace = makeTrace(traceFile());
    trace->begin("4");
    trace->noteCapturedFrame(true);
    runtime.advance(2s);
    trace->begin("5");
    runtime.advance(3s);  // the first trace's watchdog
    EXPECT_TRUE(trace->isOpen());
    trace->noteCapturedFrame(true);
    runtime.advance(5s);
    EXPECT_EQ(textsOf(traceFile()),
              (std::vector<std::string>{"[ROT-H] #4 begin", "[ROT-H] #4 first-cap-frame +0ms", "[ROT-H] #5 begin",
                                        "[ROT-H] #5 first-cap-frame +3000ms", "[ROT-H] #5 DONE(watchdog) +8000ms"}));
}

TEST_F(RotationTraceTest, TheFileIsPrivateAndAPlantedLinkIsNotFollowed) {
    auto trace = makeTrace(traceFile());
    trace->begin("1");
    EXPECT_EQ(fileMode(traceFile()), 0600u);

    const auto target = folder / "target";
    std::ofstream(target) << "kept\n";
    const auto link = folder / "link.log";
    fs::create_symlink(target, link);
    auto planted = makeTrace(link);
    planted->begin("2");
    planted->step("lost");
    EXPECT_EQ(linesOf(target), std::vector<std::string>{"kept"});
    EXPECT_TRUE(planted->isOpen());  // the stream side goes on unaffected

    auto withoutFile = makeTrace(std::nullopt);
    withoutFile->begin("3");
    EXPECT_TRUE(withoutFile->isOpen());
}

}  // namespace
}  // namespace orvane::testing
