#pragma once

#include "host/session/ControlChannelPort.h"

namespace orvane {

class SessionCore;

// The session's side of the control channel's port: each member is one call
// on the session's core, of which it is a member.
class SessionControlPort final : public ControlChannelPort {
  public:
    explicit SessionControlPort(SessionCore& core) : core_(core) {}

    std::weak_ptr<ControlChannelPort> weakSession() override;
    Lifecycle lifecycle() const override;
    bool isAuthenticated() const override;
    bool isClosed() const override;
    bool storeAuthentication(HelloCommit commit) override;
    void close(std::string reason) override;
    void log(const std::string& line) const override;
    void logRefusal(std::string_view reason) const override;
    void dispatch(const ControlMessage& message) override;
    bool acceptFresh(const PacketHeader& header) override;
    void followSharedTraces() override;
    Runtime& runtime() override;
    const std::shared_ptr<SerialQueue>& controlQueue() const override;
    const std::shared_ptr<SerialQueue>& mediaQueue() const override;
    const SessionTransport& transport() const override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
