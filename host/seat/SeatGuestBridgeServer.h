#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "core/security/AdmissionLedger.h"
#include "core/wire/InputEvent.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/seat/SeatBridgeFraming.h"
#include "platform/net/DescriptorWatcher.h"
#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The host end of the seat bridge. It waits for the guest agent on TCP (and
// takes the guest machine's socket-device connections handed to it),
// admits only peers on the guests' network or loopback, holds at most four
// connections that have not authenticated (each for 5 s), checks the agent
// token, and then carries input and pushes to the one authenticated guest
// and forwards client requests to it with a time-out. When all four places
// are taken, the one that has been silent longest, for 1 s at least, makes
// way for a newcomer: a local process that opens four connections and says
// nothing cannot keep the agent out, whose auth arrives with its connection.
// One whose auth is still arriving keeps its place. What the guest's
// answers mean is left to the seat manager and the sessions.
//
// Everything runs on the bridge queue "com.vardel.orvane.seat.bridge.server";
// the public members may be called from any thread and hop to it. The lock
// guards the token, the guest state and the callbacks; callbacks run on the
// bridge queue after it is released, so they may call back in.
class SeatGuestBridgeServer final : public std::enable_shared_from_this<SeatGuestBridgeServer> {
    struct Passkey {};

  public:
    static constexpr uint16_t defaultPort = 9475;
    static constexpr size_t maxPendingConnections = 4;
    static constexpr std::chrono::seconds authenticationWindow{5};
    // How long a pending connection may say nothing before a newcomer may
    // take its place when all are taken. The agent sends its auth as soon as
    // it is connected, so 1 s of silence is no agent; and the agent, which
    // retries every 2 s, is in within 3 s of its first try.
    static constexpr std::chrono::seconds silentYieldAfter{1};
    static constexpr size_t receiveChunkBytes = 262'144;
    // The receive buffer's cap counts frame headers: a whole 64 MiB frame.
    static constexpr uint64_t authenticatedReceiveCap = SeatBridgeFraming::authenticatedLimit + 4;
    static constexpr std::string_view invalidTokenReason = "Invalid token";
    static constexpr size_t vsockReadChunkBytes = 65'536;
    // Frames waiting for a socket-device peer that does not read.
    static constexpr size_t maxVsockWriteBacklog = 67'108'864;
    // An emptied write buffer keeps its storage up to this size.
    static constexpr size_t keptVsockWriteCapacity = 262'144;

    struct Parts {
        Runtime& runtime;
        Network& network;
        std::string expectedToken{};
        uint16_t port = defaultPort;
        // The address the listener binds: the host's address on the guests'
        // network ("OrvaneHost.seat.gatewayIP"), or loopback in tests.
        std::string bindAddress{};
        // Readiness of socket-device connections; without it they are refused.
        std::shared_ptr<DescriptorWatcher> descriptors{};
    };

    static std::shared_ptr<SeatGuestBridgeServer> create(Parts parts);
    SeatGuestBridgeServer(Passkey, Parts parts);
    ~SeatGuestBridgeServer();

    void start();
    void stop();

    // Takes a connected stream descriptor from the guest machine's socket
    // device (any connected stream socket will do) and owns it from now on.
    // It replaces any guest at once, authenticated or not, and must present
    // the token before anything is sent to it; it has no time limit, and a
    // wrong token closes it without an answer.
    void acceptVsockConnection(int fd);

    bool isGuestConnected() const;
    // The listening port once started (for a test's port 0), else 0.
    uint16_t boundPort() const;

    void sendInput(const InputEvent& event);
    // An event already serialized by the client.
    void sendInputBytes(ByteView serializedEvent);
    void sendReleaseAllInputs();
    void pushControlToGuest(const ControlMessage& message);
    // The guest's answer, or nothing: at once without an authenticated guest,
    // after `timeout`, or when the guest goes. The completion runs once, on
    // the bridge queue.
    void forwardControl(const ControlMessage& message, std::chrono::milliseconds timeout,
                        IsolatedSeatManagerInterface::GuestAnswer completion);
    // A new token drops the current guest, which must authenticate again.
    void updateExpectedToken(std::string token);

