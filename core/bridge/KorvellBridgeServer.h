#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/KorvellAcceptedSeqWriter.h"
#include "core/bridge/KorvellBridgeCommands.h"
#include "core/bridge/KorvellBridgeDeviceStore.h"
#include "core/bridge/KorvellBridgeHTTPAPI.h"
#include "core/bridge/KorvellBridgeListeners.h"
#include "core/bridge/KorvellBridgePairing.h"
#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellBridgeServerOptions.h"
#include "core/bridge/KorvellBridgeStatus.h"
#include "core/bridge/KorvellBridgeTrack.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPResponse.h"
#include "core/bridge/KorvellHostAddressScan.h"
#include "core/bridge/KorvellReplayWindow.h"
#include "core/bridge/KorvellSendCounter.h"
#include "core/bridge/KorvellStatusDelivery.h"
#include "core/common/Bytes.h"
#include "core/wire/InputEvent.h"
#include "platform/net/Network.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The companion controller bridge inside a client: it keeps the paired
// companions, opens their sealed realtime frames, hands their packets to the
// commands (KorvellBridgeCommands, which turns them into this client's input
// events) and the events to the owner, answers heartbeats, sends rumble,
// releases what a silent companion left held (the 400 ms watchdog) and
// publishes status snapshots. It owns the lifecycle and wires its parts: the
// listeners (KorvellBridgeListeners), the HTTP API (KorvellBridgeHTTPAPI),
// pairing (KorvellBridgePairing) and the commands, each with its own state,
// which reach each other only through the neighbour functions made here.
//
// Threads. Two serial queues: rxQueue() for UDP flows, realtime processing and
// the watchdog, controlQueue() for TCP and HTTP. The owner may call any member
// from any thread. The server's mutex guards its own state (devices, the
// connected companion, counters, context, callbacks, status numbers) and is
// held only for short steps (the device store is written under it). Work that
// yields callbacks collects them as effects under the lock and delivers them
// after releasing it, in the order they arose, together with a copy of the
// callbacks taken in the same locked step. So callbacks and neighbour
// functions run on the bridge's queues or on the caller's thread, never under
// the server's lock, and a callback may call the server.
// The address scan of a status snapshot runs before the lock is taken, so
// nothing waits on it while holding the lock.
//
// Lock order: the server's lock may be held while taking the lock of pairing
// (reading or making the PIN, so a snapshot's PIN and number agree), of the
// commands (translating an accepted frame, the watchdog's and the owner's
// releases) and of the listeners (their ports). None of those calls out while
// holding its lock, and none takes the server's. The HTTP API's nonce lock and
// the status delivery's lock are never held together with another.
//
// Status publications are numbered under the lock and reach onStatusChanged
// one at a time, in number order; one older than a publication already
// delivered is dropped, so onStatusChanged never goes back in time. A
// publication made while another is being delivered (on another thread, or by
// the callback itself) is delivered right after it, by that delivery.
//
// Replays. Besides the 64-frame window kept per device in memory, the highest
// sequence number accepted from each device is saved (at most once a second
// while frames arrive, and at stop and teardown, off the realtime queue). A
// device loaded at construction starts its window there with every bit set:
// the key lasts as long as the pairing, so without this a frame captured
// before a restart would be accepted again after it. A crash forgets at most
// the last second of numbers.
//
// Store and network failures are silent: nothing here logs, throws or reports
// errors to the owner.
class KorvellBridgeServer : public std::enable_shared_from_this<KorvellBridgeServer> {
    struct Passkey {};

  public:
    using WallTime = KorvellBridgeStatus::WallTime;

    // A mouse button held this long without accepted input is released.
    static constexpr double stuckButtonTimeoutSeconds = 8.0;
    // A game pad quiet this long is released (dead-man rule).
    static constexpr double gamepadDeadmanTimeoutSeconds = 1.2;
    static constexpr std::chrono::milliseconds watchdogInterval{400};
    static constexpr std::chrono::milliseconds watchdogLeeway{80};
    // Wall-clock silence after which the connected companion is forgotten.
    static constexpr double connectedSilenceSeconds = 10.0;
    // While a companion is connected, every third tick (1.2 s) publishes.
    static constexpr uint64_t statusPublishTicks = 3;
    // How often a device's highest accepted number is saved while frames arrive.
    static constexpr std::chrono::seconds highestAcceptedSaveInterval{1};
    static constexpr std::chrono::seconds pairingPinLifetime = KorvellPairingWindow::pinLifetime;
    static constexpr std::string_view ackBundleID = "com.vardel.orvane.bridge";
    static constexpr std::string_view rxQueueLabel = "com.orvane.korvell.bridge.udp.rx";
    static constexpr std::string_view controlQueueLabel = "com.orvane.korvell.bridge.tcp.ctrl";
    static constexpr std::string_view recordQueueLabel = "com.orvane.korvell.bridge.records";
    // The transport codes an ack reports: a peer-to-peer Wi-Fi link, or any other.
    static constexpr uint8_t peerToPeerTransportCode = 2;
    static constexpr uint8_t networkTransportCode = 3;
    // Bounds of the listeners' traffic: open connections (the oldest gives
    // way), the time a connection has to deliver its request, realtime flows
    // held (the least recently heard gives way) and a flow's allowed silence.
    static constexpr size_t maxOpenConnections = KorvellBridgeListeners::maxOpenConnections;
    static constexpr std::chrono::seconds requestDeadline = KorvellBridgeListeners::requestDeadline;
    static constexpr size_t maxOpenFlows = KorvellBridgeListeners::maxOpenFlows;
    static constexpr std::chrono::seconds flowSilenceLimit = KorvellBridgeListeners::flowSilenceLimit;

