#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/endpoints/CloudKitEndpointSyncInterface.h"
#include "core/endpoints/EncryptedBeaconSyncInterface.h"
#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "core/reachability/HostPunchCoordinatorInterface.h"
#include "core/security/PersistentHandshakeNonceStore.h"
#include "core/wire/OrvaneWire.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/HostAudioMuteGuardInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/NightShiftColorFilterInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/server/ControlDoor.h"
#include "host/server/ControlGate.h"
#include "host/server/DesktopHandBack.h"
#include "host/server/HostEndpoints.h"
#include "host/server/HostServerState.h"
#include "host/server/MediaDoor.h"
#include "host/server/PendingSessionTable.h"
#include "host/server/ProcessActivity.h"
#include "host/server/PunchPeers.h"
#include "host/server/ServerPresence.h"
#include "host/server/USBDoor.h"
#include "host/server/USBMuxWatcher.h"
#include "host/server/VirtualDisplayGraceTeardown.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/HostSessionInterface.h"
#include "host/session/RefusedPeerLog.h"
#include "platform/net/Network.h"
#include "platform/net/StreamConnector.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/AppFolders.h"
#include "platform/store/SecretStore.h"
#include "platform/store/StoreError.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// The host's network front door and the owner of everything that outlives a
// single client: the identity and pairing secret, the handshake-nonce store,
// the listeners, the latest endpoint record, the active and pending sessions,
// the grace teardown of a virtual display left behind, and the state the
// dashboard shows.
//
// It decides who is admitted (a TCP connection waits for its hello in the
// ControlGate, owning nothing else; at most 8 sessions wait for activation;
// 32 media flows), which session is active (a newly authenticated client
// takes over; the same device coming back keeps its workspace), when the
// left-over virtual display goes, and when the endpoint record changes. The
// sessions themselves, the displays, catalogs and publishers are neighbours
// reached through their interfaces. Its own parts carry out what it decides:
// the doors, the endpoint record, the grace teardown and the punch peers;
// giving the machine back (DesktopHandBack); and what the owner and the
// machine are told of a client's presence (ServerPresence).
//
// Queues: serverQueue() runs the listeners' handlers, admission,
// authentication, disconnects, the grace timer and the endpoint refresh; it is
// a blocking queue, since the grace teardown pauses on it. udpRecvQueue()
// runs the media flows. Takeover and snapshots run on the session's own
// thread. The state lock guards the tables and is never held while a session,
// the owner or another component is called.
//
// The owner callbacks run on the thread of the operation that raises them
// (normally serverQueue()), never under the state lock; set them before any
// start step. Every enqueued operation and callback holds the server weakly.
class HostServer : public std::enable_shared_from_this<HostServer> {
  public:
    struct Options {
        uint16_t controlPort = OrvaneWire::defaultControlPort;
        uint16_t mediaPort = OrvaneWire::defaultMediaPort;
        // Copied into every endpoint record: the signalling service's base URL
        // and the relay's "host:port". Deployment settings, unset by default.
        std::optional<std::string> signalServerURL{};
        std::optional<std::string> relayEndpoint{};
        // Build constants: the fingerprint when it is not empty, else the
        // bundle version, else "dev", is written to "build-fingerprint.txt"
        // and ends the start log line.
        std::optional<std::string> buildFingerprint{};
        std::optional<std::string> bundleVersion{};
        // The punch port and the device port the USB watcher dials.
        uint16_t punchPort = 9472;
        uint16_t usbDevicePort = OrvaneWire::defaultUSBPort;
        // Connections one source address may hold waiting for their hello; a
        // connection beyond that is closed as it arrives (user default
        // "OrvaneHost.pendingSessionsPerAddress").
        size_t pendingSessionsPerSource = PendingSessionTable::defaultPerSourceLimit;
        // Connections waiting for their hello, from all addresses together
        // (user default "OrvaneHost.pendingConnections"); see ControlGate.
        size_t pendingConnectionLimit = ControlGate::Params{}.capacity;
        // Waits of the whole-server operations.
        std::chrono::milliseconds sleepWaitLimit{1200};
        std::chrono::milliseconds rescueDelayAfterStart{400};
        // How long after a session ends its freed memory is handed back: by
        // then its encoders, capture and pacers have finished their teardown
        // on their own queues.
        std::chrono::milliseconds memoryReturnDelay{3000};
    };

