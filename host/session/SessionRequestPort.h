#pragma once

#include "host/session/RequestPort.h"

namespace orvane {

class SessionCore;

// The session's side of the request handlers' port: each member is one call
// on the session's core, of which it is a member (weakSession() hands it out
// owning the core).
class SessionRequestPort final : public RequestPort {
  public:
    // Made after the core's runtime, queues and services.
    explicit SessionRequestPort(SessionCore& core);

    std::weak_ptr<RequestPort> weakSession() override;
    bool isLive() const override;
    ControlSendResult sendControl(const ControlMessage& message) override;
    void log(const std::string& line) const override;
    const Queues& queues() const override { return queues_; }
    WindowCatalogInterface& windowCatalog() override;
    AppCatalogInterface& appCatalog() override;
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() override;
    InputInjectorInterface& inputInjector() override;
    ClipboardSyncInterface& clipboard() override;
    AccessibilitySemanticBridgeInterface& semanticBridge() override;
    MacFileServiceInterface& fileService() override;
    const std::shared_ptr<WorkspaceController>& workspace() override;

  private:
    SessionCore& core_;
    const Queues queues_;
};

}  // namespace orvane
