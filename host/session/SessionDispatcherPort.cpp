#include "host/session/SessionDispatcherPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionDispatcherPort::SessionDispatcherPort(SessionCore& core) : core_(core), mainQueue_(core.runtime.mainQueue()) {}

std::weak_ptr<ControlDispatcherPort> SessionDispatcherPort::weakSession() {
    auto core = core_.weak_from_this().lock();
    if (!core) return {};
    return std::shared_ptr<ControlDispatcherPort>(std::move(core), this);
}

bool SessionDispatcherPort::noteClientMessage() {
    const MonotonicTime now = core_.runtime.clock().monotonicNow();
    return core_.withState([now](SessionState& state) {
        if (state.isDisplaced || state.isClosed) return false;
        state.lastClientActivityTime = now;
        return true;
    });
}

bool SessionDispatcherPort::isLive() const { return core_.isLive(); }

const Clock& SessionDispatcherPort::clock() const { return core_.runtime.clock(); }

void SessionDispatcherPort::sendControl(const ControlMessage& message) { (void)core_.sendControl(message); }

void SessionDispatcherPort::handleHello(const ControlMessage::Hello& hello) { core_.hello.handleHello(hello); }

void SessionDispatcherPort::noteControlRoundTrip(double rttMs) {
    const auto* udp = core_.singleUDP();
    if (udp && udp->rudp) udp->rudp->updateRTT(rttMs);
}

std::vector<DisplayInfo> SessionDispatcherPort::onlineDisplays() { return core_.engines.stream->onlineDisplays(); }

bool SessionDispatcherPort::hasIsolatedSeat() const { return core_.services.isolatedSeatManager != nullptr; }

StreamController& SessionDispatcherPort::stream() { return *core_.engines.stream; }

const std::shared_ptr<WorkspaceController>& SessionDispatcherPort::workspace() { return core_.engines.workspace; }

InputInjectorInterface& SessionDispatcherPort::inputInjector() { return *core_.engines.inputInjector; }

void SessionDispatcherPort::enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) {
    core_.streamExecutor->enqueue([weak = core_.weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(*core->engines.stream, context);
    });
}

// A workspace job runs on the stream executor too, in order with the stream's.
void SessionDispatcherPort::enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) {
    core_.streamExecutor->enqueue([weak = core_.weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(*core->engines.workspace, context);
    });
}

const std::shared_ptr<SerialQueue>& SessionDispatcherPort::semanticQueue() { return core_.queues.semantic; }

const std::shared_ptr<SerialQueue>& SessionDispatcherPort::mainQueue() { return mainQueue_; }

}  // namespace orvane
