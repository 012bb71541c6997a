#include "host/session/SessionActivationPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

void SessionActivationPort::lendState(const std::function<void(SessionState&)>& function) { core_.lendState(function); }

std::weak_ptr<ActivationPort> SessionActivationPort::weakSession() { return core_.weakPort<ActivationPort>(this); }

void SessionActivationPort::enqueueBackgroundJob(std::function<void(JobContext&)> job) {
    core_.backgroundExecutor->enqueue([weak = core_.weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(context);
    });
}

Runtime& SessionActivationPort::runtime() { return core_.runtime; }

const std::shared_ptr<SerialQueue>& SessionActivationPort::controlQueue() const { return core_.queues.control; }

std::shared_ptr<HostSessionInterface> SessionActivationPort::owner() const { return core_.owner(); }

const std::string& SessionActivationPort::hostName() const { return core_.hostName; }

const std::string& SessionActivationPort::sessionID() const { return core_.sessionID; }

uint16_t SessionActivationPort::mediaPort() const { return core_.mediaPort; }

std::vector<DisplayInfo> SessionActivationPort::onlineDisplays() { return core_.engines.stream->onlineDisplays(); }

std::shared_ptr<WindowCatalogInterface> SessionActivationPort::windowCatalog() { return core_.services.windowCatalog; }

void SessionActivationPort::sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) {
    core_.control.sendWelcomeAndSwitchSealing(std::move(welcome), enableSealedControl);
}

void SessionActivationPort::sendControl(const ControlMessage& message) { (void)core_.sendControl(message); }

void SessionActivationPort::publishSnapshot() { core_.snapshots.publishSnapshot(); }

ClipboardSyncInterface& SessionActivationPort::clipboard() { return *core_.engines.clipboardSync; }

StreamController& SessionActivationPort::stream() { return *core_.engines.stream; }

const std::shared_ptr<WorkspaceController>& SessionActivationPort::workspace() { return core_.engines.workspace; }

const std::shared_ptr<InputInjectorInterface>& SessionActivationPort::inputInjector() {
    return core_.engines.inputInjector;
}

bool SessionActivationPort::hasIsolatedSeat() const { return core_.services.isolatedSeatManager != nullptr; }

bool SessionActivationPort::isProcessTrustedForAccessibility() const {
    const auto& trusted = core_.services.isProcessTrustedForAccessibility;
    return !trusted || trusted();
}

}  // namespace orvane
