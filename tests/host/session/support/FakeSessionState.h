#pragma once

// The session's state record with no session behind it: what every fake
// port of a state-keeping component lends, under the fake's own lock. A
// test sets and reads the record through session(). And the list such a
// fake records its calls in.

#include <mutex>
#include <vector>

#include "host/session/SessionStateLender.h"

namespace orvane::testing {

template <class Port>
class WithFakeSessionState : public Port {
  public:
    void lendState(const std::function<void(SessionState&)>& function) override {
        std::lock_guard guard(stateMutex_);
        function(state_);
    }

    // Runs `function(state)` under the fake's lock, for the test.
    template <class F>
    decltype(auto) session(F&& function) {
        std::lock_guard guard(stateMutex_);
        return std::forward<F>(function)(state_);
    }

  private:
    std::mutex stateMutex_;
    SessionState state_;
};

// What a fake was handed, in order; any thread.
template <class T>
class Recorded {
  public:
    void add(T value) const {
        std::lock_guard guard(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> all() const {
        std::lock_guard guard(mutex_);
        return values_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<T> values_;
};

}  // namespace orvane::testing