    // The owner's callbacks, all optional. Each runs without the server's
    // lock, on a bridge queue or the thread of the call that caused it, and
    // may call the server.
    struct Callbacks {
        // Each input event for the remote host, in order: translated realtime
        // packets and requests, and the releases of stop, unpairing and the watchdog.
        std::function<void(const InputEvent& event)> onForwardInput;
        // Each status publication, never an older one after a newer.
        std::function<void(const KorvellBridgeStatus& status)> onStatusChanged;
        // Pointer input from the companion.
        std::function<void()> onPointerActivity;
        // True when the translator's game pad becomes active, false when it
        // becomes inactive or the bridge releases it.
        std::function<void(bool active)> onGamepadActivity;
        // Requests about the remote host's windows, clipboard and screen.
        std::function<void(const std::string& windowID)> onFocusWindow;
        std::function<void(const std::string& windowID)> onCloseWindow;
        std::function<std::optional<std::string>()> onReadClipboard;
        std::function<void(const std::string& text)> onWriteClipboard;
        std::function<void()> onTriggerScreenshot;
    };

    // Where a datagram came from; its flow becomes the one rumble goes out on.
    using DatagramArrival = KorvellBridgeListeners::Arrival;

    // Loads the devices of the store: a record whose secret is not strict
    // base64 of 32 bytes is skipped, and of two records with one ID the later
    // is kept. Nothing starts and nothing is published.
    static std::shared_ptr<KorvellBridgeServer> create(KorvellBridgeServerOptions options);
    KorvellBridgeServer(Passkey, KorvellBridgeServerOptions options);
    // Runs the steps of stop(), the final publication included.
    ~KorvellBridgeServer();
    KorvellBridgeServer(const KorvellBridgeServer&) = delete;
    KorvellBridgeServer& operator=(const KorvellBridgeServer&) = delete;

    // Installs or replaces callbacks at any time; the next delivery uses them.
    void setCallbacks(Callbacks callbacks);
    void setOnForwardInput(std::function<void(const InputEvent&)> callback);
    void setOnStatusChanged(std::function<void(const KorvellBridgeStatus&)> callback);
    void setOnPointerActivity(std::function<void()> callback);
    void setOnGamepadActivity(std::function<void(bool)> callback);
    void setOnFocusWindow(std::function<void(const std::string&)> callback);
    void setOnCloseWindow(std::function<void(const std::string&)> callback);
    void setOnReadClipboard(std::function<std::optional<std::string>()> callback);
    void setOnWriteClipboard(std::function<void(const std::string&)> callback);
    void setOnTriggerScreenshot(std::function<void()> callback);

    // --- Lifecycle and owner operations.

    // Starts, or restarts when the flag differs from the running one (a call
    // with the same flag while running does nothing). Makes a PIN valid for
    // 300 s when there is none or it has expired, starts the watchdog and
    // publishes. The flag is recorded and reported only.
    void start(bool allowAWDLPeerToPeer);
    // Stops the watchdog, forgets the connected companion, releases every held
    // control (forwarding the releases), saves the highest accepted numbers and
    // publishes. Devices, PIN, context, flag, counters and nonces stay.
    void stop();
    // Used by every later snapshot, pairing link and ack; publishes nothing.
    void updateRemoteContext(KorvellBridgeRemoteContext context);
    // A snapshot; nothing is published.
    KorvellBridgeStatus currentStatus();
    // A new PIN valid for 300 s from `now`, running or not; publishes.
    std::string rotatePairingPin(WallTime now);

    // --- Realtime (UDP).

