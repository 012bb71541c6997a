#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// The TimerSource of both runtimes. A deadline reached on the runtime's
// DeadlineScheduler posts one fire task to the timer's queue; the fire task
// checks, under the timer's lock and right before calling the handler, that
// the timer is neither cancelled nor rescheduled since (the generation
// matches). That check is what makes cancel() win over a fire already waiting
// on the queue.
//
// The timer keeps at most one deadline pending and withdraws it when it is
// rescheduled or cancelled, so a time-out pushed back on every packet costs
// one entry, not one per packet. Deadlines are added and withdrawn under the
// timer's lock; the scheduler never calls back under its own, so the order
// timer lock, then scheduler lock is the only one.
//
// Deadlines and fire tasks hold the timer weakly, so a dropped timer stops
// firing. A deadline names its arming by number (a deadline target's tag), so
// arming allocates nothing: a timer beating every few milliseconds would
// otherwise cost a closure per beat.
class RuntimeTimer final : public TimerSource,
                           public DeadlineTarget,
                           public std::enable_shared_from_this<RuntimeTimer> {
  public:
    RuntimeTimer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<DeadlineScheduler> deadlines);

    void setHandler(Handler handler) override;
    void schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> repeat,
                  std::chrono::nanoseconds leeway) override;
    void cancel() override;
    bool isCancelled() const override;

  private:
    // Replaces the pending deadline; called with mutex_ held.
    void armLocked(uint64_t deadlineNs);
    void disarmLocked();
    // `arming` is the number armLocked gave the reached deadline; a deadline
    // the scheduler had already taken when the timer was re-armed, cancelled
    // or rescheduled carries an older number and is ignored.
    void deadlineReached(uint64_t arming) override;
    void fire(uint64_t generation);
    uint64_t nextRepeatDeadline(uint64_t reachedDeadlineNs) const;

    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<DeadlineScheduler> deadlines_;

    mutable std::mutex mutex_;
    // Shared, so that every fire takes the handler without copying it (a
    // copy of a std::function that holds a weak pointer is an allocation,
    // once per tick of a repeating timer).
    std::shared_ptr<const Handler> handler_;
    uint64_t generation_ = 0;
    std::optional<std::chrono::nanoseconds> repeat_;
    bool cancelled_ = false;
    bool firePending_ = false;
    std::optional<DeadlineId> armed_;
    // The latest arming: its number and deadline.
    uint64_t arming_ = 0;
    uint64_t armedDeadlineNs_ = 0;
};

}  // namespace orvane
