#pragma once

// The object a session's owner holds, for a component tested without a
// session: callbacks that pass it get something to pass, and nothing it is
// asked does anything.

#include "host/session/HostSessionInterface.h"

namespace orvane::testing {

class InertOwner final : public HostSessionInterface {
  public:
    const std::string& sessionID() const override { return id_; }
    std::optional<std::string> clientDeviceName() const override { return std::nullopt; }
    HostSessionFlags flags() const override { return {}; }
    bool isIsolatedSeatStreamActive() const override { return false; }
    void setCallbacks(HostSessionCallbacks) override {}
    void start() override {}
    void startUSB(Bytes) override {}
    void close(std::string, VirtualWorkspaceClosePolicy, bool) override {}
    void notifyReplacedAndClose(std::string) override {}
    bool handleIncomingUDP(ByteView, const std::shared_ptr<UdpFlow>&) override { return false; }
    bool handleIncomingSingleUDP(ByteView, const SingleUDPMigration&) override { return false; }
    void sendControl(ControlMessage) override {}
    void forceVisualRefresh() override {}
    void refreshIsolatedSeatCaptureGeometry() override {}

  private:
    const std::string id_ = "owner";
};

}  // namespace orvane::testing