    struct Dependencies {
        Runtime& runtime;
        Network& network;
        std::shared_ptr<HostSessionFactory> sessionFactory;
        std::shared_ptr<VirtualDisplayManagerInterface> virtualDisplayManager;
        std::shared_ptr<WindowCatalogInterface> windowCatalog;
        std::shared_ptr<AppCatalogInterface> appCatalog;
        std::shared_ptr<PhysicalMouseFenceInterface> physicalMouseFence;
        std::shared_ptr<HostAudioMuteGuardInterface> audioMuteGuard;
        std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter;
        std::shared_ptr<CloudKitEndpointSyncInterface> cloudSync;
        std::shared_ptr<EncryptedBeaconSyncInterface> beaconSync;
        std::shared_ptr<NetworkInterfaceInspectorInterface> interfaceInspector;
        std::shared_ptr<WindowRailEngineInterface> windowRail;
        std::shared_ptr<HostSessionWindowLockInterface> windowLock;
        std::shared_ptr<ProcessActivity> processActivity;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<SecretStore> secretStore;
        AppFolders folders;
        // The current bounds of a display in global coordinates.
        std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
        // The machine's display name, when it has one; the process host name
        // stands in otherwise.
        std::function<std::optional<std::string>()> localizedHostName;
        // The USB daemon's socket; without one there is no USB door.
        std::shared_ptr<StreamConnector> usbMuxConnector{};
        // Where refused connections are logged (one line per address every
        // 10 s); without one they are refused silently.
        std::shared_ptr<RefusedPeerLog> refusedPeerLog{};
        // Makes the punch coordinator; without one there is no punch door.
        HostPunchCoordinatorFactory makePunchCoordinator{};
        USBMuxWatcher::Params usbParams{};
        // Hands the process's freed memory back to the system; called on the
        // server queue once the memory return delay has passed since a
        // session ended, unless another ended meanwhile or a client is
        // active by then. Without one nothing is handed back.
        std::function<void()> returnFreedMemory{};
    };

    // Loads or creates the identity; fails with the secret store's error when
    // the pairing secret cannot be kept.
    static std::expected<std::shared_ptr<HostServer>, StoreError> create(Dependencies dependencies, Options options);
    ~HostServer();

    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Owner callbacks.
    std::function<void(const HostServerState& state)> onServerStateChanged;
    std::function<void(const HostEndpointRecord& record)> onEndpointRecordUpdated;
    std::function<void(const HostSessionSnapshot& snapshot)> onTelemetryUpdated;
    std::function<void(const std::string& line)> onLog;
    std::function<void(const NATMappingSnapshot& snapshot)> onNATUpdated;

    // ---- Whole-server operations.
    // Enqueued: the start sequence; nothing when running. A listener that
    // cannot be made stops everything again and reports `error`.
    void start();
    // On serverQueue() (inline when already there): closes every session,
    // stops every door, gives the machine its audio, windows and display
    // back, and reports `stopped`. On a ThreadRuntime any thread may call it;
    // the 80 ms settle before destroying a display sleeps on serverQueue().
    void stop();
    // Enqueued: closes the active client.
    void disconnectActiveClient();
    // Enqueued: a new pairing secret; every session that used the old one is
    // closed and the record is published again, beacon included. When the
    // secret store refuses the new secret nothing changes.
    void resetPairingKey();
    // Restores local audio at once, then closes the active and pending
    // sessions on serverQueue(), waiting at most 1200 ms for that. Call it
    // from a thread that may wait (a runtime thread or a blocking queue's
    // task), or from serverQueue() itself.
    void handleSystemWillSleep();
    // Enqueued: restores local audio when no session is active.
    void handleSystemDidWake();

    // Any thread.
    bool running() const;
    HostEndpointRecord currentEndpointRecord() const;
    const std::string& hostID() const { return hostID_; }
    uint16_t controlPort() const { return options_.controlPort; }
    uint16_t mediaPort() const { return options_.mediaPort; }
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeatManager() const;

    // Enqueues the endpoint refresh; the dashboard's refresh publishes.
    void refreshNetworkEndpoints(bool publishToCloud);

    // Stores the manager and routes its guest pushes and geometry changes to
    // the active session. Any thread.
    void attachIsolatedSeatManager(std::shared_ptr<IsolatedSeatManagerInterface> manager);
    // Sends `isolatedSeatStatus` to a live active session. Any thread.
    void broadcastIsolatedSeatStatus(const IsolatedSeatStatus& status);