    // One datagram of a realtime listener: finds the device by the frame's
    // device-ID hash, refuses replays, opens and decodes the frame, translates
    // the packet and forwards its events. Returns the sealed ack of a
    // heartbeat, to be sent back on the same flow, or nothing. Every datagram
    // counts as accepted or rejected; a rejected one changes nothing else.
    std::optional<Bytes> processIncomingUDPDatagram(ByteView datagram, const DatagramArrival& arrival);

    // --- HTTP.

    // The first complete request in the bytes a connection received.
    static std::optional<KorvellHTTPRequest> tryParseHTTPRequest(ByteView bytes);
    // The one entry of the companion HTTP API (KorvellBridgeHTTPAPI::handle):
    // every request gets an answer.
    KorvellHTTPResponse handleHTTPRequest(const KorvellHTTPRequest& request, KorvellBridgeTrack track, bool isAWDL,
                                          WallTime now);

    // --- Watchdog, held controls, rumble and unpairing.

    // The watchdog's release step: the game pad after `gamepadTimeoutSeconds`
    // without pad input, held mouse buttons after `timeoutSeconds` without any
    // accepted input, and the connected companion after 10 s of silence.
    // Forwards the released events itself and returns them.
    std::vector<InputEvent> flushStaleHeldButtons(uint64_t nowNs, double timeoutSeconds, double gamepadTimeoutSeconds);
    // A sealed gamepadRumble for `deviceID`, else the active device, else the
    // only paired device; sent on the active flow when the target is the
    // active device. The frame, sent or not; nothing without a target or
    // when no sequence number can be reserved.
    std::optional<Bytes> sendRumble(uint8_t large, uint8_t small, uint16_t durationMs,
                                    std::optional<std::string> deviceID);
    // Forgets every device (the store then holds "[]") and the nonce cache;
    // the PIN stays. Releases held controls and publishes.
    void unpairAllDevices();
    // Forgets one device, if paired, and saves the others; the connected
    // companion is forgotten only when it is that device. Releases held
    // controls and publishes in any case.
    void unpairDevice(std::string_view deviceID);

    const std::shared_ptr<SerialQueue>& rxQueue() const { return rxQueue_; }
    const std::shared_ptr<SerialQueue>& controlQueue() const { return controlQueue_; }

  private:
    // One paired device as the server holds it.
    struct RuntimeDevice {
        KorvellBridgePairedDevice record{};  // lastSeen advanced in memory only
        uint64_t deviceIDHash = 0;
        KorvellRealtimeKey udpKey{};
        KorvellReplayWindow replayWindow{};
        // Numbers the frames we seal for it; absent while its record cannot
        // be read (nothing is sealed then; the next frame tries again).
        std::optional<KorvellSendCounter> sendCounter{};
        // Tells this entry from a later one under the same ID, so a frame
        // opened for an unpaired device is not applied to its successor.
        uint64_t generation = 0;
        uint64_t highestAcceptedSaved = 0;    // last number handed to the writer
        uint64_t highestAcceptedSavedNs = 0;  // when, on the realtime clock
    };

    using NumberedStatus = KorvellStatusDelivery::Numbered;
    using DeviceTable = std::map<std::string, RuntimeDevice, std::less<>>;

    // What one locked step leaves to do after the lock is released, in this order.
    struct Effects {
        std::shared_ptr<const Callbacks> callbacks{};
        std::shared_ptr<TimerSource> timerToCancel{};
        KorvellBridgeInputActions input{};
        std::vector<std::pair<KorvellRealtimeKey, uint64_t>> highestAccepted{};
        bool flushHighestAccepted = false;  // written on this thread, before returning
        std::vector<KorvellRealtimeKey> droppedRecords{};
        std::optional<NumberedStatus> status{};  // taken in the locked step
        bool publish = false;                    // a fresh snapshot afterwards
    };

    // What the realtime lookup hands to the unlocked open.
    struct RealtimeLookup {
        KorvellRealtimeKey key{};
        uint64_t generation = 0;
    };

    struct State {
        bool isRunning = false;
        bool allowAWDLPeerToPeer = false;
        KorvellBridgeRemoteContext remoteContext{};
        DeviceTable devicesByID{};
        std::map<uint64_t, std::string> deviceIDByHash{};
        std::shared_ptr<UdpFlow> activeUDPConnection{};
        std::optional<std::string> activeUDPDeviceID{};
        std::optional<std::string> activeConnectedDeviceName{};
        std::optional<KorvellBridgeTrack> activeConnectedTrack{};
        WallTime lastConnectedWallTime{};  // the last accepted frame; {}: none
        uint64_t acceptedPackets = 0;
        uint64_t rejectedPackets = 0;
        std::shared_ptr<TimerSource> watchdogTimer{};
        uint64_t statusPublishCounter = 0;
        uint64_t statusNumber = 0;
        uint64_t nextGeneration = 0;
        std::shared_ptr<const Callbacks> callbacks = std::make_shared<const Callbacks>();
    };

