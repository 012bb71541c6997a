#pragma once

// Recording fakes of everything the host server calls besides sessions. Each
// writes what it was asked into a shared EventLog.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventLog.h"
#include "core/endpoints/CloudKitEndpointSyncInterface.h"
#include "core/endpoints/EncryptedBeaconSyncInterface.h"
#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "host/api/HostAudioMuteGuardInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/NightShiftColorFilterInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "platform/runtime/SerialQueue.h"
#include "tests/host/catalog/support/RecordingAppCatalog.h"

namespace orvane::testing {

inline std::string generationText(std::optional<uint64_t> generation) {
    return generation ? std::to_string(*generation) : std::string("none");
}

class FakeVirtualDisplayManager final : public VirtualDisplayManagerInterface {
  public:
    explicit FakeVirtualDisplayManager(EventLog& log) : log_(log) {}

    VirtualDisplayState state() const override {
        std::lock_guard guard(mutex_);
        return state_;
    }
    void setState(VirtualDisplayState state) {
        std::lock_guard guard(mutex_);
        state_ = std::move(state);
    }
    // A display that mirrors the physical ones, or a plain one.
    void showDisplay(uint32_t displayID, uint64_t generation, bool mirroring) {
        setState({.activeDisplayID = displayID,
                  .ownerGeneration = generation,
                  .mirrorMasterDisplayID = mirroring ? 1u : 0u,
                  .mirroredPhysicalDisplayIDs = mirroring ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}});
    }

    void destroyVirtualDisplay(std::optional<uint64_t> expectedGeneration) override {
        log_.add("displays.destroy(" + generationText(expectedGeneration) + ")");
        {
            std::lock_guard guard(mutex_);
            if (expectedGeneration && *expectedGeneration != state_.ownerGeneration) return;
            state_ = {.ownerGeneration = state_.ownerGeneration};
        }
        if (onDestroy) onDestroy();
    }

    std::expected<VirtualDisplayAcquisition, VirtualDisplayError> acquireVirtualDisplay(
        const VirtualDisplayConfiguration& config) override {
        log_.add(fmt::format("displays.acquire({}x{})", config.pixelWidth(), config.pixelHeight()));
        return std::unexpected(VirtualDisplayError::runtimeClassesUnavailable());
    }

    bool releasePhysicalMirroring(std::optional<uint64_t> expectedGeneration, bool force) override {
        log_.add(fmt::format("displays.releaseMirroring({}, force={})", generationText(expectedGeneration), force));
        std::lock_guard guard(mutex_);
        if (!force && expectedGeneration != state_.ownerGeneration) return false;
        if (!releaseSucceeds) return false;
        state_.mirrorMasterDisplayID = 0;
        state_.mirroredPhysicalDisplayIDs.clear();
        return true;
    }

    bool canSwitchModeInPlace(const VirtualDisplayConfiguration& config) override {
        log_.add(fmt::format("displays.canSwitchModeInPlace({}x{})", config.pixelWidth(), config.pixelHeight()));
        return switchesInPlace;
    }
    bool enablePhysicalMirroring(uint32_t displayID, bool forceReconfigure) override {
        log_.add(fmt::format("displays.enableMirroring({}, force={})", displayID, forceReconfigure));
        if (!mirroringSucceeds) return false;
        std::lock_guard guard(mutex_);
        state_.mirrorMasterDisplayID = displayID;
        state_.mirroredPhysicalDisplayIDs = {1};
        return true;
    }
    void repairSystemDockAttachmentIfNeeded(uint32_t displayID) override {
        log_.add(fmt::format("displays.repairDock({})", displayID));
    }
    bool isPhysicalMirroringActive() const override { return state().mirrorsPhysicalDisplays(); }

    void setOnBeforeTerminateDestroy(std::function<void()> callback) override { onBeforeTerminateDestroy = callback; }
    void setOnTrace(std::function<void(const std::string&)> handler) override {
        std::lock_guard guard(mutex_);
        onTrace_ = std::move(handler);
    }
    // Sends one line to the trace handler installed last.
    void trace(const std::string& line) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard guard(mutex_);
            handler = onTrace_;
        }
        if (handler) handler(line);
    }

    std::vector<DisplayInfo> listOnlineDisplays() const override {
        std::lock_guard guard(mutex_);
        return onlineDisplays;
    }
    void setOnlineDisplays(std::vector<DisplayInfo> displays) {
        std::lock_guard guard(mutex_);
        onlineDisplays = std::move(displays);
    }

    std::atomic<bool> releaseSucceeds{true};
    std::atomic<bool> switchesInPlace{false};
    std::atomic<bool> mirroringSucceeds{true};
    std::function<void()> onBeforeTerminateDestroy;
    // Runs after each destroy, for a test to change the world meanwhile.
    std::function<void()> onDestroy;

  private:
    EventLog& log_;
    mutable std::mutex mutex_;
    VirtualDisplayState state_;
    std::vector<DisplayInfo> onlineDisplays;
    std::function<void(const std::string&)> onTrace_;
};

