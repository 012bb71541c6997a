#pragma once

// The session's state record with no session behind it: what every fake
// port of a state-keeping component lends, under the fake's own lock, its
// lifecycle published to a cell after every change as the session publishes
// its own (a stream record made over that cell sees it). A test sets and
// reads the record through session(). And the list such a fake records its
// calls in.

#include <mutex>
#include <vector>

#include "host/session/SessionStateLender.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SessionLifecycle.h"

namespace orvane::testing {

template <class Port>
class WithFakeSessionState : public Port {
  public:
    void lendState(const std::function<void(SessionState&)>& function) override {
        std::lock_guard guard(stateMutex_);
        function(state_);
        lifecycleCell->publish(state_.lifecycle());
    }

    // Runs `function(state)` under the fake's lock, for the test.
    template <class F>
    decltype(auto) session(F&& function) {
        std::lock_guard guard(stateMutex_);
        struct Publish {
            WithFakeSessionState& fake;
            ~Publish() { fake.lifecycleCell->publish(fake.state_.lifecycle()); }
        } publish{*this};
        return std::forward<F>(function)(state_);
    }

    // The lifecycle as published, and a media link, for the stream's record.
    const std::shared_ptr<SessionLifecycleCell> lifecycleCell = std::make_shared<SessionLifecycleCell>();
    const std::shared_ptr<MediaLinkCell> linkCell = std::make_shared<MediaLinkCell>();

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
