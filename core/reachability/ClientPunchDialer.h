#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "core/reachability/BurstSockets.h"
#include "core/reachability/CachedPunchPeer.h"
#include "core/reachability/ClientPunchBurst.h"
#include "core/reachability/E2EERendezvousClient.h"
#include "core/reachability/PunchDiagnosticsSnapshot.h"
#include "core/reachability/PunchDialError.h"
#include "core/reachability/PunchSocketInterface.h"
#include "core/reachability/RendezvousSettings.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A dial in progress; cancel() ends it with PunchDialError::cancelled()
// unless it has ended already.
class PunchDialHandle {
  public:
    virtual ~PunchDialHandle() = default;
    virtual void cancel() = 0;
};

// The client's leg of the punch protocol, whose host leg is the
// HostPunchCoordinator. A client that cannot reach a host directly dials:
// the dial opens a fresh UDP socket, learns its own public IPv4 mapping by
// STUN, asks the host for a punch over sealed signalling, waits for the
// host's offer and fires authenticated probes at every address where the host
// may be reachable (and through the relay) while the host fires back. The
// first verified host packet carrying the dial's nonce opens the path.
//
// The dial decides the order of steps, the waits, the targets and the relay;
// the probing itself is left to its senders (ClientPunchSenders.h) and, for
// a client behind a symmetric NAT, the multi-socket burst (ClientPunchBurst).
//
// Threads: every step of the dial and every sender is a timer step on one
// dial queue that never blocks; hit detection runs on the socket's receive
// queue and meets the dial only in the hit box; the burst runs on a runtime
// thread. The completion runs once, on the caller's queue.
struct ClientPunchDialer {
    static constexpr std::chrono::milliseconds stunTimeout{900};
    static constexpr std::chrono::milliseconds hitWaitAfterFailedSTUN{600};
    static constexpr std::chrono::milliseconds readyWait{180};
    static constexpr int subscriptionLookBackSeconds = 15;
    static constexpr double offerWaitShare = 0.55;
    static constexpr std::chrono::milliseconds longestOfferWait{4800};
    static constexpr std::chrono::milliseconds shortestPunchWait{3500};
    static constexpr int acknowledgementsPerHit = 3;
    static constexpr int predictedPortsEachSide = 32;
    static constexpr int sendBufferSize = 262'144;
    static constexpr int receiveBufferSize = 1'048'576;
    static constexpr int serviceClass = 3;

    // Makes the dial's socket, or wraps a descriptor a burst won (closing it
    // when that fails).
    struct SocketFactory {
        std::function<std::shared_ptr<PunchSocketInterface>()> make;
        std::function<std::shared_ptr<PunchSocketInterface>(int fd)> adopt;
    };

    struct Dependencies {
        Runtime* runtime = nullptr;
        SocketFactory sockets{};
        std::shared_ptr<E2EERendezvousClient> rendezvous;
        std::shared_ptr<NetworkInterfaceInspectorInterface> inspector;
        // STUN servers and the default relay (unset: none).
        RendezvousSettings settings{};
        // The burst's descriptors: BSD sockets on sockets.adopt when unset.
        std::function<std::unique_ptr<BurstSockets>()> makeBurstSockets{};
        BurstParams burst{};
    };

    struct Request {
        HostEndpointRecord record{};
        std::optional<std::string> signalServerURL{};  // overrides the record's
        std::optional<std::string> relayEndpoint{};    // "host:port", first choice for the relay
        std::optional<CachedPunchPeer> cachedPeer{};   // used only when fresh
        std::chrono::duration<double> timeout{8.0};    // sets the offer and punch waits
        // A copy of the diagnostics at every step; any thread; must not block.
        std::function<void(const PunchDiagnosticsSnapshot&)> onDiagnostics{};
    };

    using Result = std::expected<PunchedConnectionResult, PunchDialError>;
    using Completion = std::function<void(Result)>;

    static std::shared_ptr<PunchDialHandle> dial(Dependencies dependencies, Request request,
                                                 std::shared_ptr<SerialQueue> queue, Completion completion);

    // --- The decisions of the dial, pure.

    // min(0.55 × timeout, 4.8 s).
    static std::chrono::nanoseconds offerWait(std::chrono::duration<double> timeout);
    // max(3.5 s, timeout − elapsed).
    static std::chrono::nanoseconds punchWait(std::chrono::duration<double> timeout, std::chrono::nanoseconds elapsed);
    // 0 when both NATs are symmetric, 30 when one is, 12 when neither is.
    static int relayStartRound(const std::string& clientNatType, const std::string& hostNatType);

    struct OfferTargets {
        std::vector<PunchTarget> direct;
        std::vector<PunchTarget> lan;
        std::set<uint16_t> usedPorts;
    };
    // The offer's public address, then for a symmetric host the predicted
    // ports on either side (nearest first, stride clamped to 1...8, within
    // 1025...65534); the LAN targets only behind the same public address.
    static OfferTargets targetsFromOffer(const SignalEnvelope& offer, const NATMappingSnapshot& clientNAT);
    // The first present of the caller's relay, the offer's, the record's and
    // the default.
    static std::optional<std::string> relayEndpointText(const std::optional<std::string>& callers,
                                                        const std::optional<std::string>& offers,
                                                        const std::optional<std::string>& records,
                                                        const std::optional<std::string>& fallback);
};

}  // namespace orvane
