#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/endpoints/PathCandidate.h"
#include "platform/net/TcpConnector.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A probe call in flight. cancel() (any thread) ends every outstanding
// probe as unreachable; the completion then comes with what opened so far.
class PathProbeCall {
  public:
    virtual ~PathProbeCall() = default;
    virtual void cancel() = 0;
};

struct MultiPathProberTuning {
    std::chrono::milliseconds shortestTimeout{100};  // per probe
    std::chrono::milliseconds graceAfterFirstReachable{200};
    double lanLiteralBonusMs = 8;  // a LAN IPv4 address beats an overlay path 8 ms faster
    double lanNameBonusMs = 1;
    double secondaryIPv6PenaltyMs = 15;
};

// Races one TCP connection attempt to each candidate's control port and
// hands back the candidates that answered, best first. Client side.
//
// A probe ends at the first of: the connection opens (reachable, its set-up
// time as RTT), one of the errors that say the peer cannot be reached
// (EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, ECONNREFUSED, EHOSTDOWN,
// EHOSTUNREACH), the time-out, or cancellation. Any other error is waited
// out, as the path may still come up within the time-out. 200 ms after the
// first reachable answer the remaining probes are cancelled, so one dead
// path never holds up a good one.
//
// The order rewards the paths a client should prefer: a LAN address gains
// 8 ms (a LAN name 1 ms), an IPv6 address other than the record's first
// loses 15 ms; ties go by RTT, then by path kind.
//
// Every connection event and time-out runs on the prober's queue
// ("com.orvane.multipath.prober"); the completion runs once there.
class MultiPathProber : public std::enable_shared_from_this<MultiPathProber> {
  public:
    using Tuning = MultiPathProberTuning;

    using Completion = std::function<void(std::vector<PathProbeResult> reachable)>;

    static std::shared_ptr<MultiPathProber> make(Runtime& runtime, std::shared_ptr<TcpConnector> connector,
                                                 Tuning tuning = {});

    // `timeout` applies to each probe (at least 100 ms). An empty list
    // completes at once with nothing.
    std::shared_ptr<PathProbeCall> probe(std::vector<PathCandidate> candidates, std::chrono::duration<double> timeout,
                                         Completion completion);

    // Whether a failed connection attempt proves the path dead at once.
    [[nodiscard]] static bool isFatalConnectError(int errorNumber);
    // The reachable results in the order a client should try them; `input`
    // is the probed list, whose first IPv6 candidate is the preferred one.
    [[nodiscard]] static std::vector<PathProbeResult> ranked(std::vector<PathProbeResult> reachable,
                                                             const std::vector<PathCandidate>& input,
                                                             const Tuning& tuning = {});

    std::shared_ptr<SerialQueue> queue() const { return queue_; }

  private:
    MultiPathProber(Runtime& runtime, std::shared_ptr<TcpConnector> connector, Tuning tuning);

    class Run;

    Runtime& runtime_;
    const std::shared_ptr<TcpConnector> connector_;
    const Tuning tuning_;
    const std::shared_ptr<SerialQueue> queue_;
};

}  // namespace orvane
