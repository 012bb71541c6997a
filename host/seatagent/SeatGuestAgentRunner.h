#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "core/control/FocusedElementState.h"
#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/MacFileServiceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/seat/IsolatedSeatConfig.h"
#include "host/seat/SeatBridgeFraming.h"
#include "platform/desktop/ApplicationEvents.h"
#include "platform/net/TcpStreamConnector.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The guest agent: the host's program started with "--seat-agent" inside
// the isolated seat's guest. It reads the launch configuration the host
// shares with the guest at every attempt, dials the host's seat bridge,
// presents the seat token and, once the host has accepted it, injects the
// client's input into the guest's main display, answers requests about the
// guest's apps, windows, menus and files, applies clipboard pushes, and
// pushes the guest's clipboard and focused element back. It keeps the link
// with a 4 s ping, drops it after more than 10 s without traffic, and
// reconnects for ever. Which services do the work is left to the parts.
//
// Everything runs on "com.vardel.orvane.seat.agent"; requests are served one
// at a time, in arrival order, on a queue of their own.
class SeatGuestAgentRunner final : public std::enable_shared_from_this<SeatGuestAgentRunner> {
    struct Passkey {};

  public:
    static constexpr std::chrono::milliseconds configRetryDelay{3000};
    static constexpr std::chrono::milliseconds reconnectDelay{2000};
    static constexpr std::chrono::milliseconds heartbeatInterval{4000};
    static constexpr std::chrono::milliseconds livenessLimit{10000};
    static constexpr std::chrono::milliseconds displayRefreshThrottle{2000};
    static constexpr std::chrono::milliseconds autoPasteDelay{45};
    static constexpr size_t receiveChunkBytes = 262'144;
    static constexpr double smallestUsableDisplayPoints = 10;
    static constexpr std::string_view sharedFolderName = "主机共享文件 (My Shared Files)";

    struct Parts {
        Runtime& runtime;
        std::shared_ptr<TcpStreamConnector> connector;
        std::string configPath;
        std::shared_ptr<InputInjectorInterface> inputInjector;
        std::shared_ptr<AccessibilitySemanticBridgeInterface> semanticBridge;
        std::shared_ptr<AppCatalogInterface> appCatalog;
        std::shared_ptr<WindowCatalogInterface> windowCatalog;
        std::shared_ptr<MacFileServiceInterface> fileService;
        std::shared_ptr<ClipboardSyncInterface> clipboardSync;
        std::shared_ptr<ApplicationEvents> applicationEvents{};  // may be null
        // The guest's main display in global points; none when unknown.
        std::function<std::optional<Rect>()> mainDisplayBounds{};
        std::function<std::string()> guestHostName{};
        std::function<bool()> accessibilityTrusted{};
        // Where the host's shared folders appear in the guest.
        std::filesystem::path sharedFolderRoot = "/Volumes/My Shared Files";
    };

    // What a test may look at.
    struct DebugState {
        bool connected = false;
        bool authenticated = false;
        bool reconnectPending = false;
        std::optional<FocusedElementState> lastFocusedState{};
    };

    static std::shared_ptr<SeatGuestAgentRunner> create(Parts parts);
    SeatGuestAgentRunner(Passkey, Parts parts);
    ~SeatGuestAgentRunner();

    // Applies the display bounds, installs the callbacks, starts the
    // clipboard and posts the first connect(). Once.
    void start();
    // Read on the agent's queue.
    DebugState debugState() const;
    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  private:
    struct Link;

    void connect();
    void scheduleReconnect(std::chrono::milliseconds delay);
    void connected(std::shared_ptr<StreamConnection> connection, const SeatAgentLaunchConfig& config);
    void handleReady(const std::shared_ptr<Link>& link, const SeatAgentLaunchConfig& config);
    // The link is over, whoever ended it: heartbeat off, reconnect in 2 s.
    void dropLink(const std::shared_ptr<Link>& link, std::string_view why);
    void startHeartbeat(const std::shared_ptr<Link>& link);
    void heartbeatTick(const std::shared_ptr<Link>& link);
    void receiveNext(const std::shared_ptr<Link>& link);
    void handleEnvelopes(const std::shared_ptr<Link>& link, std::vector<SeatBridgeEnvelope> envelopes);
    void handleEnvelope(const SeatBridgeEnvelope& envelope);
    void inject(const InputEvent& event);
    void handlePush(const ControlMessage& message);
    void enqueueRequest(std::string requestID, ControlMessage message);
    void serveNextRequest();
    void serveRequest(const ControlMessage& message, std::function<void(std::optional<ControlMessage>)> reply);
    void enqueueSend(SeatBridgeEnvelope envelope);
    void send(const SeatBridgeEnvelope& envelope);
    void refreshDisplayBoundsIfNeeded(bool force);
    void applyMainDisplayBounds(bool requireUsable);
    void scheduleFocusProbe(uint8_t clickCount, std::optional<Point> point);
    void pushFocusStateIfChanged(uint8_t clickCount, std::optional<Point> point);
    void pasteAfterApplyIfRequested(bool success, bool autoPaste);
    std::chrono::nanoseconds now() const;

    Parts parts_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<SerialQueue> requestQueue_;

    // On queue_.
    std::shared_ptr<Link> link_;
    uint64_t attempt_ = 0;  // tells a late connect completion from the current one
    bool connecting_ = false;
    std::shared_ptr<TimerSource> reconnectTimer_;
    std::chrono::nanoseconds lastDisplayBoundsRefresh_{};
    std::optional<FocusedElementState> lastFocusedState_;
    std::optional<ApplicationEvents::ObserverToken> screenObserver_;

    // On requestQueue_.
    struct Request {
        std::string requestID;
        ControlMessage message;
    };
    std::deque<Request> requests_;
    bool serving_ = false;
};

}  // namespace orvane
