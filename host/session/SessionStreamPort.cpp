#include "host/session/SessionStreamPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionStreamPort::SessionStreamPort(SessionCore& core) : core_(core) {}

std::weak_ptr<StreamSessionPort> SessionStreamPort::weakSession() { return core_.streamSession(); }

bool SessionStreamPort::isLive() const { return core_.isLive(); }

std::shared_ptr<const SessionLifecycleCell> SessionStreamPort::lifecycle() const { return core_.lifecycle; }

std::shared_ptr<MediaLinkCell> SessionStreamPort::mediaLink() const { return core_.mediaLink; }

const std::string& SessionStreamPort::sessionID() const { return core_.identity().sessionID; }

Runtime& SessionStreamPort::runtime() const { return core_.runtime(); }

void SessionStreamPort::log(const std::string& line) const { core_.log(line); }

void SessionStreamPort::sendControl(const ControlMessage& message) { (void)core_.control.sendControl(message); }

void SessionStreamPort::closeKeepingWorkspace(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

HostSessionSnapshot SessionStreamPort::makeSnapshot() const { return core_.snapshots.makeSnapshot(); }

void SessionStreamPort::publishSnapshot(const HostSessionSnapshot& snapshot) {
    core_.snapshots.publishSnapshot(snapshot);
}

void SessionStreamPort::onControlQueue(std::function<void()> work) { core_.queues().control->async(std::move(work)); }

void SessionStreamPort::publishSnapshot() {
    core_.queues().control->async([weak = core_.weak_from_this()] {
        if (auto core = weak.lock()) core->snapshots.publishSnapshot();
    });
}

void SessionStreamPort::scheduleGraceTeardown(std::optional<uint64_t> generation) {
    // Read without the session's lock: close clears the owner's callback
    // under it, and publishes the close first.
    const auto hooks = core_.ownerHooks();
    if (hooks && hooks->onScheduleGraceTeardown && !core_.lifecycle->read().isClosed) {
        hooks->onScheduleGraceTeardown(generation);
    }
}

void SessionStreamPort::cancelGraceTeardown() {
    const auto hooks = core_.ownerHooks();
    if (hooks && hooks->onCancelGraceTeardown && !core_.lifecycle->read().isClosed) hooks->onCancelGraceTeardown();
}

InputInjectorInterface& SessionStreamPort::inputInjector() { return *core_.engines.inputInjector; }

std::shared_ptr<IsolatedSeatManagerInterface> SessionStreamPort::isolatedSeat() const {
    return core_.services.isolatedSeatManager;
}

StreamSenderPorts SessionStreamPort::senderPorts() { return core_.senderPorts(); }

SerialAsyncExecutor& SessionStreamPort::streamExecutor() { return *core_.streamExecutor; }

BlockingQueue& SessionStreamPort::displayReconfigQueue() { return *core_.queues().displayReconfig; }

const std::shared_ptr<SerialQueue>& SessionStreamPort::semanticQueue() { return core_.queues().semantic; }

}  // namespace orvane
