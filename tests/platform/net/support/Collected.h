#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvane::testing {

// Values handed over from handler threads, with a bounded wait for them.
template <class T>
class Collected {
  public:
    void add(T value) {
        std::lock_guard guard(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }

    // True once at least `count` values arrived, false after `timeout`.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return values_.size() >= count; });
    }

    std::vector<T> values() const {
        std::lock_guard guard(mutex_);
        return values_;
    }

    size_t size() const {
        std::lock_guard guard(mutex_);
        return values_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

}  // namespace orvane::testing
