#include "platform/runtime/SerialAsyncExecutor.h"

#include <fmt/format.h>

namespace orvane {

std::string_view toString(JobWaitError error) {
    switch (error) {
        case JobWaitError::timedOut: return "timedOut";
        case JobWaitError::stopped: return "stopped";
    }
    return "stopped";
}

std::expected<void, JobWaitError> JobContext::awaitDone(const std::function<void(std::function<void()>)>& start,
                                                        std::chrono::nanoseconds deadline, std::string_view step) {
    auto done =
        await<bool>([&start](std::function<void(bool)> finish) { start([finish] { finish(true); }); }, deadline, step);
    if (!done) return std::unexpected(done.error());
    return {};
}

PendingCompletion<bool> JobContext::beginDone(const std::function<void(std::function<void()>)>& start) {
    return begin<bool>([&start](std::function<void(bool)> finish) { start([finish] { finish(true); }); });
}

void JobContext::missedDeadline(std::string_view step, std::chrono::nanoseconds deadline) const {
    if (!log_) return;
    log_(fmt::format("Job step \"{}\" missed its {} ms deadline; going on without it", step,
                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()));
}

SerialAsyncExecutor::SerialAsyncExecutor(Runtime& runtime, std::string label, JobContext::LogLine log)
    : runtime_(runtime), queue_(runtime.makeBlockingQueue(std::move(label))), log_(std::move(log)) {}

void SerialAsyncExecutor::enqueue(Job job) {
    // The task holds its queue until it has run, so a job outlives the
    // executor's owner (a closed session's disposal still runs).
    queue_->async([&runtime = runtime_, queue = queue_, log = log_, job = std::move(job)] {
        JobContext context(runtime, *queue, log);
        job(context);
    });
}

}  // namespace orvane
