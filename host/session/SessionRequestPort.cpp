#include "host/session/SessionRequestPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionRequestPort::SessionRequestPort(SessionCore& core)
    : core_(core),
      queues_{.control = core.queues.control,
              .semantic = core.queues.semantic,
              .files = core.queues.files,
              .main = core.runtime.mainQueue()} {}

std::weak_ptr<RequestPort> SessionRequestPort::weakSession() {
    auto core = core_.weak_from_this().lock();
    if (!core) return {};
    return std::shared_ptr<RequestPort>(std::move(core), this);
}

bool SessionRequestPort::isLive() const { return core_.isLive(); }

ControlSendResult SessionRequestPort::sendControl(const ControlMessage& message) { return core_.sendControl(message); }

void SessionRequestPort::log(const std::string& line) const { core_.log(line); }

WindowCatalogInterface& SessionRequestPort::windowCatalog() { return *core_.services.windowCatalog; }

AppCatalogInterface& SessionRequestPort::appCatalog() { return *core_.services.appCatalog; }

const std::shared_ptr<IsolatedSeatManagerInterface>& SessionRequestPort::isolatedSeat() {
    return core_.services.isolatedSeatManager;
}

InputInjectorInterface& SessionRequestPort::inputInjector() { return *core_.engines.inputInjector; }

ClipboardSyncInterface& SessionRequestPort::clipboard() { return *core_.engines.clipboardSync; }

AccessibilitySemanticBridgeInterface& SessionRequestPort::semanticBridge() { return *core_.engines.semanticBridge; }

MacFileServiceInterface& SessionRequestPort::fileService() { return *core_.engines.fileService; }

const std::shared_ptr<WorkspaceController>& SessionRequestPort::workspace() { return core_.engines.workspace; }

}  // namespace orvane
