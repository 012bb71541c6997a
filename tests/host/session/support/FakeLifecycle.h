#pragma once

// A session's life with no session behind it: its state record under the
// fake's own lock, its lifecycle published to a cell after every change as
// the session publishes its own (a stream record made over that cell sees
// it), an inert owner, a fixed identity, and every close, log line, refusal
// and activity note recorded. A close marks the record closed. The fake is
// the "session" every queued closure holds weakly: it lives as long as the
// test holds it. And the list such a fake records its calls in.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/session/LifecycleRole.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SessionLifecycle.h"
#include "tests/host/session/support/InertOwner.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {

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

class FakeLifecycle final : public LifecycleRole, public std::enable_shared_from_this<FakeLifecycle> {
  public:
    static std::shared_ptr<FakeLifecycle> make() { return std::make_shared<FakeLifecycle>(); }

    // Runs `function(state)` under the fake's lock, for the test, and
    // publishes the lifecycle after it.
    template <class F>
    decltype(auto) session(F&& function) {
        std::lock_guard guard(stateMutex_);
        struct Publish {
            FakeLifecycle& fake;
            ~Publish() { fake.lifecycleCell->publish(fake.state_.lifecycle()); }
        } publish{*this};
        return std::forward<F>(function)(state_);
    }
    std::weak_ptr<LifecycleRole> weakSession() override { return weak_from_this(); }
    void lendState(const std::function<void(SessionState&)>& function) override { session(function); }
    bool isLive() const override { return lifecycleCell->isLive(); }
    void noteClientActivity() override { ++activityNotes; }
    void close(std::string reason) override {
        session([](SessionState& state) { state.isClosed = true; });
        closes_.add(std::move(reason));
    }
    void log(const std::string& line) const override { lines_.add(line); }
    void logRefusal(std::string_view reason) const override { refusals_.add(std::string(reason)); }
    std::shared_ptr<HostSessionInterface> owner() const override { return owner_; }
    const SessionIdentity& identity() const override { return identity_; }

    // Authenticated: live until the test closes or displaces it.
    void makeLive() {
        session([](SessionState& state) { state.isAuthenticated = true; });
    }

    std::vector<std::string> closes() const { return closes_.all(); }
    std::vector<std::string> logLines() const { return lines_.all(); }
    std::vector<std::string> refusals() const { return refusals_.all(); }

    // The lifecycle as published, and a media link, for the stream's record.
    const std::shared_ptr<SessionLifecycleCell> lifecycleCell = std::make_shared<SessionLifecycleCell>();
    const std::shared_ptr<MediaLinkCell> linkCell = std::make_shared<MediaLinkCell>();
    std::atomic<int> activityNotes{0};

  private:
    std::mutex stateMutex_;
    SessionState state_;
    const std::shared_ptr<HostSessionInterface> owner_ = std::make_shared<InertOwner>();
    const SessionIdentity identity_{
        .sessionID = "session-1", .hostName = "Studio", .pairingSecret = testSecret, .mediaPort = 9471};
    Recorded<std::string> closes_;
    Recorded<std::string> lines_;
    Recorded<std::string> refusals_;
};

}  // namespace orvane::testing
