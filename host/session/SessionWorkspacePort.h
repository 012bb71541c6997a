#pragma once

#include "host/workspace/WorkspaceSessionPort.h"

namespace orvane {

class SessionCore;

// The session's side of the workspace's port: each member is one call on the
// session's core, whose lifetime this object shares (it is a member of the
// core; SessionCore::workspaceSession() hands it out owning the core).
class SessionWorkspacePort final : public WorkspaceSessionPort {
  public:
    explicit SessionWorkspacePort(SessionCore& core) : core_(core) {}

    std::weak_ptr<WorkspaceSessionPort> weakSession() override;
    bool isLive() const override;
    Runtime& runtime() const override;
    void log(const std::string& line) const override;
    void sendControl(const ControlMessage& message) override;
    void sendControlImmediately(const ControlMessage& message) override;
    bool carriesControlOverSingleUdp() const override;
    void cancelGraceTeardown() override;
    AccessibilitySemanticBridgeInterface& semanticBridge() override;
    BlockingQueue& displayReconfigQueue() override;
    const std::shared_ptr<SerialQueue>& semanticQueue() override;
    const std::shared_ptr<SerialQueue>& controlQueue() override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