    // (true, name) when a guest authenticated; (false, none) when an
    // authenticated guest was dropped with notification.
    void setOnConnectionChanged(std::function<void(bool connected, std::optional<std::string> name)> callback);
    // A control message the guest pushed.
    void setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback);
    void setOnLog(std::function<void(const std::string& line)> callback);

    // Whether a TCP peer's address text may reach the bridge: the guests'
    // networks 192.168.64/65.x and loopback, in plain or mapped form,
    // judged without surrounding quotes and brackets.
    static bool isAdmittedPeer(std::string_view address);
    // The presented token against the expected one in time that does not
    // depend on where they differ; an empty token never matches.
    static bool tokenMatches(std::string_view presented, std::string_view expected);

  private:
    struct Pending {
        std::shared_ptr<StreamConnection> connection;
        std::shared_ptr<TimerSource> timer;
    };
    struct ReceiveState {
        SeatBridgeFrameBuffer buffer;
        bool authenticated = false;
    };

    void startListening();
    void stopListening();
    void acceptTcpConnection(std::shared_ptr<StreamConnection> connection);
    void handleConnectionState(const NetState& state, const std::shared_ptr<StreamConnection>& connection);
    bool isActiveTcpConnection(const std::shared_ptr<StreamConnection>& connection) const;
    void removePendingConnection(const StreamConnection* connection);
    // Closes a pending connection the ledger gave up for a newcomer.
    void yieldPending(const std::string& id);
    void notePendingHeard(const StreamConnection* connection);
    void expirePendingConnection(const std::shared_ptr<StreamConnection>& connection);
    void closeConnection(const std::shared_ptr<StreamConnection>& connection);
    void receiveNext(const std::shared_ptr<StreamConnection>& connection, std::shared_ptr<ReceiveState> state);
    // False when the connection is done with.
    bool processReceive(const std::shared_ptr<StreamConnection>& connection, ReceiveState& state, Bytes content);
    bool handleUnauthenticated(const std::shared_ptr<StreamConnection>& connection, ReceiveState& state,
                               const SeatBridgeEnvelope& envelope);
    void handleAuthenticated(const SeatBridgeEnvelope& envelope);
    void refuse(const std::shared_ptr<StreamConnection>& connection);
    void activateTcpGuest(const std::shared_ptr<StreamConnection>& connection, const std::string& name,
                          bool accessibilityGranted);
    void disconnectGuest(bool notify);
    void acceptVsock(int fd);
    void handleVsockReadable(int fd);
    // False when the guest was dropped meanwhile.
    bool frameVsock(int fd);
    void flushVsockWrites(int fd);
    void send(SeatBridgeEnvelope envelope);
    void writeEnvelope(const SeatBridgeEnvelope& envelope);
    void writeFrame(Bytes frame);
    void log(const std::string& line);
    void notifyConnection(bool connected, std::optional<std::string> name);

    Runtime& runtime_;
    Network& network_;
    const std::shared_ptr<DescriptorWatcher> descriptors_;
    const uint16_t port_;
    const std::string bindAddress_;
    const std::shared_ptr<SerialQueue> queue_;

    // On the queue.
    std::shared_ptr<TcpListener> tcpListener_;
    // Keyed by the ledger's ID of each (pendingID()).
    std::map<std::string, Pending> pendingTCPConnections_;
    // Who gives up a place when all are taken. An address may hold every
    // place: a local squatter shares its address with a local agent, so a
    // share per address would keep the agent out as well.
    AdmissionLedger pendingLedger_{{.capacity = maxPendingConnections,
                                    .perSourceLimit = maxPendingConnections,
                                    .minimumSilence = silentYieldAfter}};
    std::map<std::string, IsolatedSeatManagerInterface::GuestAnswer> pendingRequests_;
    std::shared_ptr<DescriptorWatch> vsockWriteWatch_;
    Bytes vsockWriteBuffer_;
    size_t vsockWriteOffset_ = 0;
    SeatBridgeFrameBuffer vsockRecvBuffer_;
    Bytes vsockReadChunk_;

    mutable std::mutex lock_;
    std::string expectedToken_;                                                  // guarded by lock_
    std::shared_ptr<StreamConnection> activeTCPConnection_;                      // guarded by lock_
    int activeVsockFd_ = -1;                                                     // guarded by lock_
    std::shared_ptr<DescriptorWatch> activeVsockReadWatch_;                      // guarded by lock_
    bool guestAuthenticated_ = false;                                            // guarded by lock_
    std::optional<std::string> guestName_;                                       // guarded by lock_
    uint16_t boundPort_ = 0;                                                     // guarded by lock_
    std::function<void(bool, std::optional<std::string>)> onConnectionChanged_;  // guarded by lock_
    std::function<void(const ControlMessage&)> onGuestPushControl_;              // guarded by lock_
    std::function<void(const std::string&)> onLog_;                              // guarded by lock_
};

}  // namespace orvane
