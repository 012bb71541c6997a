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

}  // namespace
}  // namespace orvane
