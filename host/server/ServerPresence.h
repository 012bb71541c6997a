#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host/capture/NightShiftColorFilterInterface.h"
#include "host/server/HostServerState.h"
#include "host/server/ProcessActivity.h"

namespace orvane {

// What the owner and the machine are told of whether a client is there: the
// state the owner shows, each change once; the latency-critical process
// activity, held while a client is connected; and night-shift polling, on
// while one is. It keeps the three in step; when a client came or went is
// the server's to say.
//
// Threads. Any thread. One mutex guards the state last reported and the
// activity held; it is held while an activity begins, so that two clients
// arriving at once begin one, and never while the owner is called.
class ServerPresence {
  public:
    struct Dependencies {
        std::shared_ptr<ProcessActivity> processActivity;
        std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter;
        // Tells the owner of a new state.
        std::function<void(const HostServerState& state)> report;
    };

    explicit ServerPresence(Dependencies dependencies);

    // A client is connected or streaming: the activity held, polling on and
    // the state reported.
    void clientPresent(const HostServerState& state);
    // No client (any more): the activity ended, polling off and the state
    // reported.
    void clientAbsent(const HostServerState& state);
    // Reports the state unless it is the one reported last.
    void report(const HostServerState& state);

    bool latencyActivityHeld() const;

  private:
    void holdLatencyActivity();
    void endLatencyActivity();

    const Dependencies dependencies_;
    mutable std::mutex lock_;
    std::optional<ProcessActivity::Token> latencyActivity_;  // guarded by lock_
    std::optional<HostServerState> lastReported_;            // guarded by lock_
};

}  // namespace orvane
