#include "host/session/SessionWorkspacePort.h"

#include "host/session/SessionCore.h"

namespace orvane {

std::weak_ptr<WorkspaceSessionPort> SessionWorkspacePort::weakSession() { return core_.workspaceSession(); }

bool SessionWorkspacePort::isLive() const { return core_.isLive(); }

Runtime& SessionWorkspacePort::runtime() const { return core_.runtime(); }

void SessionWorkspacePort::log(const std::string& line) const { core_.log(line); }

void SessionWorkspacePort::sendControl(const ControlMessage& message) { (void)core_.control.sendControl(message); }

void SessionWorkspacePort::sendControlImmediately(const ControlMessage& message) {
    core_.control.sendControlImmediately(message);
}

bool SessionWorkspacePort::carriesControlOverSingleUdp() const { return core_.singleUDP() != nullptr; }

void SessionWorkspacePort::cancelGraceTeardown() { core_.streamPort.cancelGraceTeardown(); }

AccessibilitySemanticBridgeInterface& SessionWorkspacePort::semanticBridge() { return *core_.engines.semanticBridge; }

BlockingQueue& SessionWorkspacePort::displayReconfigQueue() { return *core_.queues().displayReconfig; }

const std::shared_ptr<SerialQueue>& SessionWorkspacePort::semanticQueue() { return core_.queues().semantic; }

const std::shared_ptr<SerialQueue>& SessionWorkspacePort::controlQueue() { return core_.queues().control; }

}  // namespace orvane
