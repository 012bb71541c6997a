#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/session/HostSessionInterface.h"
#include "host/session/SessionCore.h"

namespace orvane {

// One connected client on the host, from its first byte to its close: the
// object the server holds. Its working lives in its SessionCore and the
// core's components; this class is the face the server sees.
//
// Construction starts nothing: no connection is started, no timer armed and
// nothing sent until start() (or startUSB). Dropping the last reference
// closes the session with "deinit" and an immediate teardown, without
// telling the owner; a session already closed is left as it was.
class HostSession final : public HostSessionInterface {
    struct Passkey {};

  public:
    static std::shared_ptr<HostSession> create(SessionCore::Options options);
    HostSession(Passkey, std::shared_ptr<SessionCore> core);
    ~HostSession() override;

    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // HostSessionInterface.
    const std::string& sessionID() const override { return core_->identity().sessionID; }
    std::optional<std::string> clientDeviceName() const override;
    HostSessionFlags flags() const override { return core_->flags(); }
    bool isIsolatedSeatStreamActive() const override;
    void setCallbacks(HostSessionCallbacks callbacks) override;
    void start() override { core_->control.start(); }
    void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) override {
        core_->close(std::move(reason), policy, notifyDisconnected);
    }
    void notifyReplacedAndClose(std::string byDeviceName) override {
        core_->closer.notifyReplacedAndClose(std::move(byDeviceName));
    }
    bool handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) override {
        return core_->ingress.handleIncomingUDP(datagram, from);
    }
    void udpFlowDropped(const std::shared_ptr<UdpFlow>& flow) override { core_->replyPath.incomingFlowDropped(flow); }
    void sendControl(ControlMessage message) override { (void)core_->control.sendControl(message); }
    void forceVisualRefresh() override { core_->snapshots.forceVisualRefresh(); }
    void refreshIsolatedSeatCaptureGeometry() override { core_->snapshots.refreshIsolatedSeatCaptureGeometry(); }

    void startUSB(Bytes initialControlPayload) override { core_->usb.startUSB(std::move(initialControlPayload)); }
    bool handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) override {
        return core_->ingress.handleIncomingSingleUDP(datagram, onAuthenticatedMigration);
    }

    // Authenticated, open and streaming (displacement not consulted).
    bool isCurrentlyStreaming() const;
    std::optional<std::string> remoteIPAddress() const;
    // While live: sends `endpointUpdate` with the three addresses.
    void notifyEndpointUpdate(std::optional<std::string> lanIPv4, std::optional<std::string> publicIPv6,
                              std::optional<std::string> tailscaleIPv4);

    SessionCore& core() { return *core_; }
    const SessionCore& core() const { return *core_; }

  private:
    const std::shared_ptr<SessionCore> core_;
};

}  // namespace orvane
