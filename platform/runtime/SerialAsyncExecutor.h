#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/WaitableValue.h"

namespace orvane {

// Why a job's wait ended without its value.
enum class JobWaitError {
    timedOut,  // the deadline passed; the job decides whether to go on
    stopped,   // the runtime is shutting down; the job should return
};

std::string_view toString(JobWaitError error);

// An operation a job started and waits for later: the job does other work
// meanwhile (runs a second operation side by side), then finishes the wait
// through its JobContext. The operation's completion may come before that
// wait or after it gave up; either way it finds the value alive. Only the
// job that started it waits on it, once.
template <class T>
class PendingCompletion {
  public:
    PendingCompletion(std::shared_ptr<WaitableValue<T>> value, MonotonicTime startedAt)
        : value_(std::move(value)), startedAt_(startedAt) {}

  private:
    friend class JobContext;
    std::shared_ptr<WaitableValue<T>> value_;
    MonotonicTime startedAt_;
};

// What a running job may wait on. Every wait has a deadline; a missed one is
// logged (naming the step) and returned as timedOut, never a hang. Only the
// job's own thread calls it.
class JobContext {
  public:
    using LogLine = std::function<void(const std::string& line)>;

    JobContext(Runtime& runtime, BlockingQueue& queue, LogLine log)
        : runtime_(runtime), queue_(queue), log_(std::move(log)) {}

    Runtime& runtime() const { return runtime_; }

    // Sleeps on the runtime's clock; false when the runtime stops.
    [[nodiscard]] bool sleep(std::chrono::nanoseconds duration) { return queue_.sleepFor(duration); }

    // Runs `work` on `queue` and waits for its result.
    template <class F, class T = std::invoke_result_t<F&>>
    std::expected<T, JobWaitError> onQueue(SerialQueue& queue, F work, std::chrono::nanoseconds deadline,
                                           std::string_view step) {
        return await<T>(
            [&queue, work = std::move(work)](std::function<void(T)> done) mutable {
                queue.async([work = std::move(work), done = std::move(done)]() mutable { done(work()); });
            },
            deadline, step);
    }

    // Starts an operation that completes later: `start` receives the
    // completion, which the operation calls once, from any thread.
    template <class T>
    std::expected<T, JobWaitError> await(const std::function<void(std::function<void(T)>)>& start,
                                         std::chrono::nanoseconds deadline, std::string_view step) {
        auto pending = begin<T>(start);
        return finish(pending, deadline, step);
    }

    // Starts such an operation without waiting for it: the job goes on and
    // waits later with finish().
    template <class T>
    PendingCompletion<T> begin(const std::function<void(std::function<void(T)>)>& start) {
        auto value = std::make_shared<WaitableValue<T>>(runtime_);
        PendingCompletion<T> pending(value, runtime_.clock().monotonicNow());
        start([value](T result) { value->deliver(std::move(result)); });
        return pending;
    }
    // The same for an operation that completes without a value.
    PendingCompletion<bool> beginDone(const std::function<void(std::function<void()>)>& start);

    // Waits for an operation begun earlier; the deadline counts from its
    // begin, so time the job spent meanwhile is part of it. A missed one is
    // logged like await's.
    template <class T>
    std::expected<T, JobWaitError> finish(PendingCompletion<T>& pending, std::chrono::nanoseconds deadline,
                                          std::string_view step) {
        auto result = pending.value_->waitUntil(pending.startedAt_ + deadline);
        if (result) return std::move(*result);
        const auto error = result.error() == WaitResult::stopped ? JobWaitError::stopped : JobWaitError::timedOut;
        if (error == JobWaitError::timedOut) missedDeadline(step, deadline);
        return std::unexpected(error);
    }

    // The same for an operation that completes without a value.
    std::expected<void, JobWaitError> awaitDone(const std::function<void(std::function<void()>)>& start,
                                                std::chrono::nanoseconds deadline, std::string_view step);

  private:
    void missedDeadline(std::string_view step, std::chrono::nanoseconds deadline) const;

    Runtime& runtime_;
    BlockingQueue& queue_;
    LogLine log_;
};

// Runs asynchronous jobs one after another: a job starts only when every job
// enqueued before it has returned, so a session's stream start, update, stop
// and workspace disposal never interleave. A job is straight-line code on the
// executor's own blocking queue and waits only through its JobContext.
//
// Holds nothing of its jobs' owners: a job captures what it needs (weakly,
// for a session). Any thread may enqueue.
class SerialAsyncExecutor {
  public:
    using Job = std::function<void(JobContext& context)>;

    SerialAsyncExecutor(Runtime& runtime, std::string label, JobContext::LogLine log);

    void enqueue(Job job);

    const std::shared_ptr<BlockingQueue>& queue() const { return queue_; }

  private:
    Runtime& runtime_;
    const std::shared_ptr<BlockingQueue> queue_;
    const JobContext::LogLine log_;
};

}  // namespace orvane
