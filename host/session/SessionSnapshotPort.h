#pragma once

#include "host/session/SnapshotPort.h"

namespace orvane {

class SessionCore;

// The session's side of the snapshots' port: each member is one call on the
// session's core, of which it is a member.
class SessionSnapshotPort final : public SnapshotPort {
  public:
    explicit SessionSnapshotPort(SessionCore& core) : core_(core) {}

    void lendState(const std::function<void(SessionState&)>& function) override;
    void log(const std::string& line) const override;
    void sendControl(const ControlMessage& message) override;
    StreamController& stream() override;
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override;

  private:
    SessionCore& core_;
};

}  // namespace orvane
