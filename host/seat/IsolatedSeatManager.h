#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/control/IsolatedSeatStatus.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/seat/IPSWDownloadDelegate.h"
#include "host/seat/IsolatedSeatInputBridge.h"
#include "host/seat/IsolatedSeatStore.h"
#include "host/seat/IsolatedSeatSurfaceWindow.h"
#include "host/seat/RestoreImageDownload.h"
#include "host/seat/SeatGuestBridgeServer.h"
#include "host/seat/SeatGuestInstaller.h"
#include "platform/desktop/AppWindows.h"
#include "platform/desktop/ScreenList.h"
#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"
#include "platform/vm/GuestMachineInterface.h"
#include "platform/vm/QemuGuestMachine.h"

namespace orvane {

class IsolatedSeatManager;

// Runs `work` on the main queue when the manager still exists then.
template <class F>
void postToMain(const std::shared_ptr<SerialQueue>& queue, std::weak_ptr<IsolatedSeatManager> weak, F&& work) {
    queue->async([weak = std::move(weak), work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

// The host's owner of the isolated seat: its store and configuration, the
// seat bridge the guest agent dials, the input bridge, the lazily made
// surface window, a guest machine handle and the seat status. Guest machines
// cannot run on this processor, so the seat reports `unsupported`, set-up
// and start fail with `unsupportedHardware`, and nothing creates a machine;
// everything else (bridge, cache probe and clearing, preview window, stop,
// suspend, display reconfiguration, machine callbacks, download monitor)
// works on whatever machine is adopted. A status is handed out only when it
// differs from the last one handed out.
//
// Confined to the main queue: every member but the interface's any-thread
// ones runs there. Bridge callbacks, timer steps and machine callbacks post
// to it holding the manager weakly; waits (stop's polls, the download
// monitor) are main-queue timer steps, never blocking.
class IsolatedSeatManager final : public IsolatedSeatManagerInterface,
                                  public std::enable_shared_from_this<IsolatedSeatManager> {
    struct Passkey {};

  public:
    static constexpr std::string_view unsupportedMessage =
        "独立席位虚拟机仅支持 Apple Silicon (M 系列) Mac；当前 Mac 可正常使用桌面/虚拟屏串流。";
    // The user-facing text of the unsupported-hardware error.
    static constexpr std::string_view unsupportedHardwareText = message(IsolatedSeatError::unsupportedHardware);
    static constexpr std::string_view logPrefix = "[独立席位] ";
    static constexpr std::string_view stoppedMessage = "独立席位已关机，可随时启动。";
    static constexpr std::string_view suspendedMessage = "独立席位已休眠，启动时从快照恢复。";
    static constexpr std::string_view startingMessage = "正在启动独立席位...";
    static constexpr std::string_view runningMessage = "独立席位运行中（底层零干扰输入）";
    static constexpr std::chrono::seconds guestAnswerTimeout{4};
    // A guest under KVM whose agent is not in by then runs under TCG instead:
    // a kernel that hangs under nested virtualisation never gets that far.
    static constexpr std::chrono::seconds kvmProbeLimit{120};
    static constexpr std::chrono::milliseconds stopPollInterval{250};
    static constexpr int maxStopPolls = 24;
    static constexpr std::chrono::seconds monitorInterval{2};
    static constexpr std::chrono::milliseconds monitorLeeway{500};

    struct Parts {
        Runtime& runtime;
        Network& network;
        IsolatedSeatStore::Options store;
        // The address the seat bridge listens on (the host on the guests'
        // network), and the port of both its transports.
        std::string bridgeBindAddress{};
        uint16_t bridgePort = SeatGuestBridgeServer::defaultPort;
        // None on a desktop where the host makes no windows of its own:
        // the seat then has no preview window.
        std::shared_ptr<AppWindows> appWindows;
        std::shared_ptr<ScreenList> screens;
        std::shared_ptr<DescriptorWatcher> descriptors{};
        // Makes the guest machine of one start from what the seat decides
        // (its folder, processors, memory, disk, boot files, shares, saved
        // state and gateway); the maker adds what the host decides (the
        // program, the relay, the accelerator). None: guest machines cannot
        // run here, and the seat reports itself unsupported.
        std::function<std::shared_ptr<GuestMachineInterface>(QemuGuestMachineOptions options)> makeGuestMachine{};
        // How the guest's processor is emulated, when a setting forces it.
        // None: TCG, unless KVM is usable here and a probe boot under it
        // reaches the agent within kvmProbeLimit; the outcome is kept in the
        // bundle ("accelerator") and later starts follow it.
        std::optional<GuestAccelerator> accelerator{};
        std::function<bool()> kvmUsable{};
        // Builds the Debian guest on set-up; none: set-up reports the seat
        // not installed and set-up unsupported.
        std::shared_ptr<SeatGuestInstaller> installer{};
    };

    // Builds the whole seat side and starts the bridge. On the main queue.
    static std::shared_ptr<IsolatedSeatManager> create(Parts parts);
    IsolatedSeatManager(Passkey, Parts parts);
    ~IsolatedSeatManager() override;

    // Main queue. Each callback is optional; an event with none is dropped.
    std::function<void(const IsolatedSeatStatus& status)> onStatusChanged;
    std::function<void(const std::string& line)> onLog;

    const IsolatedSeatStatus& status() const override { return status_; }
    const IsolatedSeatConfig& config() const { return config_; }
    IsolatedSeatStore& store() { return store_; }
    const std::shared_ptr<SeatGuestBridgeServer>& guestBridge() const { return guestBridge_; }
    const std::shared_ptr<IsolatedSeatInputBridge>& inputBridge() const { return inputBridge_; }
    bool isInstalled() const { return store_.isInstalled(); }
    // The window when it was made; none before the first preview request.
    IsolatedSeatSurfaceWindow* surfaceWindowIfMade() const { return surfaceWindow_.get(); }
    bool isPreviewVisible() const { return surfaceWindow_ && surfaceWindow_->isPreviewVisible(); }

    void refreshStatus() override;
    // Builds the guest when it is not installed: the status goes through
    // downloadingIPSW and installing to stopped, or to error with the reason.
    void startSetupAndInstall();
    bool isInstalling() const { return parts_.installer && parts_.installer->isRunning(); }
    // The start task: posted to the main queue; fails as `error`.
    void startTask();
    void performAction(IsolatedSeatAction action) override;
    void setPreviewWindowVisible(bool visible);
    void injectInput(const InputEvent& event);
    void releaseAllInputs();

    // The guest machine, adopted where a start would make one (tests).
    void adoptGuestMachine(std::shared_ptr<GuestMachineInterface> machine);
    const std::shared_ptr<GuestMachineInterface>& virtualMachine() const { return virtualMachine_; }
    void reconfigureDisplayIfNeeded(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor);
    // Both end with `done` (main queue) once the outcome is in the status.
    void suspend(std::function<void()> done = {});
    // What the seat decides of the machine a start makes.
    QemuGuestMachineOptions guestMachineOptions();
    void stop(std::function<void()> done = {});

    // A download of the restore image run by the installation: the manager
    // keeps it and its delegate and cancels it when it goes.
    void keepDownload(std::shared_ptr<RestoreImageDownload> session, std::shared_ptr<IPSWDownloadDelegate> delegate);

    // IsolatedSeatManagerInterface.
    void setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback) override;
    void setOnCaptureGeometryChanged(std::function<void()> callback) override;
    bool sendInputEventToGuest(ByteView serializedEvent) override;
    void injectIntoSeatView(const InputEvent& event) override { injectInput(event); }
    void releaseSeatViewInputs() override { releaseAllInputs(); }
    bool isGuestConnected() const override { return guestBridge_->isGuestConnected(); }
    void pushControlToGuest(const ControlMessage& message) override { guestBridge_->pushControlToGuest(message); }
    void forwardControl(const ControlMessage& message, std::chrono::milliseconds timeout,
                        GuestAnswer completion) override;
    void ensureRunning(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                       std::function<void(RunningResult result)> completion) override;
    uint32_t captureWindowID() const override;
    std::optional<Rect> captureContentSourceRect() const override;

    // The guest's surface window, made on first use (main queue).
    IsolatedSeatSurfaceWindow& surfaceWindow();

  private:
    void start();
    void startGuestMachine();
    void guestMachineStarted(const std::shared_ptr<GuestMachineInterface>& machine,
                             const GuestMachineInterface::Outcome& outcome);
    void failStart(const std::string& description);
    GuestAccelerator chooseAccelerator();
    void rememberAccelerator(GuestAccelerator accelerator);
    void kvmProbeEnded(const std::shared_ptr<GuestMachineInterface>& machine);
    void stateSaved(const std::shared_ptr<GuestMachineInterface>& machine,
                    const GuestMachineInterface::Outcome& outcome, const std::function<void()>& done);
    void connectionChanged(bool connected, const std::optional<std::string>& name);
    void emitIfChanged();
    void log(const std::string& message) const;
    template <class F>
    void onMain(F&& work);

    void pollStop(std::shared_ptr<GuestMachineInterface> machine, int sleeps, std::function<void()> done);
    void forceStop(std::shared_ptr<GuestMachineInterface> machine, std::function<void()> done);
    void finishStop(const std::shared_ptr<GuestMachineInterface>& machine, const std::function<void()>& done);
    void detachMachine();
    void guestDidStop(const GuestMachineInterface* machine);
    void guestDidStopWithError(const GuestMachineInterface* machine, const std::string& description);
    void startDownloadMonitor();
    void monitorTick();
    void installProgressed(const SeatInstallProgress& progress);
    void installFinished(const SeatGuestInstaller::Outcome& outcome);
    void setIdleState();

    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const Parts parts_;
    IsolatedSeatStore store_;
    IsolatedSeatConfig config_;
    std::shared_ptr<SeatGuestBridgeServer> guestBridge_;
    std::shared_ptr<IsolatedSeatInputBridge> inputBridge_;
    std::unique_ptr<IsolatedSeatSurfaceWindow> surfaceWindow_;
    std::shared_ptr<GuestMachineInterface> virtualMachine_;
    std::shared_ptr<TimerSource> ipswMonitorTimer_;
    std::shared_ptr<RestoreImageDownload> activeDownloadSession_;
    std::shared_ptr<IPSWDownloadDelegate> activeDownloadDelegate_;
    IsolatedSeatStatus status_;
    std::optional<IsolatedSeatStatus> lastEmittedStatus_;
    std::function<void(const ControlMessage&)> onGuestPushControl_;
    std::function<void()> onCaptureGeometryChanged_;
    std::vector<std::function<void(RunningResult)>> runningWaiters_;
    // The running start is the probe boot under KVM.
    bool kvmProbe_ = false;
};

}  // namespace orvane