// The server only hands the catalog to sessions.
class FakeWindowCatalog final : public WindowCatalogInterface {
  public:
    void fetchWindows(WindowsCompletion completion) override { completion(WindowsResult{}); }
};

// The server never lists apps or moves windows itself; sessions do. The
// catalog's calls join the event log.
inline std::shared_ptr<RecordingAppCatalog> makeFakeAppCatalog(EventLog& log) {
    return std::make_shared<RecordingAppCatalog>([&log](std::string line) { log.add(std::move(line)); });
}

class FakeMouseFence final : public PhysicalMouseFenceInterface {
  public:
    explicit FakeMouseFence(EventLog& log) : log_(log) {}
    void deactivate() override { log_.add("fence.deactivate"); }
    void clearPhysicalMouseActivityCallback() override { log_.add("fence.clearActivityCallback"); }

  private:
    EventLog& log_;
};

class FakeMuteGuard final : public HostAudioMuteGuardInterface {
  public:
    explicit FakeMuteGuard(EventLog& log) : log_(log) {}
    void setStreamingAudioActive(bool active, std::string_view sessionID) override {
        log_.add(fmt::format("mute.streaming({}, {})", active, sessionID));
    }
    void restoreImmediately() override { log_.add("mute.restore"); }

  private:
    EventLog& log_;
};

class FakeNightShift final : public NightShiftColorFilterInterface {
  public:
    void setPollingActive(bool active) override {
        std::lock_guard guard(mutex_);
        polling.push_back(active);
    }
    void setOnStateChanged(std::function<void(const NightShiftLiveState&)> callback) override {
        onStateChanged = std::move(callback);
    }
    std::shared_ptr<PixelBuffer> processIfNeeded(const std::shared_ptr<PixelBuffer>& pixelBuffer) override {
        return pixelBuffer;
    }
    std::vector<bool> pollingHistory() const {
        std::lock_guard guard(mutex_);
        return polling;
    }

    std::function<void(const NightShiftLiveState&)> onStateChanged;

  private:
    mutable std::mutex mutex_;
    std::vector<bool> polling;
};

class FakeWindowRail final : public WindowRailEngineInterface {
  public:
    uint64_t currentFocusSequence() const override { return focusSequence; }
    std::string addChangeListener(std::function<void()> callback) override {
        std::lock_guard guard(mutex_);
        listeners.push_back(std::move(callback));
        return "listener-" + std::to_string(listeners.size());
    }
    // Records the id; the callbacks run at once with no item.
    uint64_t enqueueFocusWindow(const std::string& id, FocusCompletion onCompleted,
                                std::function<void()> /*onSettled*/) override {
        {
            std::lock_guard guard(mutex_);
            focusedIDs.push_back(id);
        }
        const uint64_t sequence = ++focusSequence;
        if (onCompleted) onCompleted(std::nullopt, std::nullopt);
        return sequence;
    }
    std::optional<OVRailWindowItem> captureFrontmostActiveWindow() override {
        std::lock_guard guard(mutex_);
        return frontmost;
    }
    void restoreFrontmostWindowIfDrifted(const OVRailWindowItem& target) override {
        if (events) events->add("rail.restore(" + target.id + ")");
        std::lock_guard guard(mutex_);
        restoredIDs.push_back(target.id);
    }
    bool closeWindow(const std::string& id) override {
        std::lock_guard guard(mutex_);
        closedIDs.push_back(id);
        return true;
    }
    bool isCurrentLockedTargetVisiblyTopmost() override { return lockedTargetTopmost; }
    void startContinuousTracking() override { ++trackingStarts; }
    // Records the step; with stepFindsTarget false the fallback runs at once.
    void stepWindowAsync(int delta, std::function<void()> fallbackOnNil) override {
        if (delta == 0) return;
        ++focusSequence;
        {
            std::lock_guard guard(mutex_);
            stepDeltas.push_back(delta);
        }
        if (!stepFindsTarget && fallbackOnNil) fallbackOnNil();
    }
    std::vector<int> steps() const {
        std::lock_guard guard(mutex_);
        return stepDeltas;
    }
    void removeChangeListener(const std::string& token) override {
        std::lock_guard guard(mutex_);
        removedListeners.push_back(token);
    }
    std::vector<std::string> removed() const {
        std::lock_guard guard(mutex_);
        return removedListeners;
    }
    RailWindowsWithLiveIDs enumerateRealRailWindowsWithCGIDs() override {
        ++enumerations;
        std::lock_guard guard(mutex_);
        return windows;
    }
    std::vector<OVRailWindowItem> enumerateRealRailWindows() override {
        return enumerateRealRailWindowsWithCGIDs().items;
    }
    OVRailSnapshot currentSnapshot() override {
        ++snapshots;
        std::lock_guard guard(mutex_);
        return snapshot;
    }
    OVRailSnapshot currentLockedSnapshotOrLive() override { return currentSnapshot(); }
    uint64_t lightweightTopologyFingerprint() override { return fingerprint; }

