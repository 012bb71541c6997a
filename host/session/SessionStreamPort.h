#pragma once

#include "host/session/SessionServices.h"
#include "host/stream/StreamSessionPort.h"

namespace orvane {

class SessionCore;

// The session's side of the stream's port: each member is one call on the
// session's core, whose lifetime this object shares (it is a member of the
// core; SessionCore::streamSession() hands it out owning the core).
class SessionStreamPort final : public StreamSessionPort {
  public:
    explicit SessionStreamPort(SessionCore& core);

    std::weak_ptr<StreamSessionPort> weakSession() override;
    bool isLive() const override;
    std::shared_ptr<const SessionLifecycleCell> lifecycle() const override;
    std::shared_ptr<MediaLinkCell> mediaLink() const override;
    const std::string& sessionID() const override;
    Runtime& runtime() const override;
    void log(const std::string& line) const override;
    void sendControl(const ControlMessage& message) override;
    void closeKeepingWorkspace(std::string reason) override;
    HostSessionSnapshot makeSnapshot() const override;
    void publishSnapshot(const HostSessionSnapshot& snapshot) override;
    void publishSnapshot() override;
    void onControlQueue(std::function<void()> work) override;
    void scheduleGraceTeardown(std::optional<uint64_t> generation) override;
    void cancelGraceTeardown() override;
    InputInjectorInterface& inputInjector() override;
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeat() const override;
    StreamSenderPorts senderPorts() override;
    SerialAsyncExecutor& streamExecutor() override;
    BlockingQueue& displayReconfigQueue() override;
    const std::shared_ptr<SerialQueue>& semanticQueue() override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
