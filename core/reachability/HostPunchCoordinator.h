#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "core/reachability/E2EERendezvousClient.h"
#include "core/reachability/HostPunchCoordinatorInterface.h"
#include "core/reachability/PunchSocketInterface.h"
#include "core/reachability/RendezvousSettings.h"
#include "core/security/BoundedNonceSet.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The host's side of NAT traversal on the punch port. Around its socket it
//   - keeps the public IPv4 mapping fresh with STUN and reports it;
//   - listens on its signalling topic for sealed punch requests and answers
//     each new one once: an offer, probe rounds from the punch port (a sweep
//     over random ports for a symmetric client) and probes through the relay;
//   - answers a client's authenticated probes and reports the client punched;
//   - hands every other datagram with the packet header to the host server.
//
// Threads: loops, answers and relay probing are timer steps on one
// coordinator queue and never block; each holds the coordinator weakly and a
// stopped loop takes no further step. Datagrams are handled on the socket's
// receive queue. `lock_` guards the shared state below and is never held
// across a callback, the secret provider or a send.
class HostPunchCoordinator final : public HostPunchCoordinatorInterface,
                                   public std::enable_shared_from_this<HostPunchCoordinator> {
  public:
    static constexpr int sendBufferSize = 262'144;
    static constexpr int receiveBufferSize = 1'048'576;
    static constexpr std::chrono::seconds probeMaxAge{300};
    static constexpr int acknowledgementsPerProbe = 3;
    static constexpr size_t punchedNoncesLimit = 256;
    static constexpr int seenNoncesCapacity = 512;
    static constexpr std::chrono::seconds reconnectPause{2};
    static constexpr std::chrono::seconds natRefreshPause{18};
    static constexpr int fullProbeEveryRounds = 33;
    static constexpr std::chrono::milliseconds fullProbeTimeout{900};
    static constexpr std::chrono::milliseconds quickCheckTimeout{700};
    static constexpr std::chrono::seconds answerProbeAge{45};
    static constexpr std::chrono::seconds backgroundRefreshAge{18};

    struct Dependencies {
        std::shared_ptr<PunchSocketInterface> socket;
        std::shared_ptr<E2EERendezvousClient> rendezvous;
        std::shared_ptr<NetworkInterfaceInspectorInterface> inspector;
        RendezvousSettings settings{};
        // The interface the socket is pinned to; the machine's primary
        // physical one unless a test says otherwise.
        std::function<std::optional<std::string>()> primaryInterfaceName{};
        // The numeric IPv4 address the socket binds; empty: every address.
        // A given address picks the path itself, so the socket is not pinned
        // to an interface then.
        std::string bindAddress{};
    };

    static std::shared_ptr<HostPunchCoordinator> make(Runtime& runtime, std::string hostID,
                                                      std::function<std::string()> secretKeyProvider, uint16_t bindPort,
                                                      Dependencies dependencies);
    ~HostPunchCoordinator() override;

    // What the host server makes its coordinators with: each gets a socket of
    // its own from `makeSocket` (a coordinator closes its socket when it
    // stops and when it goes), the rest of `dependencies` shared.
    static HostPunchCoordinatorFactory factory(Runtime& runtime,
                                               std::function<std::shared_ptr<PunchSocketInterface>()> makeSocket,
                                               Dependencies dependencies);

    HostPunchCoordinator(const HostPunchCoordinator&) = delete;
    HostPunchCoordinator& operator=(const HostPunchCoordinator&) = delete;

    void setOnNATUpdated(std::function<void(const NATMappingSnapshot&)> handler) override {
        onNATUpdated_ = std::move(handler);
    }
    void setOnPeerPunched(std::function<void(const std::string&, uint16_t, bool)> handler) override {
        onPeerPunched_ = std::move(handler);
    }
    void setOnOrvaneDatagram(std::function<void(const PunchDatagram&)> handler) override {
        onOrvaneDatagram_ = std::move(handler);
    }
    void setOnLog(std::function<void(const std::string&)> handler) override { onLog_ = std::move(handler); }

    void start() override;
    void stop() override;
    uint16_t boundPort() const override;
    bool sendRaw(ByteView data, const std::string& toIP, uint16_t port,
                 const std::optional<Bytes>& viaRelayToken) override;

    // Replaces the signalling base URL and the relay endpoint (empty: the
    // configured ones). A running listener takes the URL at its next connection.
    void configure(const std::optional<std::string>& signalServerURL, const std::optional<std::string>& relayEndpoint);
    NATMappingSnapshot natSnapshot() const;
    const std::string& instanceID() const { return instanceID_; }
    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

    // The socket's datagram handler (public for the socket's queue and tests).
    void handleIncomingDatagram(Bytes data, const std::string& ip, uint16_t port, bool fromRelay,
                                std::optional<Bytes> relayToken);
    // The acceptance test for one received envelope (on the coordinator queue).
    void handleSignalEnvelope(const SignalEnvelope& envelope);

    struct RelayAddress {
        std::string ip{};
        uint16_t port = 0;
        friend bool operator==(const RelayAddress&, const RelayAddress&) = default;
    };
    // The relay as a dotted address, cached once known. A literal resolves at
    // once; a host name resolves on a blocking queue, nothing until then.
    std::optional<RelayAddress> resolveRelayEndpoint();

  private:
    friend class PunchAnswer;
    friend class RelayProber;

    HostPunchCoordinator(Runtime& runtime, std::string hostID, std::function<std::string()> secretKeyProvider,
                         uint16_t bindPort, Dependencies dependencies);

    void log(const std::string& line) const;
    bool isNoncePunched(const Bytes& nonce) const;
    void markNoncePunched(const Bytes& nonce);                                        // caller holds lock_
    Bytes probeDatagram(PacketChannel channel, ByteView nonce, uint8_t flags) const;  // empty when unbuildable

    // Wrapped for the relay, to the resolved relay or else `fallback`.
    bool sendThroughRelay(ByteView datagram, RelayAddress fallback, ByteView token);
    void startAnswer(const SignalEnvelope& request);
    void listenStep(uint64_t generation);
    void natRound(uint64_t generation, int64_t round);
    void natStore(uint64_t generation, int64_t round, NATMappingSnapshot snapshot);
    void refreshNATInBackground();
    bool isCurrent(uint64_t generation) const { return generation == loopGeneration_.load(); }

    Runtime& runtime_;
    const std::string hostID_;
    const std::function<std::string()> secretKeyProvider_;
    const uint16_t bindPort_;
    const std::string instanceID_;
    const Dependencies dependencies_;
    const std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex lock_;
    std::string signalBaseURL_;
    std::optional<std::string> relayHostPort_;
    std::optional<RelayAddress> cachedRelayEndpoint_;
    bool relayResolving_ = false;
    std::shared_ptr<BlockingQueue> resolverQueue_;
    NATMappingSnapshot currentNAT_;
    BoundedNonceSet seenNonces_{seenNoncesCapacity};
    std::set<Bytes> punchedNonces_;
    std::shared_ptr<SignalStream> signalStream_;

    // Bumped by start() and stop(): a loop step of another generation ends.
    std::atomic<uint64_t> loopGeneration_{0};
    bool signalOffLogged_ = false;  // on the queue
    bool natOffLogged_ = false;     // on the queue

    std::function<void(const NATMappingSnapshot&)> onNATUpdated_;
    std::function<void(const std::string&, uint16_t, bool)> onPeerPunched_;
    std::function<void(const PunchDatagram&)> onOrvaneDatagram_;
    std::function<void(const std::string&)> onLog_;
};

}  // namespace orvane
