#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/wire/OrvaneWire.h"
#include "host/server/USBMuxChannel.h"
#include "host/server/USBMuxProtocol.h"
#include "platform/net/StreamConnector.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Lets a phone or tablet plugged in by cable reach the host without any
// network. It subscribes to the USB daemon's device events, and for each
// device attached by USB (never one the daemon reaches over a network) asks
// the daemon for a tunnel to the client app's port; each tunnel becomes one
// USBMuxChannel. It keeps at most one channel per device, dials again after a
// failure and half a second after a channel closes while the cable is in, and
// closes a device's channel when the cable is pulled.
//
// It decides when to dial; the channel speaks the stream, and the owner (the
// host server) turns a promoted channel into a session.
//
// Nothing blocks: the daemon is reached through a StreamConnector, every read
// is a completion, and every wait is a runtime timer, the listen connection's
// on the listen queue and the dials' on the control queue. One lock guards
// the tables; it is never held while a connection, channel or callback is
// called.
class USBMuxWatcher : public std::enable_shared_from_this<USBMuxWatcher> {
    struct Passkey {};

  public:
    struct Params {
        std::chrono::milliseconds listenRetryUnreachable{3000};  // daemon socket refused
        std::chrono::milliseconds listenRetryRefused{2000};      // Listen not answered with Result 0
        std::chrono::milliseconds listenReconnect{1500};         // the event stream ended
        std::chrono::milliseconds dialDelay{120};                // after Attached
        std::chrono::milliseconds dialRetryUnreachable{2000};
        std::chrono::milliseconds dialRetryRefused{1500};  // Connect refused or unanswered
        std::chrono::milliseconds redialAfterClose{500};
        USBMuxChannel::Params channel{};
    };

    struct Options {
        std::string hostID;
        std::string hostName;
        uint16_t targetPort = OrvaneWire::defaultUSBPort;
        std::shared_ptr<StreamConnector> connector;
        Params params{};
    };

    static constexpr std::string_view stoppedReason = "USBMuxWatcher stopped";
    static constexpr std::string_view detachedReason = "USB cable detached";
    static constexpr std::string_view detachedDuringConnectReason = "Detached during connect";

    static std::shared_ptr<USBMuxWatcher> create(Runtime& runtime, Options options);
    USBMuxWatcher(Passkey, Runtime& runtime, Options options);
    ~USBMuxWatcher();

    USBMuxWatcher(const USBMuxWatcher&) = delete;
    USBMuxWatcher& operator=(const USBMuxWatcher&) = delete;

    // Set before start(). A promoted channel and its first control payload,
    // on the channel's read queue; the watcher's one log line.
    std::function<void(std::shared_ptr<USBMuxChannel> channel, Bytes controlPayload)> onSessionPromoted;
    std::function<void(const std::string& line)> onLog;

    void start();
    // Forgets every device, ends the listen connection and any dial, and
    // closes every channel with "USBMuxWatcher stopped". Any thread.
    void stop();

    struct DebugState {
        bool isRunning = false;
        bool isListening = false;  // the listen connection is open
        std::map<int64_t, std::string> attachedUSBDevices{};
        std::set<int64_t> channelDevices{};
        std::set<int64_t> dialingDeviceIDs{};
        std::set<int64_t> scheduledDials{};
        uint32_t nextTag = 1;
    };
    DebugState debugState() const;

  private:
    using Connection = std::shared_ptr<StreamConnection>;

    void scheduleListen(std::chrono::milliseconds delay);
    void listenAttempt();
    void listenConnected(Connection connection);
    void readEvent(const Connection& connection);
    void dropListen(const Connection& connection);
    void handleEvent(const USBMuxMessage& message);
    void deviceAttached(const USBMuxMessage& message);
    void deviceDetached(const USBMuxMessage& message);
    void scheduleDial(int64_t deviceID, std::chrono::milliseconds delay);
    void dial(int64_t deviceID);
    void dialConnected(int64_t deviceID, std::string serial, std::shared_ptr<SerialQueue> queue, Connection connection);
    void dialAnswered(int64_t deviceID, const std::string& serial, const std::shared_ptr<SerialQueue>& queue,
                      const Connection& connection, bool accepted);
    void dialFailed(int64_t deviceID, std::optional<std::chrono::milliseconds> retry);
    void channelClosed(int64_t deviceID, const USBMuxChannel* channel);
    bool wantsDialLocked(int64_t deviceID) const;

    Runtime& runtime_;
    const Options options_;
    const std::shared_ptr<SerialQueue> controlQueue_;
    const std::shared_ptr<SerialQueue> listenQueue_;

    mutable std::mutex lock_;
    bool isRunning_ = false;
    Connection listenConnection_;
    std::shared_ptr<TimerSource> listenTimer_;
    uint32_t nextTag_ = 1;
    std::map<int64_t, std::string> attachedUSBDevices_;
    std::map<int64_t, std::shared_ptr<USBMuxChannel>> channelsByDeviceID_;
    std::set<int64_t> dialingDeviceIDs_;
    std::map<int64_t, Connection> dialConnections_;  // a Connect awaiting its reply
    std::map<int64_t, std::shared_ptr<TimerSource>> retryTimers_;
};

}  // namespace orvane
