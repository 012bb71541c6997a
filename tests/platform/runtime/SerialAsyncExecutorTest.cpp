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

}  // namespace
}  // namespace orvane
