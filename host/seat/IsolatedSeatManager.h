#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/control/IsolatedSeatStatus.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The isolated seat as this build has it: guest machines cannot run on this
// processor, so the seat is always `unsupported`, every start fails and no
// installation begins. It still answers every operation the host model and
// the sessions call, reports through the same callbacks and keeps the status
// rules (a status is reported only when it differs from the last one).
//
// Confined to the main queue given at construction: every member but the
// interface's any-thread ones runs there, and the start, suspend and stop
// tasks are posted there holding the manager weakly.
class IsolatedSeatManager final : public IsolatedSeatManagerInterface,
                                  public std::enable_shared_from_this<IsolatedSeatManager> {
  public:
    static constexpr std::string_view unsupportedMessage =
        "独立席位虚拟机仅支持 Apple Silicon (M 系列) Mac；当前 Mac 可正常使用桌面/虚拟屏串流。";
    // The user-facing text of the unsupported-hardware error.
    static constexpr std::string_view unsupportedHardwareText = "当前 Mac 不支持 Apple Virtualization 虚拟化。";

    explicit IsolatedSeatManager(std::shared_ptr<SerialQueue> mainQueue);

    // Main queue.
    const IsolatedSeatStatus& status() const override { return status_; }
    std::function<void(const IsolatedSeatStatus& status)> onStatusChanged;
    std::function<void(const std::string& line)> onLog;

    // Rebuilds the status and reports it when it changed.
    void refreshStatus() override;
    // Sets `unsupported` with the unsupported-hardware text; installs nothing.
    void startSetupAndInstall();
    // The start task: posted to the main queue; fails as `error`.
    void startTask();
    void performAction(IsolatedSeatAction action) override;
    // Nothing runs, so both only refresh the status.
    void suspend();
    void stop();
    // There is no surface window to show; the status is refreshed.
    void setPreviewWindowVisible(bool visible);
    bool isPreviewVisible() const { return false; }
    // No seat bundle exists in this build.
    bool isInstalled() const { return false; }

    // IsolatedSeatManagerInterface.
    void setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback) override;
    void setOnCaptureGeometryChanged(std::function<void()> callback) override;
    bool sendInputEventToGuest(ByteView serializedEvent) override;
    void injectIntoSeatView(const InputEvent& event) override;
    void releaseSeatViewInputs() override;
    // No guest agent ever runs: never connected, pushes go nowhere and a
    // forwarded request has no answer, at once.
    bool isGuestConnected() const override { return false; }
    void pushControlToGuest(const ControlMessage&) override {}
    void forwardControl(const ControlMessage&, std::chrono::milliseconds, GuestAnswer completion) override {
        if (completion) completion(std::nullopt);
    }

  private:
    void emitIfChanged();
    void log(const std::string& message) const;

    const std::shared_ptr<SerialQueue> mainQueue_;
    IsolatedSeatStatus status_;
    std::optional<IsolatedSeatStatus> lastEmittedStatus_;
};

}  // namespace orvane