    // --- KorvellBridgeServer.cpp: devices, lifecycle, status, effects.
    template <typename Callback>
    void setCallback(Callback Callbacks::*member, Callback callback);
    std::shared_ptr<const Callbacks> callbacksNow() const;
    // Puts a device into the tables, replacing one with its ID. Its records
    // give its sending counter and where its window starts: with every bit
    // set below the highest number saved for its key, or fresh when none was
    // (always so for a new pairing, whose new secret gives a new key).
    void installDeviceLocked(KorvellBridgePairedDevice record, const KorvellRealtimeKey& key, Effects& effects);
    // Removes a device from both tables; with `dropRecords` its records go too.
    void removeDeviceLocked(DeviceTable::iterator entry, bool dropRecords, Effects& effects);
    void saveDevicesLocked();
    // Clears the connected companion, its device ID and flow.
    void forgetConnectedCompanionLocked();
    // Every held button and the game pad, with the pad's activity report.
    void releaseHeldControlsLocked(Effects& effects);
    void noteHighestAcceptedLocked(RuntimeDevice& device, uint64_t nowNs, bool force, Effects& effects);
    KorvellBridgeStatus makeStatusSnapshotLocked(std::optional<std::string> localIPv4) const;
    NumberedStatus numberedSnapshotLocked(std::optional<std::string> localIPv4);
    void publishStatus();
    // Publications reach onStatusChanged one at a time, in number order: a
    // caller that finds another delivering leaves its snapshot to that one.
    void deliverStatus(NumberedStatus status, const std::shared_ptr<const Callbacks>& callbacks);
    void deliver(Effects& effects);
    WallTime wallTimeNow() const;
    void countRejected();

    // --- KorvellBridgeServerRealtime.cpp
    std::optional<RealtimeLookup> lookupRealtimeDeviceLocked(uint64_t deviceIDHash, uint64_t seq);
    RuntimeDevice* deviceForGenerationLocked(uint64_t deviceIDHash, uint64_t generation);
    void noteAcceptedFrameLocked(RuntimeDevice& device, const DatagramArrival& arrival, Effects& effects);
    std::optional<Bytes> actOnPacketLocked(RuntimeDevice& device, const KorvellRealtimePacket& packet,
                                           const DatagramArrival& arrival, Effects& effects);
    std::optional<Bytes> sealForDeviceLocked(RuntimeDevice& device, const KorvellRealtimePacket& packet);

    // --- KorvellBridgeServerWiring.cpp: what each part gets of the others.
    std::shared_ptr<KorvellBridgeListeners> makeListeners();
    void startListeners(KorvellBridgeTrack track);
    KorvellBridgePairing::Neighbours pairingNeighbours();
    KorvellBridgePairing::HostFacts registerPairedDevice(KorvellBridgePairing::NewDevice device,
                                                         KorvellBridgeTrack track);
    KorvellBridgeCommands::Neighbours commandNeighbours();
    KorvellBridgeHTTPAPI::Neighbours httpNeighbours();
    std::vector<KorvellBridgeHTTPAPI::DeviceEntry> deviceEntries();
    // Runs the owner's callback `member` (when set) on a copy taken under the lock.
    template <typename Member, typename... Args>
    auto callOwner(Member Callbacks::*member, Args&&... args);

    // --- KorvellBridgeServerWatchdog.cpp
    void startWatchdog();
    void watchdogTick();

    Runtime& runtime_;
    const std::shared_ptr<KorvellBridgeDeviceStore> store_;
    const KorvellHostAddressScan addressScan_;
    const std::shared_ptr<SerialQueue> rxQueue_;
    const std::shared_ptr<SerialQueue> controlQueue_;
    const std::shared_ptr<KorvellAcceptedSeqWriter> acceptedSeqWriter_;
    Network* const network_;
    const KorvellBridgeServerOptions::Ports preferredPorts_;
    // Made once the server is shared; its own lock.
    std::shared_ptr<KorvellBridgeListeners> listeners_;

    // Its own lock, never held while a callback runs.
    KorvellStatusDelivery statusDelivery_;

    mutable std::mutex lock_;
    State state_;  // guarded by lock_

    // The parts, each with its own lock (see the lock order above). Their
    // neighbour functions hold this server by reference: the parts live and
    // die with it and are only called through it.
    KorvellBridgePairing pairing_;
    KorvellBridgeCommands commands_;
    KorvellBridgeHTTPAPI http_;
};

}  // namespace orvane
