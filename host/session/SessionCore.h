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
#include "host/session/RequestHandlers.h"
#include "host/session/SessionActivation.h"
#include "host/session/SessionActivationPort.h"
#include "host/session/SessionCloser.h"
#include "host/session/SessionCloserPort.h"
#include "host/session/SessionControlPort.h"
#include "host/session/SessionDispatcherPort.h"
#include "host/session/SessionHelloPort.h"
#include "host/session/SessionIngressPort.h"
#include "host/session/SessionRequestPort.h"
#include "host/session/SessionServices.h"
#include "host/session/SessionSnapshotPort.h"
#include "host/session/SessionSnapshots.h"
#include "host/session/SessionState.h"
#include "host/session/SessionStreamPort.h"
#include "host/session/SessionTransport.h"
#include "host/session/SessionUdpReplyPathPort.h"
#include "host/session/SessionUsbBindingPort.h"
#include "host/session/SessionWorkspacePort.h"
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
// Lifetime: the session owns its core; every closure handed to a queue, a
// timer, an engine or a transport holds the core weakly and, once it runs,
// checks isLive() (or what its step needs) before it acts and again before it
// replies.
class SessionCore : public std::enable_shared_from_this<SessionCore> {
    struct Passkey {};

  public:
    static constexpr uint8_t sessionEpoch = MediaLink::sessionEpoch;  // every sealed packet the host sends

    struct Queues {
        std::shared_ptr<SerialQueue> control;            // "com.vardel.orvane.session.control"
        std::shared_ptr<SerialQueue> media;              // "com.vardel.orvane.session.media"
        std::shared_ptr<SerialQueue> videoSend;          // "com.vardel.orvane.session.videotx"
        std::shared_ptr<BlockingQueue> displayReconfig;  // "com.vardel.orvane.session.displayreconfig"
        std::shared_ptr<SerialQueue> semantic;           // "com.vardel.orvane.session.semantic"
        std::shared_ptr<SerialQueue> files;              // "com.vardel.orvane.session.files"
    };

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

    // The same for a port's caller (see SessionStateLender).
    void lendState(const std::function<void(SessionState&)>& function) {
        withState([&](SessionState& state) { function(state); });
    }
    // `port`, a member of this core, owning the core: what a port's
    // weakSession() hands out. Empty once the core is going.
    template <class Port>
    std::weak_ptr<Port> weakPort(Port* port) {
        auto self = weak_from_this().lock();
        if (!self) return {};
        return std::shared_ptr<Port>(std::move(self), port);
    }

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

    // Authenticated, not closed, not displaced: the lifecycle as last
    // published, read without the state lock.
    bool isLive() const;
    HostSessionFlags flags() const;

    // The owner's callbacks, installed before start: in the state, which
    // close clears, and as installed, for the calls that must not take the
    // state lock (the log, the grace teardown asked for by the stream).
    void setCallbacks(HostSessionCallbacks callbacks);
    std::shared_ptr<const HostSessionCallbacks> ownerHooks() const { return ownerHooks_.load(); }
    // One line to the owner's onLog (which close leaves installed).
    void log(const std::string& line) const;
    // A refused hello or frame of this session's peer, to the host's refused
    // peer log (which holds floods back per address); nothing without one.
    void logRefusal(std::string_view reason) const;

    // The session object its owner holds, for the callbacks that pass it;
    // null once it is gone.
    std::shared_ptr<HostSessionInterface> owner() const { return owner_.lock(); }
    void setOwner(std::weak_ptr<HostSessionInterface> owner) { owner_ = std::move(owner); }

    // Sends one message to the client (see ControlChannel::sendControl).
    ControlSendResult sendControl(const ControlMessage& message) { return control.sendControl(message); }
    // The same, on the control queue that the caller already runs on.
    void sendControlImmediately(const ControlMessage& message) { control.sendControlImmediately(message); }
    // The one way a session ends (see SessionCloser).
    void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) {
        closer.close(std::move(reason), policy, notifyDisconnected);
    }
    // Hands a decoded message to the dispatcher, on the control queue.
    void handleControlMessage(const ControlMessage& message);

    Runtime& runtime;
    const std::string sessionID;
    const std::string hostName;
    const std::string secretKeyBase64;  // never logged
    const uint16_t mediaPort;
    const SessionTransport transport;
    const Queues queues;
    const std::shared_ptr<SerialAsyncExecutor> backgroundExecutor;
    const SessionServices services;
    // Made once by create(), before the core is shared; never replaced.
    std::shared_ptr<SerialAsyncExecutor> streamExecutor;
    SessionEngines engines;

    const TcpTransport* tcp() const { return std::get_if<TcpTransport>(&transport); }
    const SingleUDPTransport* singleUDP() const { return std::get_if<SingleUDPTransport>(&transport); }
    const UsbTransport* usbTransport() const { return std::get_if<UsbTransport>(&transport); }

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

    // What the control channel reaches of this session.
    SessionControlPort controlPort;
    // The components, built last, each on this core or a port of it.
    ControlChannel control;
    // What the USB binding reaches of this session.
    SessionUsbBindingPort usbPort;
    UsbBinding usb;
    // What close and replacement reach of this session.
    SessionCloserPort closerPort;
    SessionCloser closer;
    // What the snapshots reach of this session.
    SessionSnapshotPort snapshotPort;
    SessionSnapshots snapshots;
    // What the hello handler reaches of this session.
    SessionHelloPort helloPort;
    HelloHandshake hello;
    // What activation reaches of this session.
    SessionActivationPort activationPort;
    SessionActivation activation;
    // What the dispatcher and the request handlers reach of this session.
    SessionDispatcherPort dispatcherPort;
    SessionRequestPort requestPort;
    ControlDispatcher dispatcher;
    RequestHandlers requests;
    // What datagram ingress reaches of this session.
    SessionIngressPort ingressPort;
    DatagramIngress ingress;
    // What the UDP reply path reaches of this session.
    SessionUdpReplyPathPort replyPathPort;
    UdpReplyPath replyPath;
};

}  // namespace orvane