    // ---- Start steps, on serverQueue(). start() runs them in this order;
    // tests may run them one by one.
    // The TCP control listener with its service advertisement.
    std::optional<NetError> startControlListener();
    // The UDP media listener.
    std::optional<NetError> startMediaListener();
    // The path monitor and the 60-second endpoint refresh timer.
    void startPathMonitor();
    // Marks the server running, ends the latency activity, parks night-shift
    // polling and reports `listening`.
    void beginServing();
    // The refresh itself; the start sequence publishes (true).
    void performEndpointRefresh(bool publishToCloud);
    // Cancels what the steps started: listeners, advertisement, monitor,
    // refresh timer, grace timer, media flows, the punch coordinator and the
    // USB watcher. Sessions are left alone.
    void closeDoors();

    // Replaces any punch coordinator with a new one on the punch port.
    std::string listeningLine(const std::string& fingerprint) const;
    // A failure when the coordinator could not bind its port.
    std::optional<std::string> startPunchCoordinator();
    // Replaces any USB watcher with a new one dialling the device port.
    void startUSBWatcher();

    // Drops media flows silent for more than 60 s.
    void pruneIdleMediaConnections();

    std::shared_ptr<BlockingQueue> serverQueue() const { return serverQueue_; }
    std::shared_ptr<SerialQueue> udpRecvQueue() const { return udpRecvQueue_; }
    // The ports the listeners hold (the configured ones, or the ephemeral
    // ones given for port 0); 0 before they started.
    uint16_t boundControlPort() const { return controlDoor_->boundPort(); }
    uint16_t boundMediaPort() const { return mediaDoor_->boundPort(); }

    // A copy of the private state, for tests and diagnostics; on serverQueue().
    struct DebugState {
        std::shared_ptr<HostSessionInterface> activeSession;
        std::vector<std::string> pendingSessionOrder;
        size_t mediaFlowCount = 0;
        bool graceTimerArmed = false;
        std::optional<uint64_t> graceGeneration;
        std::map<std::string, NetworkInterface> physicalInterfaces;
        bool latencyActivityHeld = false;
        std::string hostName;
        std::vector<std::string> punchSessionOrder;
        size_t punchSessionCount = 0;
        bool hasUSBWatcher = false;
        bool hasPunchCoordinator = false;
        bool hasTcpListener = false;
        ControlGate::DebugState gate;
    };
    DebugState debugState() const;

  private:
    static constexpr std::string_view pendingLimitReason = "Pending session limit exceeded";

    struct SessionLogTexts {
        std::function<std::string(const std::string& deviceName, NetworkPathKind path)> authenticated;
        std::function<std::string(const std::string& reason)> disconnected;
        // The disconnected line with the session's device name after it, so
        // that the log says who went.
        std::string disconnectedLine(const std::string& reason, const HostSessionInterface& session) const;
    };
    using DisconnectHook = std::function<void(const std::shared_ptr<HostSessionInterface>& session)>;

    HostServer(Dependencies dependencies, Options options, std::string hostID, std::string secretKeyBase64);
    void wireNeighbours();

    // Identity and state (HostServer.cpp).
    void log(const std::string& line) const;
    // log(), holding the server weakly: for the parts it owns.
    std::function<void(const std::string& line)> logSink() const;
    // The current pairing secret, read under the state lock each time; holds
    // the server weakly.
    std::function<std::string()> secretKeyProvider() const;
    HostSessionContext sessionContext() const;
    std::shared_ptr<HostSessionInterface> activeSession() const;

    // Admission (HostServerAdmission.cpp).
    std::shared_ptr<ControlGate> makeControlGate();
    // A connection whose hello passed the gate becomes a pending session.
    void admitControlConnection(std::shared_ptr<StreamConnection> connection, std::string source,
                                AdmittedHello admitted);
    // Files a TCP or USB session as pending and closes one beyond the limit
    // (the oldest of the source holding the most places).
    void admitPendingSession(const std::shared_ptr<HostSessionInterface>& session, std::string source);
    std::shared_ptr<ControlDoor> makeControlDoor();
    std::shared_ptr<MediaDoor> makeMediaDoor();
    // True when the active session vouched for the datagram (see MediaDoor).
    bool routeMediaDatagram(ByteView datagram, const std::shared_ptr<UdpFlow>& flow,
                            const std::shared_ptr<HostSessionInterface>& active);
    std::optional<NetworkInterface> resolvePhysicalInterface(std::string_view name) const;
    static SessionLogTexts tcpLogTexts();

