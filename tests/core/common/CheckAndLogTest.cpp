#include <gtest/gtest.h>

#include <thread>

#include "core/common/Check.h"
#include "core/common/Log.h"

namespace orvane {
namespace {

TEST(CheckTest, PassingChecksEvaluateTheirConditionOnce) {
    int evaluations = 0;
    ORVANE_CHECK(++evaluations == 1) << "never printed";
    EXPECT_EQ(evaluations, 1);
}

TEST(CheckDeathTest, FailedCheckAbortsWithFileConditionAndMessage) {
    const int answer = 41;
    EXPECT_DEATH(ORVANE_CHECK(answer == 42) << "answer was " << answer,
                 "CheckAndLogTest.cpp:[0-9]+: check failed: answer == 42: answer was 41");
}

#if ORVANE_DCHECK_IS_ON
TEST(CheckDeathTest, DebugChecksAbortInThisBuild) {
    EXPECT_DEATH(ORVANE_DCHECK(1 + 1 == 3), "check failed: 1 \\+ 1 == 3");
}
#endif

TEST(LogTest, CaptureSeesTaggedLevelledLinesAtOrAboveTheMinimum) {
    const Logger logger{"USB"};
    ScopedLogCapture capture;
    logger.info("device {} attached", 7);
    Log::setMinimumLevel(LogLevel::warning);
    logger.info("dropped");
    logger.error("lost {}", "link");
    EXPECT_EQ(capture.sink().entries(), (std::vector<CapturingLogSink::Entry>{
                                            {LogLevel::info, "USB", "device 7 attached"},
                                            {LogLevel::error, "USB", "lost link"},
                                        }));
    EXPECT_TRUE(capture->contains("attached"));
    EXPECT_EQ(capture->messages("other"), std::vector<std::string>{});
}

// A component's text that names its own component is filed under that name,
// never under two; what only looks like a tag stays in the message.
TEST(LogTest, AMessageThatOpensWithItsOwnTagIsFiledUnderItAlone) {
    struct Case {
        std::string_view message;
        CapturingLogSink::Entry filed;
    };
    const Case cases[] = {
        {"[Punch] 收到客户端打洞请求", {LogLevel::info, "Punch", "收到客户端打洞请求"}},
        {"[Host] twice", {LogLevel::info, "Host", "twice"}},
        {"[ROT-H] #3 begin", {LogLevel::info, "ROT-H", "#3 begin"}},
        {"[独立席位] 已关机", {LogLevel::info, "独立席位", "已关机"}},
        {"[12:00:01] time", {LogLevel::info, "Host", "[12:00:01] time"}},
        {"[a b] spaced", {LogLevel::info, "Host", "[a b] spaced"}},
        {"[] empty", {LogLevel::info, "Host", "[] empty"}},
        {"[Punch]glued", {LogLevel::info, "Host", "[Punch]glued"}},
        {"[Punch]", {LogLevel::info, "Host", "[Punch]"}},
        {"[ABCDEFGHIJKLMNOPQRSTUVWXY] long", {LogLevel::info, "Host", "[ABCDEFGHIJKLMNOPQRSTUVWXY] long"}},
        {"plain [Punch] inside", {LogLevel::info, "Host", "plain [Punch] inside"}},
    };
    ScopedLogCapture capture;
    for (const auto& c : cases) Log::write(LogLevel::info, "Host", c.message);
    const auto entries = capture->entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t at = 0; at < entries.size(); ++at) {
        SCOPED_TRACE(cases[at].message);
        EXPECT_EQ(entries[at], cases[at].filed);
    }
}

TEST(LogTest, ARemovedSinkSeesNothingMore) {
    auto sink = std::make_shared<CapturingLogSink>();
    Log::addSink(sink);
    Log::write(LogLevel::error, "T", "one");
    Log::removeSink(sink.get());
    Log::write(LogLevel::error, "T", "two");
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"one"});
}

TEST(LogTest, ConcurrentWritersAndRegistrationKeepEveryLine) {
    ScopedLogCapture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            const Logger logger{"W"};
            for (int i = 0; i < 200; ++i) logger.debug("{}:{}", t, i);
        });
    }
    for (int i = 0; i < 50; ++i) {
        auto extra = std::make_shared<CapturingLogSink>();
        Log::addSink(extra);
        Log::removeSink(extra.get());
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(capture->messages("W").size(), 800u);
}

TEST(LogTest, LinesCarryTheUtcDateWithMillisecondsAndEscapeWhatCouldForgeALine) {
    using namespace std::chrono;
    const auto at = system_clock::time_point{} + days{20513} + hours{9} + minutes{5} + seconds{7} + milliseconds{42};
    struct Case {
        std::string_view tag;
        std::string_view message;
        std::string expected;
    };
    for (const auto& c : {
             Case{"USB", "device attached", "2026-03-01T09:05:07.042Z warning [USB] device attached"},
             Case{"Host", "name\n2026-03-01T00:00:00.000Z error [Host] forged",
                  "2026-03-01T09:05:07.042Z warning [Host] name\\n2026-03-01T00:00:00.000Z error [Host] forged"},
             Case{"Host", "esc\x1b[2J bell\x07 back\\slash \xe8\xae\xbe",
                  "2026-03-01T09:05:07.042Z warning [Host] esc\\x1b[2J bell\\x07 back\\\\slash \xe8\xae\xbe"},
         }) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(formatLogLine({.level = LogLevel::warning, .tag = c.tag, .message = c.message, .wallTime = at}),
                  c.expected);
    }
}

}  // namespace
}  // namespace orvane
