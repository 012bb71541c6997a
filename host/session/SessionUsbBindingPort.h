#pragma once

#include "host/session/UsbBindingPort.h"

namespace orvane {

class SessionCore;

// The session's side of the USB binding's port: each member is one call on
// the session's core, of which it is a member (weakSession() hands it out
// owning the core).
class SessionUsbBindingPort final : public UsbBindingPort {
  public:
    // Made after the core's runtime, queues and transport.
    explicit SessionUsbBindingPort(SessionCore& core);

    const std::shared_ptr<USBChannelInterface>& usbChannel() const override { return channel_; }
    void startControl() override;
    void lendState(const std::function<void(SessionState&)>& function) override;
    std::weak_ptr<UsbBindingPort> weakSession() override;
    const std::shared_ptr<SerialQueue>& controlQueue() const override;
    const std::shared_ptr<SerialQueue>& mediaQueue() const override;
    const std::shared_ptr<SerialQueue>& mainQueue() const override { return mainQueue_; }
    const Clock& clock() const override;
    std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                   uint8_t epoch) override;
    void handleControlMessage(const ControlMessage& message) override;
    void close(std::string reason) override;
    void logRefusal(std::string_view reason) const override;
    bool acceptFresh(const PacketHeader& header) override;
    InputInjectorInterface& inputInjector() override;
    StreamController& stream() override;
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const override;

  private:
    SessionCore& core_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<USBChannelInterface> channel_;
};

}  // namespace orvane
