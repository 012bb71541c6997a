#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane {

// How urgent a queue's work is. Recorded and reported; the Linux runtimes do
// not prioritise by it.
enum class QualityOfService {
    userInteractive,
    userInitiated,
    defaultQoS,
    utility,
    background,
};

std::string_view toString(QualityOfService qos);

// An ordered lane of work: tasks run one at a time, in the order they were
// posted, never overlapping, though not necessarily always on the same thread.
// Engines keep their state on their own queue and check isCurrent() where a
// member must only run there.
//
// Made by a Runtime (Runtime::makeQueue). Every member may be called from any
// thread, including from the queue's own tasks.
//
// Lifetime: tasks already posted (including asyncAfter tasks not yet due)
// still run after the last reference to the queue is dropped. When the
// Runtime is destroyed, tasks that have not started are discarded, and
// later posts are dropped. A Runtime must outlive the components using it.
//
// Tasks must not throw.
class SerialQueue {
  public:
    using Task = std::function<void()>;

    virtual ~SerialQueue() = default;

    virtual const std::string& label() const = 0;
    virtual QualityOfService qualityOfService() const = 0;

    // Appends `task`; returns at once.
    virtual void async(Task task) = 0;

    // Appends `task` once `delay` has passed on the runtime's monotonic clock.
    // Tasks of all queues due at the same instant are appended in the order
    // asyncAfter was called. A delay <= 0 means "now" (still asynchronous).
    virtual void asyncAfter(std::chrono::nanoseconds delay, Task task) = 0;

    // Runs `task` and returns when it has run, after every task posted to
    // this queue before the call. While it runs, isCurrent() is true and no
    // other task of this queue runs.
    //
    // Called from a task of this queue (or from inside another sync onto it)
    // it runs `task` inline at once instead of deadlocking. Syncing from queue
    // A onto B while a task of B syncs onto A still deadlocks on a
    // ThreadRuntime: do not nest syncs in both directions.
    void sync(const Task& task) { runSync(task); }

    // sync() for a task that returns a value, e.g.
    //   int n = queue.sync([&] { return pending_.size(); });
    // clang-format off
    template <typename F>
        requires std::is_invocable_v<F&> && (!std::is_void_v<std::invoke_result_t<F&>>) &&
                 (!std::is_reference_v<std::invoke_result_t<F&>>)
    std::invoke_result_t<F&> sync(F&& function) {
        // clang-format on
        std::optional<std::invoke_result_t<F&>> result;
        runSync([&] { result.emplace(function()); });
        return std::move(*result);
    }

    // True while the calling thread runs a task of this queue, or runs a sync
    // onto it (also when that sync was made from a task of another queue).
    virtual bool isCurrent() const = 0;

  protected:
    virtual void runSync(const Task& task) = 0;
};

}  // namespace orvane
