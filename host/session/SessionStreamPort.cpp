#include "host/session/SessionStreamPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionStreamPort::SessionStreamPort(SessionCore& core) : core_(core) {}

std::weak_ptr<StreamSessionPort> SessionStreamPort::weakSession() { return core_.streamSession(); }

bool SessionStreamPort::isLive() const { return core_.lifecycle->isLive(); }

std::shared_ptr<const SessionLifecycleCell> SessionStreamPort::lifecycle() const { return core_.lifecycle; }

std::shared_ptr<MediaLinkCell> SessionStreamPort::mediaLink() const { return core_.mediaLink; }

const std::string& SessionStreamPort::sessionID() const { return core_.sessionID; }

Runtime& SessionStreamPort::runtime() const { return core_.runtime; }

void SessionStreamPort::log(const std::string& line) const { core_.log(line); }

void SessionStreamPort::sendControl(const ControlMessage& message) { (void)core_.sendControl(message); }

void SessionStreamPort::closeKeepingWorkspace(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

HostSessionSnapshot SessionStreamPort::makeSnapshot() const { return core_.snapshots.makeSnapshot(); }

void SessionStreamPort::publishSnapshot(const HostSessionSnapshot& snapshot) {
    core_.snapshots.publishSnapshot(snapshot);
}

void SessionStreamPort::scheduleGraceTeardown(std::optional<uint64_t> generation) {
    const auto schedule = core_.withState([](const SessionState& s) { return s.callbacks.onScheduleGraceTeardown; });
    if (schedule) schedule(generation);
}

void SessionStreamPort::cancelGraceTeardown() {
    const auto cancel = core_.withState([](const SessionState& s) { return s.callbacks.onCancelGraceTeardown; });
    if (cancel) cancel();
}

InputInjectorInterface& SessionStreamPort::inputInjector() { return *core_.engines.inputInjector; }

std::shared_ptr<IsolatedSeatManagerInterface> SessionStreamPort::isolatedSeat() const {
    return core_.services.isolatedSeatManager;
}

StreamSenderPorts SessionStreamPort::senderPorts() { return core_.senderPorts(); }

SerialAsyncExecutor& SessionStreamPort::streamExecutor() { return *core_.streamExecutor; }

BlockingQueue& SessionStreamPort::displayReconfigQueue() { return *core_.queues.displayReconfig; }

const std::shared_ptr<SerialQueue>& SessionStreamPort::semanticQueue() { return core_.queues.semantic; }

}  // namespace orvane
