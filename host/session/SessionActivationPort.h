#pragma once

#include "host/session/ActivationPort.h"

namespace orvane {

class SessionCore;

// The session's side of activation's port: each member is one call on the
// session's core, of which it is a member (weakSession() hands it out owning
// the core).
class SessionActivationPort final : public ActivationPort {
  public:
    explicit SessionActivationPort(SessionCore& core) : core_(core) {}

    void lendState(const std::function<void(SessionState&)>& function) override;
    std::weak_ptr<ActivationPort> weakSession() override;
    void enqueueBackgroundJob(std::function<void(JobContext&)> job) override;
    Runtime& runtime() override;
    const std::shared_ptr<SerialQueue>& controlQueue() const override;
    std::shared_ptr<HostSessionInterface> owner() const override;
    const std::string& hostName() const override;
    const std::string& sessionID() const override;
    uint16_t mediaPort() const override;
    std::vector<DisplayInfo> onlineDisplays() override;
    std::shared_ptr<WindowCatalogInterface> windowCatalog() override;
    void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) override;
    void sendControl(const ControlMessage& message) override;
    void publishSnapshot() override;
    ClipboardSyncInterface& clipboard() override;
    StreamController& stream() override;
    const std::shared_ptr<WorkspaceController>& workspace() override;
    const std::shared_ptr<InputInjectorInterface>& inputInjector() override;
    bool hasIsolatedSeat() const override;
    bool isProcessTrustedForAccessibility() const override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
