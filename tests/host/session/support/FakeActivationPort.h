#pragma once

// Activation's session, with no session behind it: its state record under
// the fake's own lock, an owner, the engine fakes, and every message,
// welcome and snapshot one line of the event log; its queues and background
// runner run on the test's runtime.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "host/session/ActivationPort.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/session/support/InertOwner.h"
#include "tests/host/session/support/SessionEngineFakes.h"

namespace orvane::testing {

class FakeActivationPort final : public WithFakeSessionState<ActivationPort>,
                                 public std::enable_shared_from_this<FakeActivationPort> {
  public:
    static std::shared_ptr<FakeActivationPort> make(Runtime& runtime, EventLog& log) {
        return std::make_shared<FakeActivationPort>(runtime, log);
    }
    FakeActivationPort(Runtime& runtime, EventLog& log)
        : clipboardSync(std::make_shared<FakeClipboardSync>(log)),
          streamController(std::make_shared<RecordingStreamController>(log, lifecycleCell, linkCell)),
          runtime_(runtime),
          log_(log),
          background_(std::make_shared<SerialAsyncExecutor>(runtime, "background", [](const std::string&) {})),
          control_(runtime.makeQueue("control")),
          workspace_(std::make_shared<RecordingWorkspaceController>(log)),
          injector_(std::make_shared<FakeInputInjector>(log)) {}

    std::weak_ptr<ActivationPort> weakSession() override { return weak_from_this(); }
    void enqueueBackgroundJob(std::function<void(JobContext&)> job) override {
        background_->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
            if (auto self = weak.lock()) job(context);
        });
    }
    Runtime& runtime() override { return runtime_; }
    const std::shared_ptr<SerialQueue>& controlQueue() const override { return control_; }
    std::shared_ptr<HostSessionInterface> owner() const override { return owner_; }
    const std::string& hostName() const override { return hostName_; }
    const std::string& sessionID() const override { return sessionID_; }
    uint16_t mediaPort() const override { return 9471; }
    std::vector<DisplayInfo> onlineDisplays() override { return displays; }
    std::shared_ptr<WindowCatalogInterface> windowCatalog() override { return windows; }
    void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) override {
        log_.add(fmt::format("welcome(sealed={})", enableSealedControl));
        welcomes_.add(std::move(welcome));
    }
    void sendControl(const ControlMessage& message) override {
        log_.add(fmt::format("sent:{}", message.caseName()));
        sent_.add(message);
    }
    void publishSnapshot() override { log_.add("snapshot"); }
    ClipboardSyncInterface& clipboard() override { return *clipboardSync; }
    StreamController& stream() override { return *streamController; }
    const std::shared_ptr<WorkspaceController>& workspace() override { return workspace_; }
    const std::shared_ptr<InputInjectorInterface>& inputInjector() override { return injector_; }
    bool hasIsolatedSeat() const override { return seat; }
    bool isProcessTrustedForAccessibility() const override { return trusted; }

    std::vector<ControlMessage> welcomes() const { return welcomes_.all(); }
    std::vector<ControlMessage> sent() const { return sent_.all(); }

    // Set before the job runs.
    std::vector<DisplayInfo> displays{};
    std::shared_ptr<WindowCatalogInterface> windows = std::make_shared<FakeWindowCatalog>();
    bool seat = false;
    bool trusted = true;

    const std::shared_ptr<FakeClipboardSync> clipboardSync;
    const std::shared_ptr<RecordingStreamController> streamController;

  private:
    Runtime& runtime_;
    EventLog& log_;
    const std::shared_ptr<SerialAsyncExecutor> background_;
    const std::shared_ptr<SerialQueue> control_;
    const std::shared_ptr<WorkspaceController> workspace_;
    const std::shared_ptr<InputInjectorInterface> injector_;
    const std::shared_ptr<HostSessionInterface> owner_ = std::make_shared<InertOwner>();
    const std::string hostName_ = "Studio";
    const std::string sessionID_ = "session-1";
    Recorded<ControlMessage> welcomes_;
    Recorded<ControlMessage> sent_;
};

}  // namespace orvane::testing
