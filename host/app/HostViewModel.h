#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/control/StreamConfig.h"
#include "core/reachability/NATMappingSnapshot.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/app/HostLog.h"
#include "host/app/HostServerControl.h"
#include "host/app/HostTelemetryModel.h"
#include "host/app/PairingCode.h"
#include "host/capture/HostAudioMuteGuard.h"
#include "host/capture/NightShiftColorFilter.h"
#include "host/capture/VirtualDisplayManager.h"
#include "host/seat/IsolatedSeatManager.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// The one model behind the host's user interfaces: observable copies of the
// server state, the endpoint record and its pairing code, the seat status,
// the permissions, the four streaming switches, the NAT mapping, the log and
// the toast, and every user action.
//
// Confined to the runtime's main queue: every member is called there, and
// every report from another thread becomes one task posted there, which does
// nothing once the model is gone. The actions that must wait (stopping the
// server, making or removing the test display) run on the model's own
// blocking queue and come back to the main queue with their result, because
// an ordinary queue may not wait.
class HostViewModel : public std::enable_shared_from_this<HostViewModel> {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<HostServerControl> server;
        std::shared_ptr<IsolatedSeatManager> isolatedSeatManager;  // none: the model makes one from isolatedSeat
        std::shared_ptr<PhysicalMouseFenceInterface> physicalMouseFence;
        std::shared_ptr<HostAudioMuteGuard> audioMuteGuard;
        std::shared_ptr<NightShiftColorFilter> nightShiftFilter;
        std::shared_ptr<AppCatalogInterface> appCatalog;
        std::shared_ptr<VirtualDisplayManager> virtualDisplayManager;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<HostLog> log;  // its window on the runtime's main queue
        std::function<bool()> screenRecordingPermission;
        std::function<bool()> accessibilityPermission;
        std::vector<VideoCodecType> supportedCodecs{};
        std::vector<std::string> arguments{};
        std::function<void(const std::string& text)> copyToPasteboard{};
        // Whether a dashboard window is on screen; none: headless, never.
        std::function<bool()> dashboardWindowVisible{};
        // Each rendered pairing code with its link; the program saves and prints it.
        std::function<void(const std::string& link, const std::optional<QRModules>& code,
                           const std::optional<RgbaImage>& image)>
            onPairingCode{};
        // What the model builds the seat manager from when none is handed to it.
        std::optional<IsolatedSeatManager::Parts> isolatedSeat{};
        // The permission actions: the system's own prompts, and the workspace
        // that opens their settings pages; a missing one is skipped.
        std::function<void()> requestScreenRecordingAccess{};
        std::function<void()> requestAccessibilityTrust{};
        std::shared_ptr<Workspace> workspace{};
    };

    static constexpr std::chrono::milliseconds toastDuration{2400};
    static constexpr std::chrono::milliseconds permissionPollInterval{2000};
    static constexpr std::chrono::milliseconds testDisplayFenceDelay{200};
    // The settings pages the permission actions open.
    static constexpr std::string_view screenRecordingSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr std::string_view accessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    // Builds the model and wires every report; on the main queue.
    static std::shared_ptr<HostViewModel> create(Parts parts);
    ~HostViewModel();

    // ---- State (main queue).
    const HostServerState& serverState() const { return serverState_; }
    const HostEndpointRecord& endpointRecord() const { return endpointRecord_; }
    const IsolatedSeatStatus& isolatedSeatStatus() const { return isolatedSeatStatus_; }
    bool hasScreenRecordingPermission() const { return hasScreenRecordingPermission_; }
    bool hasAccessibilityPermission() const { return hasAccessibilityPermission_; }
    bool testVirtualDisplayActive() const { return testVirtualDisplayActive_; }
    std::optional<uint32_t> testVirtualDisplayID() const { return testVirtualDisplayID_; }
    bool physicalMouseFenceEnabled() const { return physicalMouseFenceEnabled_; }
    bool physicalMouseFenceProtecting() const { return physicalMouseFenceProtecting_; }
    bool preferNewWindowOnVirtualStage() const { return preferNewWindowOnVirtualStage_; }
    bool muteMacAudioWhileStreaming() const { return muteMacAudioWhileStreaming_; }
    bool isMacAudioMutedByStream() const { return isMacAudioMutedByStream_; }
    bool syncNightShiftEnabled() const { return syncNightShiftEnabled_; }
    bool isSystemNightShiftActive() const { return isSystemNightShiftActive_; }
    float systemNightShiftStrength() const { return systemNightShiftStrength_; }
    const std::vector<VideoCodecType>& supportedCodecs() const { return supportedCodecs_; }
    const NATMappingSnapshot& natMapping() const { return natMapping_; }
    const std::optional<RgbaImage>& qrImage() const { return qrImage_; }
    const std::deque<HostLogLine>& recentLogs() const { return log_->recentLogs(); }
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    // Whether the shown toast reports an action that did what was asked or
    // one that failed; the dashboard styles the two apart.
    enum class ToastKind { result, failure };
    ToastKind toastKind() const { return toastKind_; }
    bool hasAutoStarted() const { return hasAutoStarted_; }
    int dashboardMountCount() const { return dashboardMountCount_; }
    const HostSessionSnapshot& latestTelemetrySnapshot() const { return latestTelemetrySnapshot_; }
    const HostTelemetryModel& telemetryModel() const { return telemetryModel_; }
    IsolatedSeatManager& isolatedSeatManager() { return *isolatedSeatManager_; }
    bool permissionPollRunning() const { return permissionTimer_ != nullptr; }

    // ---- Derived values.
    static std::string statusSummary(const HostServerState& state);
    std::string statusSummary() const { return statusSummary(serverState_); }
    static bool isStreaming(const HostServerState& state) { return state.kind == HostServerState::Kind::streaming; }
    bool isServerRunning() const;
    std::optional<std::string> connectedDeviceName() const;
    std::string pairingURI() const { return endpointRecord_.toPairingURI(); }
    std::optional<std::string> primaryConnectionAddress() const;
    std::string logText() const { return log_->logText(); }

    // Subscribes to the server state: the current value at once, then every
    // published change, on the main queue. Dropping the handle unsubscribes.
    using Subscription = std::shared_ptr<void>;
    Subscription subscribeServerState(std::function<void(const HostServerState& state)> handler);
    size_t serverStateSubscriberCount() const;

    // Calls `handler` on the main queue once per main-queue turn in which any
    // published value changed (server state, record and pairing code, NAT,
    // seat, permissions, switches, test display, toast, log, telemetry), after
    // that turn's work. Dropping the handle unsubscribes.
    Subscription subscribeChanges(std::function<void()> handler);

    // ---- Start and permissions.
    void startIfNeeded();
    void refreshPermissions();
    // The system prompt, then the permission's settings page, then both
    // flags read again; no toast: a grant made later shows at the next poll.
    void requestScreenRecordingPermission();
    void requestAccessibilityPermission();

    // ---- Actions.
    void showToast(const std::string& message, ToastKind kind = ToastKind::result);
    void toggleServer();
    void resetPairingKey();
    void disconnectClient();
    void refreshNetworkEndpoints();
    void copyToClipboard(const std::string& text, const std::string& label);
    void copyConnectionAddress();
    void setPhysicalMouseFenceEnabled(bool enabled);
    void setPreferNewWindowOnVirtualStage(bool prefer);
    void setMuteMacAudioWhileStreaming(bool enabled);
    void setSyncNightShiftEnabled(bool enabled);
    void setupOrStartIsolatedSeat();
    void suspendIsolatedSeat();
    void stopIsolatedSeat();
    void toggleIsolatedSeatPreview();
    void clearIsolatedSeatIPSWCache();
    // Makes or removes the test display; the result arrives later on the
    // main queue (the display work waits on the model's blocking queue).
    void toggleTestVirtualDisplay();

    // ---- Log, telemetry, pairing code.
    void appendLog(const std::string& message);
    void clearLogs();
    void setDashboardVisible(bool visible);
    void pushTelemetryIfVisible();
    void refreshQRCode(const HostEndpointRecord& record);

    // The blocking queue of the waiting actions (also for the program's quit).
    const std::shared_ptr<BlockingQueue>& actionQueue() const { return actionQueue_; }
    const std::shared_ptr<HostServerControl>& server() const { return parts_.server; }

    struct Passkey {};
    HostViewModel(Passkey, Parts parts);

  private:
    void wireReports();
    void startPermissionPoll();
    // Opens the page with the workspace when the text parses as a URL.
    void openSettingsPage(std::string_view url);
    void setServerState(const HostServerState& state);
    void applyTelemetry(const HostSessionSnapshot& snapshot);
    bool isDashboardVisible() const;
    void seatStatusChanged(const IsolatedSeatStatus& status);
    // A failure carries what the user reads and what the log keeps.
    struct TestDisplayFailure {
        std::string reason;
        std::string detail;
    };
    void testDisplayCreated(std::expected<std::pair<uint32_t, uint64_t>, TestDisplayFailure> created);
    void armTestDisplayFence(uint32_t displayID);
    template <class F>
    void onMain(F work);
    // Marks a published value changed; the change subscribers hear of it once,
    // in a task posted after the current one.
    void publishChange();

    Parts parts_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<BlockingQueue> actionQueue_;
    std::shared_ptr<HostLog> log_;
    std::shared_ptr<IsolatedSeatManager> isolatedSeatManager_;
    HostTelemetryModel telemetryModel_;

    HostServerState serverState_ = HostServerState::stopped();
    HostEndpointRecord endpointRecord_{};
    IsolatedSeatStatus isolatedSeatStatus_{};
    bool hasScreenRecordingPermission_ = false;
    bool hasAccessibilityPermission_ = false;
    bool testVirtualDisplayActive_ = false;
    std::optional<uint32_t> testVirtualDisplayID_{};
    std::optional<uint64_t> testVirtualDisplayGeneration_{};
    bool testVirtualDisplayBusy_ = false;
    bool physicalMouseFenceEnabled_ = false;
    bool physicalMouseFenceProtecting_ = false;
    bool preferNewWindowOnVirtualStage_ = true;
    bool muteMacAudioWhileStreaming_ = true;
    bool isMacAudioMutedByStream_ = false;
    bool syncNightShiftEnabled_ = true;
    bool isSystemNightShiftActive_ = false;
    float systemNightShiftStrength_ = 0;
    std::vector<VideoCodecType> supportedCodecs_{};
    NATMappingSnapshot natMapping_{};
    std::optional<RgbaImage> qrImage_{};
    std::optional<std::string> toastMessage_{};
    ToastKind toastKind_ = ToastKind::result;
    bool hasAutoStarted_ = false;
    int dashboardMountCount_ = 0;
    HostSessionSnapshot latestTelemetrySnapshot_ = HostSessionSnapshot::idle();
    std::shared_ptr<TimerSource> permissionTimer_;
    uint64_t toastGeneration_ = 0;
    uint64_t fenceTaskGeneration_ = 0;

    struct Subscriber;
    std::vector<std::weak_ptr<Subscriber>> subscribers_;
    struct ChangeSubscriber;
    std::vector<std::weak_ptr<ChangeSubscriber>> changeSubscribers_;
    bool changePending_ = false;
};

}  // namespace orvane
