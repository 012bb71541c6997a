#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/security/AdmissionLedger.h"
#include "host/session/ControlChannel.h"
#include "host/session/HelloHandshake.h"
#include "host/session/HelloNegotiation.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/RefusedPeerLog.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Where every accepted TCP control connection waits for its hello. A waiting
// connection owns its socket and a small receive buffer and nothing else: no
// session, queue, strand or thread. All of them are read, and their first
// frame decoded and checked (HelloCheck), on one queue, the owner's.
//
// A hello that passes (its nonce used up) hands the connection, the hello and
// the bytes that followed it to the owner (onAdmitted), which only then
// builds the session. A refused hello is answered with `authRejected` and the
// connection closed 150 ms later, so the client can read why; its place is
// free at once. A connection that sends no whole hello within 8 s, one whose
// frame cannot be decoded, and one that leaves are closed without a word.
//
// Places (AdmissionLedger): one address holds at most `perSourceLimit`; a
// connection beyond that is closed as it arrives, and logged per address
// through the refused-peer log. When all `capacity` places are taken, the
// connection that has sent nothing for longest, from whichever address, makes
// room; one whose hello arrived and is being checked never does. With no
// place to free the newcomer is closed, and those refusals are counted into
// one log line every 10 s.
//
// Every member runs on the queue given (the server's queue).
class ControlGate : public std::enable_shared_from_this<ControlGate> {
  public:
    struct Params {
        // An honest client waits here for one round trip, so a handful of
        // places would do for clients; 1024 lets a flood of silent
        // connections, each closed after 8 s at the latest, cost 1024
        // descriptors and under 10 MB (9.7 MB measured with the sanitizer's
        // shadow) while the most silent of them make room for newcomers.
        size_t capacity = 1024;
        size_t perSourceLimit = 4;
        // A session's own handshake deadline and refusal delay.
        std::chrono::nanoseconds helloDeadline = ControlChannel::handshakeTimeout;
        std::chrono::nanoseconds rejectionCloseDelay = HelloHandshake::rejectionCloseDelay;
        // One read's buffer: a client's hello fits in it whole.
        size_t receiveChunkBytes = 4096;
        std::chrono::nanoseconds fullRefusalLogInterval = std::chrono::seconds(10);
    };
    struct Dependencies {
        Runtime& runtime;
        std::shared_ptr<SerialQueue> queue;
        // The current pairing secret, read for every hello.
        std::function<std::string()> pairingSecret;
        // The nonce store's claim: true for a nonce not seen before.
        HelloCheck::NonceAcceptor acceptNonce;
        // A hello passed: the connection, handed over (see
        // StreamConnection::handOver()), its source address and the hello.
        std::function<void(std::shared_ptr<StreamConnection> connection, std::string source, AdmittedHello admitted)>
            onAdmitted;
        // Refused connections and hellos, once per address every 10 s; none
        // are logged without it.
        std::shared_ptr<RefusedPeerLog> refusedPeerLog{};
    };

    static constexpr std::string_view loggerTag = "Gate";

    ControlGate(Dependencies dependencies, Params params);

    // A new connection from the listener.
    void admit(std::shared_ptr<StreamConnection> connection);
    // Closes every waiting connection (the server stops).
    void closeAll();

    // A copy of the private state, for tests and diagnostics.
    struct DebugState {
        std::vector<std::string> waitingSources;  // in arrival order
        uint64_t evicted = 0;                     // silent connections closed for room
        uint64_t refusedWhileFull = 0;            // newcomers closed with no room to free
    };
    DebugState debugState() const;
    size_t waitingCount() const { return waiting_.size(); }

  private:
    struct Waiting {
        std::shared_ptr<StreamConnection> connection;
        std::string source;
        Bytes buffer;
    };

    void receiveNext(const std::string& id, const std::shared_ptr<StreamConnection>& connection);
    void received(const std::string& id, Bytes content, bool isComplete, const std::optional<NetError>& error);
    // The whole hello is in: the check runs as a task of its own.
    void helloArrived(const std::string& id, ControlMessage::Hello hello, Bytes following);
    void check(const std::string& id, const ControlMessage::Hello& hello, Bytes following);
    void refuse(Waiting waiting, const ControlMessage::Hello& hello, HelloRejection rejection);
    // Closes and forgets a waiting connection.
    void drop(const std::string& id);
    std::optional<Waiting> take(const std::string& id);
    void refusedWhileFull();
    void armDeadline();
    void deadlinePassed();
    void logRefusal(const std::string& source, std::string_view reason) const;

    const Dependencies dependencies_;
    const Params params_;
    AdmissionLedger ledger_;
    std::unordered_map<std::string, Waiting> waiting_;
    // Arrival deadlines in arrival order (all waits are equally long); IDs
    // that left early are skipped when their deadline comes.
    std::deque<std::pair<MonotonicTime, std::string>> deadlines_;
    std::shared_ptr<TimerSource> deadlineTimer_;
    bool deadlineArmed_ = false;
    uint64_t nextID_ = 0;
    uint64_t evicted_ = 0;
    uint64_t refusedWhileFull_ = 0;
    uint64_t refusedSinceLine_ = 0;
    std::optional<MonotonicTime> lastFullLine_;
};

}  // namespace orvane
