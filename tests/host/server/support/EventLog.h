#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace orvane::testing {

// What the neighbours of the server were asked to do, in order, each with the
// monotonic time it happened at, so that a test can check sequences and the
// pauses between their steps.
class EventLog {
  public:
    struct Event {
        std::chrono::nanoseconds at{};
        std::string what;
        friend bool operator==(const Event&, const Event&) = default;
    };

    explicit EventLog(const Clock& clock) : clock_(clock) {}

    void add(std::string what) {
        std::lock_guard guard(mutex_);
        events_.push_back({std::chrono::nanoseconds(clock_.monotonicNs()), std::move(what)});
    }

    std::vector<Event> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }

    std::vector<std::string> names() const {
        std::lock_guard guard(mutex_);
        std::vector<std::string> names;
        for (const auto& event : events_) names.push_back(event.what);
        return names;
    }

    void clear() {
        std::lock_guard guard(mutex_);
        events_.clear();
    }

  private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace orvane::testing
