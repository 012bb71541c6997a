#include "host/session/SessionUsbBindingPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

SessionUsbBindingPort::SessionUsbBindingPort(SessionCore& core)
    : core_(core),
      mainQueue_(core.runtime.mainQueue()),
      channel_(core.usbTransport() ? core.usbTransport()->channel : nullptr) {}

void SessionUsbBindingPort::lendState(const std::function<void(SessionState&)>& function) { core_.lendState(function); }

std::weak_ptr<UsbBindingPort> SessionUsbBindingPort::weakSession() { return core_.weakPort<UsbBindingPort>(this); }

const Clock& SessionUsbBindingPort::clock() const { return core_.runtime.clock(); }

const std::shared_ptr<SerialQueue>& SessionUsbBindingPort::controlQueue() const { return core_.queues.control; }

const std::shared_ptr<SerialQueue>& SessionUsbBindingPort::mediaQueue() const { return core_.queues.media; }

void SessionUsbBindingPort::startControl() { core_.control.start(); }

std::optional<Bytes> SessionUsbBindingPort::sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                                      uint8_t epoch) {
    return core_.control.sealReplyDatagram(channel, payload, timestampUs, epoch);
}

void SessionUsbBindingPort::handleControlMessage(const ControlMessage& message) { core_.handleControlMessage(message); }

void SessionUsbBindingPort::close(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

void SessionUsbBindingPort::logRefusal(std::string_view reason) const { core_.logRefusal(reason); }

bool SessionUsbBindingPort::acceptFresh(const PacketHeader& header) { return core_.ingress.acceptFresh(header); }

StreamController& SessionUsbBindingPort::stream() { return *core_.engines.stream; }

InputInjectorInterface& SessionUsbBindingPort::inputInjector() { return *core_.engines.inputInjector; }

const std::shared_ptr<IsolatedSeatManagerInterface>& SessionUsbBindingPort::isolatedSeat() const {
    return core_.services.isolatedSeatManager;
}

}  // namespace orvane
