#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/common/Bytes.h"
#include "core/reachability/BurstSockets.h"
#include "core/reachability/PunchDiagnosticsSnapshot.h"
#include "core/reachability/PunchHit.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The tunables of a multi-socket burst.
struct BurstParams {
    std::chrono::milliseconds startDelay{120};
    int rounds = 4;
    size_t socketsPerRound = 220;  // each one more mapping in a symmetric NAT
    std::chrono::milliseconds roundLength{1050};
    std::chrono::milliseconds secondSendAfter{160};  // one resend per round, in case the first met a closed hole
    std::chrono::milliseconds pollTimeout{20};
    size_t receiveBytes = 256;
    friend bool operator==(const BurstParams&, const BurstParams&) = default;
};

// A client behind a symmetric NAT gets a new public mapping for every local
// socket. The burst opens a few hundred extra sockets at once, fires one
// probe from each at the host's one public endpoint and listens on all of
// them, in up to four rounds with fresh sockets; the first that receives a
// verified host packet of this dial answers it with three probeAcks and
// becomes the connection's socket, stored in the hit box. It decides nothing
// else: the dial starts it, cancels it, and takes the winner from the box.
//
// Threads: the burst blocks in poll, so it runs on a runtime thread of its
// own; it shares only the hit box and the onDiagnostics callback (called on
// that thread). Every descriptor of a round is closed before the round
// ends, except a winner handed over in the box; a winner that loses the race
// for the box is closed. The descriptor limit is raised while it runs
// (DescriptorLimitGuard).
class ClientPunchBurst {
  public:
    struct Inputs {
        std::shared_ptr<PunchHitBox> hitBox;
        PunchTarget target{};
        PunchDiagnosticsSnapshot diagnostics{};  // a copy; only `stage` changes
        std::function<void(const PunchDiagnosticsSnapshot&)> onDiagnostics{};
        Bytes probe{};
        Bytes probeAck{};
        std::string secretKeyBase64{};
        Bytes nonce{};
    };

    static std::unique_ptr<ClientPunchBurst> start(Runtime& runtime, BurstParams params,
                                                   std::unique_ptr<BurstSockets> sockets, Inputs inputs);
    // Cancels and waits for the thread (at most one poll time-out).
    ~ClientPunchBurst();

    const PunchTarget& target() const;
    void cancel();

  private:
    struct State;
    explicit ClientPunchBurst(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void run(State& state);
    // One round: true when the burst should go on with the next.
    static bool round(State& state, int number);

    std::shared_ptr<State> state_;
    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
