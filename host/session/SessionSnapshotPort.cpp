#include "host/session/SessionSnapshotPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

void SessionSnapshotPort::lendState(const std::function<void(SessionState&)>& function) { core_.lendState(function); }

void SessionSnapshotPort::log(const std::string& line) const { core_.log(line); }

void SessionSnapshotPort::sendControl(const ControlMessage& message) { (void)core_.sendControl(message); }

StreamController& SessionSnapshotPort::stream() { return *core_.engines.stream; }

// The dispatcher's port queues its stream jobs the same way.
void SessionSnapshotPort::enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) {
    core_.dispatcherPort.enqueueStreamJob(std::move(job));
}

}  // namespace orvane
