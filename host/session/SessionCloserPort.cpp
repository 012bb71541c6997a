#include "host/session/SessionCloserPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionCloserPort::SessionCloserPort(SessionCore& core) : core_(core), mainQueue_(core.runtime.mainQueue()) {}

void SessionCloserPort::lendState(const std::function<void(SessionState&)>& function) { core_.lendState(function); }

std::weak_ptr<CloserPort> SessionCloserPort::weakSession() { return core_.weakPort<CloserPort>(this); }

const std::string& SessionCloserPort::sessionID() const { return core_.sessionID; }

std::shared_ptr<HostSessionInterface> SessionCloserPort::owner() const { return core_.owner(); }

const std::shared_ptr<SerialQueue>& SessionCloserPort::controlQueue() const { return core_.queues.control; }

const std::shared_ptr<SerialQueue>& SessionCloserPort::videoSendQueue() const { return core_.queues.videoSend; }

const std::shared_ptr<SerialQueue>& SessionCloserPort::mediaQueue() const { return core_.queues.media; }

const std::shared_ptr<SerialQueue>& SessionCloserPort::semanticQueue() const { return core_.queues.semantic; }

const SessionTransport& SessionCloserPort::transport() const { return core_.transport; }

void SessionCloserPort::endHandshakeDeadline() { core_.control.endHandshakeDeadline(); }

std::optional<Bytes> SessionCloserPort::encodeTCPControlFrame(const ControlMessage& message) {
    return core_.control.encodeTCPControlFrame(message);
}

void SessionCloserPort::sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) {
    core_.control.sendTCPFrame(std::move(frame), std::move(completion));
}

const std::shared_ptr<StreamController>& SessionCloserPort::stream() { return core_.engines.stream; }

WorkspaceController& SessionCloserPort::workspace() { return *core_.engines.workspace; }

ClipboardSyncInterface& SessionCloserPort::clipboard() { return *core_.engines.clipboardSync; }

InputInjectorInterface& SessionCloserPort::inputInjector() { return *core_.engines.inputInjector; }

const SessionServices& SessionCloserPort::services() const { return core_.services; }

const std::shared_ptr<IsolatedSeatManagerInterface>& SessionCloserPort::isolatedSeat() const {
    return core_.services.isolatedSeatManager;
}

std::weak_ptr<StreamSessionPort> SessionCloserPort::streamSession() { return core_.streamSession(); }

void SessionCloserPort::disposeWorkspace(WorkspaceCloseRequest request) {
    core_.engines.stream->disposeWorkspaceAfterClose(std::move(request));
}

void SessionCloserPort::enqueueOnStreamExecutor(std::function<void(JobContext&)> job) {
    core_.streamExecutor->enqueue(std::move(job));
}

}  // namespace orvane
