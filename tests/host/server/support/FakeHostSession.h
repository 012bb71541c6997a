#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventLog.h"
#include "core/crypto/SecureRandom.h"
#include "host/server/USBMuxChannel.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/HostSessionInterface.h"

namespace orvane::testing {

// A session that records what the server asks of it, and that a test drives
// through the callbacks the server installed: authenticate, publish a
// snapshot, end.
class FakeHostSession final : public HostSessionInterface, public std::enable_shared_from_this<FakeHostSession> {
  public:
    struct Close {
        std::string reason;
        VirtualWorkspaceClosePolicy policy = VirtualWorkspaceClosePolicy::tearDownImmediately;
        bool notified = false;
        friend bool operator==(const Close&, const Close&) = default;
    };

    explicit FakeHostSession(std::shared_ptr<StreamConnection> connection = nullptr)
        : connection(std::move(connection)), id_(randomUUIDString()) {}

    const std::string& sessionID() const override { return id_; }
    std::optional<std::string> clientDeviceName() const override {
        std::lock_guard guard(mutex_);
        return deviceName_;
    }
    HostSessionFlags flags() const override {
        std::lock_guard guard(mutex_);
        return flags_;
    }
    bool isIsolatedSeatStreamActive() const override {
        std::lock_guard guard(mutex_);
        return flags_.isLive() && seatStreamActive;
    }
    void setCallbacks(HostSessionCallbacks installed) override {
        std::lock_guard guard(mutex_);
        callbacks = std::move(installed);
    }
    void start() override {
        std::lock_guard guard(mutex_);
        ++starts;
    }
    void startUSB(Bytes initialControlPayload) override {
        start();
        {
            std::lock_guard guard(mutex_);
            usbStartPayloads.push_back(std::move(initialControlPayload));
        }
        if (!usbChannel) return;
        std::weak_ptr<FakeHostSession> weak = shared_from_this();
        usbChannel->attachSessionConsumer(
            [weak](USBFrameType type, const Bytes& payload) {
                if (auto self = weak.lock()) {
                    std::lock_guard guard(self->mutex_);
                    self->usbFrames.push_back({type, payload});
                }
            },
            [weak](const std::string& reason) {
                if (auto self = weak.lock()) {
                    self->close(reason, VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
                }
            });
    }

    void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) override {
        HostSessionCallbacks current;
        {
            std::lock_guard guard(mutex_);
            if (flags_.isClosed) return;
            flags_.isClosed = true;
            flags_.isStreaming = false;
            closes.push_back({reason, policy, notifyDisconnected});
            current = callbacks;
        }
        if (connection) connection->cancel();
        if (notifyDisconnected && current.onDisconnected) current.onDisconnected(shared_from_this(), reason);
    }

    void notifyReplacedAndClose(std::string byDeviceName) override {
        {
            std::lock_guard guard(mutex_);
            flags_.isDisplaced = true;
            replacedBy.push_back(byDeviceName);
        }
        close("Replaced by " + byDeviceName, VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
    }

    bool handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>&) override {
        std::lock_guard guard(mutex_);
        udpOffered.emplace_back(datagram.begin(), datagram.end());
        return consumesUDP;
    }

    bool handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& migration) override {
        bool consume = false;
        bool migrate = false;
        {
            std::lock_guard guard(mutex_);
            singleUDPOffered.emplace_back(datagram.begin(), datagram.end());
            consume = consumesSingleUDP;
            migrate = migratesSealedDatagrams && datagram.size() > 4 && (datagram[4] & 0x02) != 0;
        }
        if (migrate && migration) migration();
        return consume || migrate;
    }

    void sendControl(ControlMessage message) override {
        std::lock_guard guard(mutex_);
        sent.push_back(std::move(message));
    }
    void forceVisualRefresh() override {
        std::lock_guard guard(mutex_);
        ++visualRefreshes;
    }
    void refreshIsolatedSeatCaptureGeometry() override {
        std::lock_guard guard(mutex_);
        ++seatGeometryRefreshes;
    }

    // ---- Driving the session as its client would.

    // The hello was verified: takeover, then the welcome and onAuthenticated.
    void authenticate(const std::string& deviceName, NetworkPathKind path = NetworkPathKind::lan) {
        HostSessionCallbacks current;
        {
            std::lock_guard guard(mutex_);
            deviceName_ = deviceName;
            current = callbacks;
        }
        if (current.onPrepareTakeover) current.onPrepareTakeover(shared_from_this(), deviceName, path);
        {
            std::lock_guard guard(mutex_);
            flags_.isAuthenticated = true;
        }
        if (current.onAuthenticated) current.onAuthenticated(shared_from_this(), deviceName, path);
    }

    void setStreaming(bool streaming) {
        std::lock_guard guard(mutex_);
        flags_.isStreaming = streaming;
    }