    std::atomic<uint64_t> focusSequence{7};
    // Where restores are logged, with their times; none: not logged.
    EventLog* events = nullptr;
    std::atomic<int> trackingStarts{0};
    std::atomic<int> enumerations{0};
    std::atomic<int> snapshots{0};
    std::atomic<uint64_t> fingerprint{0};
    std::atomic<bool> stepFindsTarget{false};
    std::atomic<bool> lockedTargetTopmost{true};
    // What the enumeration and the snapshots answer; set before the server runs.
    RailWindowsWithLiveIDs windows;
    OVRailSnapshot snapshot;
    std::optional<OVRailWindowItem> frontmost;
    std::vector<std::function<void()>> listeners;
    std::vector<std::string> focusedIDs;
    std::vector<std::string> restoredIDs;
    std::vector<std::string> closedIDs;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> removedListeners;
    std::vector<int> stepDeltas;
};

class FakeWindowLock final : public HostSessionWindowLockInterface {
  public:
    FakeWindowLock(EventLog& log, std::shared_ptr<SerialQueue> queue) : log_(log), queue_(std::move(queue)) {}

    std::optional<OVRailWindowItem> reconnectAnchorWindow(std::chrono::seconds maxAge) override {
        log_.add(fmt::format("windowLock.anchor(maxAge={}s)", maxAge.count()));
        return anchor;
    }
    void restoreLockedWindowIfDrifted(const OVRailWindowItem& restored, std::chrono::nanoseconds,
                                      uint64_t focusSequence, const std::function<bool()>& isStillWanted) override {
        log_.add(fmt::format("windowLock.restore({}, seq={}, wanted={})", restored.id, focusSequence,
                             isStillWanted && isStillWanted()));
    }
    // Logs the request; answers `target`.
    std::optional<OVRailWindowItem> resolveWindowLockTarget(std::optional<std::string_view> bundleID,
                                                            std::optional<uint32_t> windowID,
                                                            bool allowCachedFallback) override {
        log_.add(fmt::format("windowLock.resolve({}, {}, fallback={})", bundleID.value_or("nil"),
                             windowID ? std::to_string(*windowID) : "nil", allowCachedFallback));
        return target;
    }
    bool noPhysicalInputSince(std::chrono::nanoseconds) const override { return !physicalInput; }
    std::shared_ptr<SerialQueue> restoreQueue() override { return queue_; }

    std::optional<OVRailWindowItem> anchor{OVRailWindowItem{.id = "wid:42", .windowNumber = 42}};
    std::optional<OVRailWindowItem> target{};
    std::atomic<bool> physicalInput{false};

  private:
    EventLog& log_;
    std::shared_ptr<SerialQueue> queue_;
};

class FakeInterfaceInspector final : public NetworkInterfaceInspectorInterface {
  public:
    HostAddressesSnapshot currentAllHostAddresses() override {
        std::lock_guard guard(mutex_);
        return snapshot;
    }
    std::optional<std::string> currentBonjourHostName() override {
        std::lock_guard guard(mutex_);
        return bonjourHostName;
    }
    void set(HostAddressesSnapshot addresses) {
        std::lock_guard guard(mutex_);
        snapshot = std::move(addresses);
    }

    std::mutex mutex_;
    HostAddressesSnapshot snapshot;
    std::optional<std::string> bonjourHostName{"studio.local"};
};

