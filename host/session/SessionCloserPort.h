#pragma once

#include "host/session/CloserPort.h"

namespace orvane {

class SessionCore;

// The session's side of the closer's port: each member is one call on the
// session's core, of which it is a member.
class SessionCloserPort final : public CloserPort {
  public:
    // Made after the core's runtime and queues.
    explicit SessionCloserPort(SessionCore& core);

    void lendState(const std::function<void(SessionState&)>& function) override;
    std::weak_ptr<CloserPort> weakSession() override;
    const std::string& sessionID() const override;
    const std::shared_ptr<SerialQueue>& controlQueue() const override;
    const std::shared_ptr<SerialQueue>& videoSendQueue() const override;
    const std::shared_ptr<SerialQueue>& mediaQueue() const override;
    const std::shared_ptr<SerialQueue>& semanticQueue() const override;
    const std::shared_ptr<SerialQueue>& mainQueue() const override { return mainQueue_; }
    std::shared_ptr<HostSessionInterface> owner() const override;
    const SessionTransport& transport() const override;
    void endHandshakeDeadline() override;
    std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) override;
    void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) override;
    const std::shared_ptr<StreamController>& stream() override;
    WorkspaceController& workspace() override;
    ClipboardSyncInterface& clipboard() override;
    InputInjectorInterface& inputInjector() override;
    const SessionServices& services() const override;
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const override;
    std::weak_ptr<StreamSessionPort> streamSession() override;
    void disposeWorkspace(WorkspaceCloseRequest request) override;
    void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) override;

  private:
    SessionCore& core_;
    const std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
