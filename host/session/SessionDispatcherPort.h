#pragma once

#include "host/session/ControlDispatcherPort.h"

namespace orvane {

class SessionCore;

// The session's side of the dispatcher's port: each member is one call on
// the session's core, of which it is a member (weakSession() hands it out
// owning the core).
class SessionDispatcherPort final : public ControlDispatcherPort {
  public:
    // Made after the core's runtime and queues.
    explicit SessionDispatcherPort(SessionCore& core);

    std::weak_ptr<ControlDispatcherPort> weakSession() override;
    bool noteClientMessage() override;
    bool isLive() const override;
    const Clock& clock() const override;
    void sendControl(const ControlMessage& message) override;
    void handleHello(const ControlMessage::Hello& hello) override;
    void noteControlRoundTrip(double rttMs) override;
    std::vector<DisplayInfo> onlineDisplays() override;
    bool hasIsolatedSeat() const override;
    StreamController& stream() override;
    const std::shared_ptr<WorkspaceController>& workspace() override;
    InputInjectorInterface& inputInjector() override;
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override;
    void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) override;
    const std::shared_ptr<SerialQueue>& semanticQueue() override;
    const std::shared_ptr<SerialQueue>& mainQueue() override;

  private:
    SessionCore& core_;
    const std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