// Both publishers, recording each publication; they finish at once.
class FakePublishers final : public CloudKitEndpointSyncInterface, public EncryptedBeaconSyncInterface {
  public:
    struct Publication {
        std::string service;  // "cloud" or "beacon"
        HostEndpointRecord record;
        bool force = false;
    };

    void publish(HostEndpointRecord record, std::function<void()> done) override {
        add({"cloud", std::move(record), false});
        if (done) done();
    }
    void publishFromHost(HostEndpointRecord record, bool force, std::function<void(bool)> done) override {
        add({"beacon", std::move(record), force});
        if (done) done(true);
    }

    std::vector<Publication> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(publications_, {});
    }

  private:
    void add(Publication publication) {
        std::lock_guard guard(mutex_);
        publications_.push_back(std::move(publication));
    }

    std::mutex mutex_;
    std::vector<Publication> publications_;
};

class FakeSeatManager final : public IsolatedSeatManagerInterface {
  public:
    void setOnGuestPushControl(std::function<void(const ControlMessage&)> callback) override {
        onGuestPushControl = std::move(callback);
    }
    void setOnCaptureGeometryChanged(std::function<void()> callback) override {
        onCaptureGeometryChanged = std::move(callback);
    }
    bool sendInputEventToGuest(ByteView serializedEvent) override {
        std::lock_guard guard(mutex_);
        if (!guestConnected) return false;
        sentToGuest.emplace_back(serializedEvent.begin(), serializedEvent.end());
        return true;
    }
    void injectIntoSeatView(const InputEvent& event) override {
        std::lock_guard guard(mutex_);
        injectedIntoView.push_back(event);
    }
    void releaseSeatViewInputs() override { ++viewReleases; }

    // Main queue, like the real one.
    const IsolatedSeatStatus& status() const override { return currentStatus; }
    void refreshStatus() override { ++statusRefreshes; }
    void performAction(IsolatedSeatAction action) override {
        std::lock_guard guard(mutex_);
        actions.push_back(action);
    }
    bool isGuestConnected() const override {
        std::lock_guard guard(mutex_);
        return guestConnected;
    }
    void pushControlToGuest(const ControlMessage& message) override {
        std::lock_guard guard(mutex_);
        pushedToGuest.push_back(message);
    }
    // Not connected: no answer, at once. Connected: `guestAnswer` after
    // `guestAnswerDelay` on `answerQueue`, or never when none is scripted.
    void forwardControl(const ControlMessage& message, std::chrono::milliseconds, GuestAnswer completion) override {
        std::unique_lock guard(mutex_);
        forwarded.push_back(message);
        if (!guestConnected) {
            guard.unlock();
            return completion(std::nullopt);
        }
        if (!guestAnswer || !answerQueue) return;
        answerQueue->asyncAfter(guestAnswerDelay, [completion, answer = *guestAnswer] { completion(answer); });
    }
    void ensureRunning(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                       std::function<void(RunningResult)> completion) override {
        ensureRunningRequests.push_back({pixelWidth, pixelHeight, scaleFactor});
        completion(runningResult);
    }
    uint32_t captureWindowID() const override { return windowID; }
    std::optional<Rect> captureContentSourceRect() const override { return contentSourceRect; }

    mutable std::mutex mutex_;
    bool guestConnected = false;
    IsolatedSeatStatus currentStatus{};
    std::vector<IsolatedSeatAction> actions;
    std::vector<ControlMessage> pushedToGuest;
    std::vector<ControlMessage> forwarded;
    std::optional<ControlMessage> guestAnswer;
    std::chrono::milliseconds guestAnswerDelay{0};
    std::shared_ptr<SerialQueue> answerQueue;
    std::atomic<int> statusRefreshes{0};
    std::vector<Bytes> sentToGuest;
    std::vector<InputEvent> injectedIntoView;
    std::atomic<int> viewReleases{0};
    struct RunningRequest {
        int64_t pixelWidth = 0;
        int64_t pixelHeight = 0;
        double scaleFactor = 0;
    };
    std::vector<RunningRequest> ensureRunningRequests;
    RunningResult runningResult = std::unexpected(IsolatedSeatError::unsupportedHardware);
    uint32_t windowID = 0;
    std::optional<Rect> contentSourceRect;

    std::function<void(const ControlMessage&)> onGuestPushControl;
    std::function<void()> onCaptureGeometryChanged;
};

}  // namespace orvane::testing