    // The USB door's wiring (HostServerUSB.cpp).
    std::shared_ptr<USBDoor> makeUSBDoor();
    void promoteUSBChannel(std::shared_ptr<USBMuxChannel> channel, Bytes initialControlPayload);
    static SessionLogTexts usbLogTexts();

    // The punch door's wiring (HostServerPunch.cpp).
    std::shared_ptr<PunchPeers> makePunchPeers();
    std::shared_ptr<HostSessionInterface> makePunchSession(SingleUDPRawSend send, const PunchDatagram& first,
                                                           uint16_t mediaPort, PunchPeers::SessionEndHook onEnded);

    // Operations (HostServerOperations.cpp).
    void runStartSequence();
    void startFailed(const std::string& description);
    void runStopSequence();
    void runDisconnect();
    void runKeyReset();
    void runSleepBody();
    std::string buildFingerprint() const;
    void writeBuildFingerprint(const std::string& fingerprint) const;
    void closeAll(const std::vector<std::shared_ptr<HostSessionInterface>>& sessions, const std::string& reason);
    // No client any more: the owner's telemetry idle, then the presence
    // (listening while running, else stopped).
    void reportIdle(bool wasRunning);

    // Supervision (HostServerSupervision.cpp).
    void installSessionCallbacks(const std::shared_ptr<HostSessionInterface>& session, SessionLogTexts texts,
                                 DisconnectHook disconnectHook);
    void takeOverActiveSession(const std::shared_ptr<HostSessionInterface>& session, const std::string& deviceName);
    void sessionAuthenticated(const std::shared_ptr<HostSessionInterface>& session, const std::string& deviceName,
                              NetworkPathKind path, const SessionLogTexts& texts);
    void sessionSnapshotUpdated(const HostSessionSnapshot& snapshot, const HostSessionInterface* session);
    void sessionDisconnected(const std::shared_ptr<HostSessionInterface>& session, const std::string& reason,
                             const SessionLogTexts& texts, const DisconnectHook& disconnectHook);

    // Grace teardown (HostServerGrace.cpp).
    std::shared_ptr<VirtualDisplayGraceTeardown> makeGraceTeardown();
    void scheduleGraceTeardownIfIdle();
    bool isGraceTeardownStillWanted() const;
    void scheduleMemoryReturn();

    // The endpoints' wiring (HostServerEndpoints.cpp).
    std::shared_ptr<HostEndpoints> makeEndpoints();
    void endpointsRefreshed(const HostEndpoints::Refresh& refresh, bool publishToCloud);
    void publish(const HostEndpointRecord& record, bool force) const;

    const Dependencies dependencies_;
    const Options options_;
    const std::shared_ptr<BlockingQueue> serverQueue_;
    const std::shared_ptr<SerialQueue> udpRecvQueue_;
    const std::string hostID_;
    std::unique_ptr<PersistentHandshakeNonceStore> handshakeNonceStore_;
    const DesktopHandBack handBack_;
    ServerPresence presence_;

    mutable std::mutex stateLock_;
    std::string secretKeyBase64_;                                        // L
    std::shared_ptr<HostSessionInterface> activeSession_;                // L
    PendingSessionTable pendingSessions_;                                // L
    bool isRunning_ = false;                                             // L
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeatManager_;  // L

    // The parts, made once the server is shared (create()), each with its own
    // state: the doors, the endpoint record, the grace teardown and the punch
    // peers. Set before any other call and never replaced.
    std::shared_ptr<HostEndpoints> endpoints_;
    std::shared_ptr<ControlDoor> controlDoor_;
    std::shared_ptr<ControlGate> controlGate_;
    std::shared_ptr<MediaDoor> mediaDoor_;
    std::shared_ptr<USBDoor> usbDoor_;
    std::shared_ptr<PunchPeers> punchPeers_;
    std::shared_ptr<VirtualDisplayGraceTeardown> grace_;
    uint64_t memoryReturnGeneration_ = 0;  // on serverQueue_
};

}  // namespace orvane
