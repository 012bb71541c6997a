#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "core/common/Check.h"
#include "core/control/ControlMessage.h"
#include "host/session/ControlChannel.h"
#include "host/session/ControlDispatcher.h"
#include "host/session/DatagramIngress.h"
#include "host/session/HelloHandshake.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/HostSessionInterface.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/RequestHandlers.h"
#include "host/session/SessionActivation.h"
#include "host/session/SessionCloser.h"
#include "host/session/SessionServices.h"
#include "host/session/SessionSnapshots.h"
#include "host/session/SessionState.h"
#include "host/session/SessionStreamPort.h"
#include "host/session/SessionTransport.h"
#include "host/session/SessionWorkspacePort.h"
#include "host/session/TransportRole.h"
#include "host/session/UdpReplyPath.h"
#include "host/session/UsbBinding.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SessionLifecycle.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

struct StreamSenderPorts;

// The shared heart of one session: its state under one lock, its queues, the
// engines it owns, the services it holds, its runtime and log, and the
// components that each carry one part of its life (the control channel, the
// USB binding, close and replacement, snapshots, the hello handshake,
// activation, the dispatcher and the request handlers). The streaming side
// works on the same core through its StreamController.
//
// It owns the session's lifecycle (authenticated, displaced, closing,
// closed, the path, the client's activity) and nothing of its stream: the
// stream controller owns the stream's record (StreamState), the services it
// captures and rearranges (StreamServices, which the session never holds)
// and the disposal of a closed session's workspace. The session tells the
// stream its lifecycle through a read-only cell (SessionLifecycleCell) and
// asks it everything else through StreamController's narrow calls.
//
// Locking: stateLock is reached only through withState(), whose function
// must not send, seal, decode, wait or call back; it is taken before the
// locks of the reliable-message layer and the media link cell when they are
// used together, never after them, and released before any engine's own
// lock is taken. It is never held while the stream's record lock is taken,
// and the stream never takes it: what the stream reads of the session (the
// lifecycle, the link, the owner's log and grace callbacks) is published
// for it, and what needs the session's own state (a snapshot) the stream
// hands to the control queue. Each withState that may write publishes the
// lifecycle cell and the session's half of the media link anew.
//
// Roles: the core is what its components reach of the session, as three
// narrow roles (LifecycleRole, QueuesRole, TransportRole; the control channel
// is the fourth, ControlSenderRole); each component is handed the roles, the
// engines and services it needs, and its siblings as narrow callbacks.
//
// Lifetime: the session owns its core; every closure handed to a queue, a
// timer, an engine or a transport holds the core weakly and, once it runs,
// checks isLive() (or what its step needs) before it acts and again before it
// replies.
class SessionCore final : public std::enable_shared_from_this<SessionCore>,
                          public LifecycleRole,
                          public QueuesRole,
                          public TransportRole {
    struct Passkey {};

  public:
    static constexpr uint8_t sessionEpoch = MediaLink::sessionEpoch;  // every sealed packet the host sends

    struct Options {
        Runtime& runtime;
        SessionTransport transport;
        HostSessionContext context;
        SessionServices services;
        SessionEngineMakers makers;
        // The shared runner of jobs that are not stream jobs (activation).
        std::shared_ptr<SerialAsyncExecutor> backgroundExecutor;
        std::optional<std::string> clientRemoteIP{};
        NetworkPathKind activePath = NetworkPathKind::manual;
        // TCP: the hello the server's gate checked, to go on from.
        std::optional<AdmittedHello> admittedHello{};
    };

    // Builds the core, its queues, engines and components; starts nothing.
    static std::shared_ptr<SessionCore> create(Options options);
    SessionCore(Passkey, Options& options);

    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Runs `function(state)` under stateLock and returns its result.
    template <class F>
    decltype(auto) withState(F&& function) {
        std::lock_guard guard(stateLock_);
        noteStateLockAcquired();
        // Runs after the function, still under the lock, whatever it returns.
        struct Publish {
            SessionCore& core;
            ~Publish() { core.publishLifecycleLocked(); }
        } publish{*this};
        return std::forward<F>(function)(state_);
    }
    template <class F>
    decltype(auto) withState(F&& function) const {
        std::lock_guard guard(stateLock_);
        noteStateLockAcquired();
        return std::forward<F>(function)(std::as_const(state_));
    }

    // LifecycleRole.
    std::weak_ptr<LifecycleRole> weakSession() override { return weak_from_this(); }
    void lendState(const std::function<void(SessionState&)>& function) override {
        withState([&](SessionState& state) { function(state); });
    }
    // Authenticated, not closed, not displaced: the lifecycle as last
    // published, read without the state lock.
    bool isLive() const override;
    void noteClientActivity() override;
    void close(std::string reason) override {
        close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
    // The one way a session ends (see SessionCloser).
    void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) {
        closer.close(std::move(reason), policy, notifyDisconnected);
    }
    // One line to the owner's onLog (which close leaves installed).
    void log(const std::string& line) const override;
    // A refused hello or frame of this session's peer, to the host's refused
    // peer log (which holds floods back per address); nothing without one.
    void logRefusal(std::string_view reason) const override;
    // The session object its owner holds, for the callbacks that pass it;
    // null once it is gone.
    std::shared_ptr<HostSessionInterface> owner() const override { return owner_.lock(); }
    const SessionIdentity& identity() const override { return identity_; }

    // QueuesRole.
    Runtime& runtime() override { return runtime_; }
    const SessionQueues& queues() const override { return queues_; }
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override;
    void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) override;
    void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) override;
    void enqueueBackgroundJob(std::function<void(JobContext&)> job) override;

    // TransportRole: the framing is the control channel's, the reply
    // connection the reply path's.
    const SessionTransport& transport() const override { return transport_; }
    std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                   uint8_t epoch) override;
    void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) override;
    void sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) override;
    std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) override;
    void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) override;

    // How often stateLock was taken, in builds with debug checks (0 in
    // others); what tests of the per-frame paths read.
    static constexpr bool countsStateLockAcquisitions = ORVANE_DCHECK_IS_ON;
    uint64_t stateLockAcquisitions() const { return stateLockAcquisitions_.load(std::memory_order_relaxed); }
    // The same, taken from a job of the stream executor (a configuration, a
    // pause, a stop): what tests of the stream's jobs read.
    uint64_t stateLockAcquisitionsFromStreamJobs() const {
        return streamJobLockAcquisitions_.load(std::memory_order_relaxed);
    }

    // The session's link as the media send side sees it.
    const std::shared_ptr<MediaLinkCell> mediaLink = std::make_shared<MediaLinkCell>();
    // The session's lifecycle as its stream sees it.
    const std::shared_ptr<SessionLifecycleCell> lifecycle = std::make_shared<SessionLifecycleCell>();
    // What the session's media sender is made with.
    StreamSenderPorts senderPorts();

    HostSessionFlags flags() const;

    // The owner's callbacks, installed before start: in the state, which
    // close clears, and as installed, for the calls that must not take the
    // state lock (the log, the grace teardown asked for by the stream).
    void setCallbacks(HostSessionCallbacks callbacks);
    std::shared_ptr<const HostSessionCallbacks> ownerHooks() const { return ownerHooks_.load(); }
    void setOwner(std::weak_ptr<HostSessionInterface> owner) { owner_ = std::move(owner); }

    // Hands a decoded message to the dispatcher, on the control queue.
    void handleControlMessage(const ControlMessage& message);

  private:
    Runtime& runtime_;
    const SessionIdentity identity_;
    const SessionTransport transport_;
    const SessionQueues queues_;
    const std::shared_ptr<SerialAsyncExecutor> backgroundExecutor_;

  public:
    const SessionServices services;
    // Made once by create(), before the core is shared; never replaced.
    std::shared_ptr<SerialAsyncExecutor> streamExecutor;
    SessionEngines engines;

    const TcpTransport* tcp() const { return std::get_if<TcpTransport>(&transport_); }
    const SingleUDPTransport* singleUDP() const { return std::get_if<SingleUDPTransport>(&transport_); }
    const UsbTransport* usbTransport() const { return std::get_if<UsbTransport>(&transport_); }

  private:
    void noteStateLockAcquired() const {
        if constexpr (countsStateLockAcquisitions) {
            stateLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
            if (streamExecutor && streamExecutor->queue()->isCurrent()) {
                streamJobLockAcquisitions_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    // Publishes the lifecycle cell and the session's half of the media link;
    // under stateLock.
    void publishLifecycleLocked();

    mutable std::mutex stateLock_;
    mutable std::atomic<uint64_t> stateLockAcquisitions_{0};
    mutable std::atomic<uint64_t> streamJobLockAcquisitions_{0};
    std::atomic<std::shared_ptr<const HostSessionCallbacks>> ownerHooks_;
    SessionState state_;
    // The copy of the session's crypto the media link shares; under stateLock.
    std::shared_ptr<const PairingCrypto> publishedCrypto_;
    std::weak_ptr<HostSessionInterface> owner_;
    std::function<void(SessionCore&, const ControlMessage&)> controlMessageHandler_;

  public:
    // What the streaming side reaches of this session (see StreamSessionPort).
    SessionStreamPort streamPort;
    // The same port, owning this core: what the stream side holds weakly.
    // Empty once the core is going.
    std::weak_ptr<StreamSessionPort> streamSession() {
        auto self = weak_from_this().lock();
        if (!self) return {};
        return std::shared_ptr<StreamSessionPort>(std::move(self), &streamPort);
    }

    // What the workspace reaches of this session (see WorkspaceSessionPort).
    SessionWorkspacePort workspacePort;
    // The same port, owning this core: what the workspace holds weakly.
    // Empty once the core is going.
    std::weak_ptr<WorkspaceSessionPort> workspaceSession() {
        auto self = weak_from_this().lock();
        if (!self) return {};
        return std::shared_ptr<WorkspaceSessionPort>(std::move(self), &workspacePort);
    }

    // The components, built last, each on the roles of this core (the
    // control channel's on the channel) and its siblings' callbacks.
    ControlChannel control;
    UsbBinding usb;
    SessionCloser closer;
    SessionSnapshots snapshots;
    HelloHandshake hello;
    SessionActivation activation;
    ControlDispatcher dispatcher;
    RequestHandlers requests;
    DatagramIngress ingress;
    UdpReplyPath replyPath;
};

}  // namespace orvane