    // Publishes a snapshot of the session's current flags.
    void publishSnapshot(NetworkPathKind path = NetworkPathKind::lan) {
        HostSessionSnapshot snapshot;
        HostSessionCallbacks current;
        {
            std::lock_guard guard(mutex_);
            if (flags_.isClosed) return;
            snapshot.isAuthenticated = flags_.isAuthenticated;
            snapshot.isStreaming = flags_.isStreaming;
            snapshot.clientDeviceName = deviceName_;
            snapshot.activePath = path;
            current = callbacks;
        }
        if (current.onSnapshotUpdated) current.onSnapshotUpdated(snapshot);
    }

    HostSessionCallbacks installedCallbacks() const {
        std::lock_guard guard(mutex_);
        return callbacks;
    }

    std::vector<Close> closeHistory() const {
        std::lock_guard guard(mutex_);
        return closes;
    }
    std::vector<ControlMessage> sentMessages() const {
        std::lock_guard guard(mutex_);
        return sent;
    }

    std::vector<Bytes> usbStartPayloadsTaken() const {
        std::lock_guard guard(mutex_);
        return usbStartPayloads;
    }
    std::vector<Bytes> singleUDPOfferedTaken() const {
        std::lock_guard guard(mutex_);
        return singleUDPOffered;
    }

    std::shared_ptr<StreamConnection> connection;
    // TCP: the hello the server's gate checked, and what followed it.
    std::optional<AdmittedHello> admitted;
    std::shared_ptr<USBChannelInterface> usbChannel;
    // Single UDP: consume everything offered; or act as an authenticated
    // session that opens every sealed datagram (flag 0x02) and roams.
    bool consumesSingleUDP = false;
    bool migratesSealedDatagrams = false;
    std::vector<Bytes> usbStartPayloads;
    std::vector<USBFrame> usbFrames;
    std::vector<Bytes> singleUDPOffered;
    bool consumesUDP = false;
    bool seatStreamActive = false;
    int starts = 0;
    int visualRefreshes = 0;
    int seatGeometryRefreshes = 0;
    std::vector<std::string> replacedBy;
    std::vector<Bytes> udpOffered;

  private:
    const std::string id_;
    mutable std::mutex mutex_;
    HostSessionCallbacks callbacks;
    std::optional<std::string> deviceName_;
    HostSessionFlags flags_;
    std::vector<Close> closes;
    std::vector<ControlMessage> sent;
};

// Makes fake sessions and keeps them, oldest first.
class FakeSessionFactory final : public HostSessionFactory {
  public:
    std::shared_ptr<HostSessionInterface> makeControlSession(std::shared_ptr<StreamConnection> connection,
                                                             std::optional<AdmittedHello> admitted,
                                                             const HostSessionContext& context,
                                                             PhysicalInterfaceResolver resolver) override {
        auto session = std::make_shared<FakeHostSession>(std::move(connection));
        session->admitted = std::move(admitted);
        std::lock_guard guard(mutex_);
        contexts_.push_back(context);
        resolvers_.push_back(std::move(resolver));
        sessions_.push_back(session);
        return session;
    }
    struct SingleUDPMade {
        SingleUDPRawSend send;
        std::string remoteIP;
        NetworkPathKind path = NetworkPathKind::lan;
        std::shared_ptr<FakeHostSession> session;
    };

    std::shared_ptr<HostSessionInterface> makeSingleUDPSession(SingleUDPRawSend send, std::string remoteIP,
                                                               NetworkPathKind path,
                                                               const HostSessionContext& context) override {
        auto session = std::make_shared<FakeHostSession>();
        session->consumesSingleUDP = singleUDPSessionsConsume;
        std::lock_guard guard(mutex_);
        contexts_.push_back(context);
        sessions_.push_back(session);
        singleUDP_.push_back({std::move(send), std::move(remoteIP), path, session});
        return session;
    }
    std::shared_ptr<HostSessionInterface> makeUSBSession(std::shared_ptr<USBChannelInterface> channel,
                                                         const HostSessionContext& context) override {
        auto session = std::make_shared<FakeHostSession>();
        session->usbChannel = std::move(channel);
        std::lock_guard guard(mutex_);
        contexts_.push_back(context);
        sessions_.push_back(session);
        return session;
    }

    std::vector<SingleUDPMade> singleUDPSessions() const {
        std::lock_guard guard(mutex_);
        return singleUDP_;
    }
    // Whether new single-UDP fakes consume what they are offered.
    bool singleUDPSessionsConsume = true;

    std::vector<std::shared_ptr<FakeHostSession>> sessions() const {
        std::lock_guard guard(mutex_);
        return sessions_;
    }
    std::vector<HostSessionContext> contexts() const {
        std::lock_guard guard(mutex_);
        return contexts_;
    }
    PhysicalInterfaceResolver resolver(size_t index) const {
        std::lock_guard guard(mutex_);
        return resolvers_.at(index);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeHostSession>> sessions_;
    std::vector<HostSessionContext> contexts_;
    std::vector<PhysicalInterfaceResolver> resolvers_;
    std::vector<SingleUDPMade> singleUDP_;
};

}  // namespace orvane::testing
