#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

// A timer whose handler runs as a task on one SerialQueue (the queue given to
// Runtime::makeTimer). Created idle: nothing fires until schedule().
//
// - One-shot: schedule(delay) fires once, `delay` from now.
// - Repeating: schedule(delay, repeat) fires first after `delay`, then every
//   `repeat` after that first deadline (deadlines do not drift with handler
//   run time). When the queue falls behind, due fires are merged: at most one
//   fire is waiting on the queue at any time.
// - schedule() again replaces the previous schedule: a fire of the old
//   schedule that is already waiting on the queue is dropped.
// - cancel() is final. Once cancel() has returned, the handler is never
//   started again, whichever thread or queue called it, including a fire that
//   was already due and waiting on the queue. (A handler that had already
//   started when cancel() was called from another thread finishes.)
//   schedule() after cancel() does nothing. cancel() drops the handler, which
//   releases whatever it captured.
// - Leeway is how late a fire may be for the system to save wake-ups. Both
//   runtimes fire at the deadline, never early.
//
// The handler may reschedule or cancel its own timer. Dropping the last
// reference to a timer stops it like cancel(). The handler must not hold its
// own timer strongly (capture a weak_ptr), or the timer is never freed.
//
// Every member may be called from any thread.
class TimerSource {
  public:
    using Handler = std::function<void()>;

    virtual ~TimerSource() = default;

    // Sets or replaces the handler; takes effect for the next fire.
    virtual void setHandler(Handler handler) = 0;

    // Arms the timer. `repeat` must be positive to repeat; otherwise one-shot.
    virtual void schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> repeat = std::nullopt,
                          std::chrono::nanoseconds leeway = std::chrono::nanoseconds::zero()) = 0;

    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

}  // namespace orvane
