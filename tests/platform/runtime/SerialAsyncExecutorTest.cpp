#include "platform/runtime/SerialAsyncExecutor.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(SerialAsyncExecutorTest, AJobStartsOnlyWhenTheOneBeforeItHasReturned) {
    VirtualRuntime runtime;
    std::vector<std::string> lines;
    SerialAsyncExecutor executor(runtime, "jobs", [&](const std::string& line) { lines.push_back(line); });
    std::vector<std::string> steps;
    executor.enqueue([&](JobContext& job) {
        steps.push_back("first starts");
        ASSERT_TRUE(job.sleep(90ms));
        steps.push_back("first ends");
    });
    executor.enqueue([&](JobContext&) { steps.push_back("second"); });
    runtime.runUntilIdle();
    EXPECT_EQ(steps, std::vector<std::string>{"first starts"});
    runtime.advance(90ms);
    EXPECT_EQ(steps, (std::vector<std::string>{"first starts", "first ends", "second"}));
    EXPECT_TRUE(lines.empty());
}

TEST(SerialAsyncExecutorTest, WaitsReturnValuesAndAMissedDeadlineIsLoggedNotAHang) {
    VirtualRuntime runtime;
    std::vector<std::string> lines;
    SerialAsyncExecutor executor(runtime, "jobs", [&](const std::string& line) { lines.push_back(line); });
    auto other = runtime.makeQueue("other");
    std::optional<std::expected<int, JobWaitError>> value;
    std::optional<std::expected<void, JobWaitError>> never;
    executor.enqueue([&](JobContext& job) {
        value = job.onQueue(
            *other, [] { return 42; }, 1s, "answer");
        never = job.awaitDone([](std::function<void()>) {}, 2s, "a completion that never comes");
    });
    runtime.runUntilIdle();
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(never);
    runtime.advance(2s);
    ASSERT_TRUE(never);
    EXPECT_EQ(*never, std::unexpected(JobWaitError::timedOut));
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "Job step \"a completion that never comes\" missed its 2000 ms deadline; going on without it"});
}

TEST(SerialAsyncExecutorTest, AnOperationBegunEarlierIsWaitedForLaterWithinItsDeadlineFromTheBegin) {
    VirtualRuntime runtime;
    std::vector<std::string> lines;
    SerialAsyncExecutor executor(runtime, "jobs", [&](const std::string& line) { lines.push_back(line); });
    auto other = runtime.makeQueue("other");
    struct Ends {
        std::expected<int, JobWaitError> answer = std::unexpected(JobWaitError::stopped);
        std::chrono::nanoseconds answerAfter{}, neverAfter{};
        std::expected<bool, JobWaitError> never = true;
    };
    std::optional<Ends> ends;
    const auto now = [&] { return std::chrono::nanoseconds(runtime.clock().monotonicNs()); };
    executor.enqueue([&](JobContext& job) {
        Ends e;
        const auto begun = now();
        auto answer =
            job.begin<int>([&](std::function<void(int)> done) { other->asyncAfter(300ms, [done] { done(7); }); });
        auto never = job.beginDone([](std::function<void()>) {});
        ASSERT_TRUE(job.sleep(200ms));  // the job's own work meanwhile
        e.answer = job.finish(answer, 1s, "answer");
        e.answerAfter = now() - begun;
        e.never = job.finish(never, 500ms, "never");
        e.neverAfter = now() - begun;
        ends = e;
    });
    for (int step = 0; step < 100 && !ends; ++step) runtime.advance(10ms);
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->answer, 7);
    EXPECT_EQ(ends->answerAfter, 300ms);
    EXPECT_EQ(ends->never, std::unexpected(JobWaitError::timedOut));
    EXPECT_EQ(ends->neverAfter, 500ms);  // from the begin, not from the wait
    EXPECT_EQ(lines, std::vector<std::string>{"Job step \"never\" missed its 500 ms deadline; going on without it"});
}

}  // namespace
}  // namespace orvane
