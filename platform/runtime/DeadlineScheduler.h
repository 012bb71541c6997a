#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Names one pending deadline so that its owner can withdraw it.
struct DeadlineId {
    uint64_t deadlineNs = 0;
    uint64_t number = 0;  // insertion number; 0 names no deadline
    friend auto operator<=>(const DeadlineId&, const DeadlineId&) = default;
};

// Something that owns deadlines and wants to hear when one is reached, told
// apart by a tag it chose when adding it. A timer is one: holding it weakly
// with a number costs no allocation per deadline, where a closure holding a
// weak pointer would cost one on every beat.
class DeadlineTarget {
  public:
    // Runs on the scheduler's side (never on a queue, never under the
    // scheduler's lock); like any deadline action it only decides and posts.
    virtual void deadlineReached(uint64_t tag) = 0;

  protected:
    ~DeadlineTarget() = default;
};

// What a deadline does once reached, in one of three forms:
// - run a short action;
// - post a task to a queue, which the deadline keeps alive until then;
// - tell a target, held weakly (a target gone by then is not told).
// The last two are kept without a closure of their own, so a list that
// reuses its entries adds them without allocating; a task that captures
// little (a pointer or two) does not allocate either.
class DeadlineAction {
  public:
    DeadlineAction() = default;
    // Implicit, so that a lambda passed where a deadline action is expected
    // is one.
    // clang-format off
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, DeadlineAction>) &&
                std::constructible_from<std::function<void()>, F>
    DeadlineAction(F&& action) : form_(std::in_place_type<std::function<void()>>, std::forward<F>(action)) {}
    // clang-format on

    static DeadlineAction post(std::shared_ptr<SerialQueue> queue, SerialQueue::Task task) {
        DeadlineAction action;
        action.form_.emplace<Post>(Post{std::move(queue), std::move(task)});
        return action;
    }
    static DeadlineAction reach(std::weak_ptr<DeadlineTarget> target, uint64_t tag) {
        DeadlineAction action;
        action.form_.emplace<Reach>(Reach{std::move(target), tag});
        return action;
    }

    // False for no action at all (an empty one included).
    explicit operator bool() const;
    // Does it, once: a posted task is moved to its queue.
    void operator()();
    // Releases whatever the action holds.
    void reset() { form_.emplace<std::monostate>(); }

  private:
    struct Post {
        std::shared_ptr<SerialQueue> queue;
        SerialQueue::Task task;
    };
    struct Reach {
        std::weak_ptr<DeadlineTarget> target;
        uint64_t tag = 0;
    };
    std::variant<std::monostate, std::function<void()>, Post, Reach> form_;
};

// The runtime's keeper of deadlines, shared by asyncAfter and timers: it does
// a deadline's action (which posts work to a queue or tells its target) once
// the runtime's monotonic clock reaches the deadline. Actions due at the same
// instant run in the order they were added; an action never runs on a queue
// and never under the scheduler's lock. Actions not yet run when the runtime
// shuts down are dropped.
class DeadlineScheduler {
  public:
    virtual ~DeadlineScheduler() = default;

    virtual const Clock& clock() const = 0;
    virtual DeadlineId at(uint64_t deadlineNs, DeadlineAction action) = 0;
    // Withdraws a deadline that has not been reached; a reached, withdrawn or
    // unknown one is ignored. A timer rescheduled on every packet would
    // otherwise leave one stale entry per packet until each deadline passes.
    virtual void cancel(DeadlineId id) = 0;
};

// now + delay, a delay <= 0 meaning now; saturates instead of wrapping.
uint64_t deadlineAfter(const Clock& clock, std::chrono::nanoseconds delay);

// SerialQueue::asyncAfter for any queue: the pending deadline keeps the queue
// alive, so the task runs even if its poster drops the queue meanwhile.
void postAfter(DeadlineScheduler& deadlines, std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds delay,
               SerialQueue::Task task);

}  // namespace orvane
