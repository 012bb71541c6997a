#include "host/session/SessionCore.h"

#include "core/common/Check.h"
#include "core/crypto/SecureRandom.h"
#include "host/stream/StreamSenderPorts.h"

namespace orvane {

namespace {

SessionQueues makeQueues(Runtime& runtime) {
    return {
        .control = runtime.makeQueue("com.vardel.orvane.session.control", QualityOfService::userInteractive),
        .media = runtime.makeQueue("com.vardel.orvane.session.media", QualityOfService::userInteractive),
        .videoSend = runtime.makeQueue("com.vardel.orvane.session.videotx", QualityOfService::userInteractive),
        // Reconfiguration pauses while the display settles, so it may wait.
        .displayReconfig =
            runtime.makeBlockingQueue("com.vardel.orvane.session.displayreconfig", QualityOfService::userInteractive),
        // Window manipulation and the accessibility bridge wait, boundedly,
        // for the main queue and pause before a menu press.
        .semantic = runtime.makeBlockingQueue("com.vardel.orvane.session.semantic", QualityOfService::utility),
        .files = runtime.makeQueue("com.vardel.orvane.session.files", QualityOfService::userInitiated),
        .main = runtime.mainQueue(),
    };
}

}  // namespace

std::shared_ptr<SessionCore> SessionCore::create(Options options) {
    ORVANE_CHECK(options.services.windowCatalog && options.services.appCatalog && options.services.physicalMouseFence &&
                 options.services.audioMuteGuard)
        << "a session needs every shared service but the optional two";
    ORVANE_CHECK(options.makers.hasEveryEngine()) << "a session needs a maker for every engine";
    auto makers = options.makers;
    auto core = std::make_shared<SessionCore>(Passkey{}, options);
    // Its jobs may outlive the core (a closed session's disposal), so its
    // log reaches the core weakly.
    core->streamExecutor =
        std::make_shared<SerialAsyncExecutor>(options.runtime, "com.vardel.orvane.session.stream",
                                              [weak = std::weak_ptr<SessionCore>(core)](const std::string& line) {
                                                  if (auto self = weak.lock()) self->log(line);
                                              });
    core->engines.inputInjector = makers.inputInjector();
    core->engines.clipboardSync = makers.clipboardSync();
    core->engines.semanticBridge = makers.semanticBridge();
    core->engines.fileService = makers.fileService();
    ORVANE_CHECK(core->engines.inputInjector && core->engines.clipboardSync && core->engines.semanticBridge &&
                 core->engines.fileService)
        << "a session's input, clipboard, bridge and file engines must be made";
    core->requests.installClipboardHandlers();
    if (core->singleUDP()) core->control.installSingleUDPCallbacks();
    core->engines.stream = makers.streamController(core->streamSession().lock());
    ORVANE_CHECK(core->engines.stream) << "a session's stream controller must be made";
    core->engines.workspace =
        makers.workspaceController(core->workspaceSession().lock(), core->engines.stream->workspacePort());
    ORVANE_CHECK(core->engines.workspace) << "a session's workspace controller must be made";
    core->engines.stream->wirePipelineCallbacks(core->engines.workspace);
    return core;
}

SessionCore::SessionCore(Passkey, Options& options)
    : runtime_(options.runtime),
      identity_{.sessionID = randomUUIDString(),
                .hostName = options.context.hostName,
                .pairingSecret = options.context.secretKeyBase64,
                .mediaPort = options.context.mediaPort},
      transport_(std::move(options.transport)),
      queues_(makeQueues(options.runtime)),
      backgroundExecutor_(std::move(options.backgroundExecutor)),
      services(std::move(options.services)),
      controlMessageHandler_(std::move(options.makers.controlMessageHandler)),
      streamPort(*this),
      workspacePort(*this),
      control(*this, *this, transport_,
              {.dispatch = [this](const ControlMessage& message) { handleControlMessage(message); },
               .acceptFresh = [this](const PacketHeader& header) { return ingress.acceptFresh(header); },
               .adoptNegotiatedConfig =
                   [this](const StreamConfig& config) { engines.stream->adoptNegotiatedConfig(config); },
               .followSharedTraces = [this] { engines.stream->followDisplayManagerTrace(); },
               .handleVerifiedHello =
                   [this](const ControlMessage::Hello& message) { hello.handleVerifiedHello(message); }}),
      usb({.lifecycle = *this, .queues = *this, .transport = *this, .engines = engines, .services = services},
          {.startControl = [this] { control.start(); },
           .dispatch = [this](const ControlMessage& message) { handleControlMessage(message); },
           .acceptFresh = [this](const PacketHeader& header) { return ingress.acceptFresh(header); }}),
      closer({.lifecycle = *this, .queues = *this, .transport = *this, .engines = engines, .services = services},
             {.endHandshakeDeadline = [this] { control.endHandshakeDeadline(); }}),
      snapshots({.lifecycle = *this, .control = control, .queues = *this, .engines = engines}),
      hello({.lifecycle = *this, .control = control, .queues = *this, .transport = *this, .services = services},
            {.commitAuthentication =
                 [this](HelloCommit commit) { return control.commitAuthentication(std::move(commit)); },
             .activate = [this](ActivationRequest request) { activation.start(std::move(request)); }}),
      activation({.lifecycle = *this, .control = control, .queues = *this, .engines = engines, .services = services},
                 {.publishSnapshot = [this] { snapshots.publishSnapshot(); }}, requests),
      dispatcher({.lifecycle = *this, .control = control, .queues = *this, .engines = engines, .services = services},
                 {.handleHello = [this](const ControlMessage::Hello& message) { hello.handleHello(message); },
                  .noteControlRoundTrip =
                      [this](double rttMs) {
                          const auto* udp = singleUDP();
                          if (udp && udp->rudp) udp->rudp->updateRTT(rttMs);
                      }},
                 requests),
      requests({.lifecycle = *this, .control = control, .queues = *this, .engines = engines, .services = services}),
      ingress({.lifecycle = *this, .transport = *this, .engines = engines},
              {.handleSingleUDPControl =
                   [this](ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) {
                       return control.handleIncomingSingleUDPControl(datagram, onAuthenticatedMigration);
                   },
               .updateReplyPath = [this](const std::shared_ptr<UdpFlow>& from) { replyPath.updateUDPReplyPath(from); },
               .deliverInput = [this](const InputEvent& event) { usb.deliverInputEvent(event); }}),
      replyPath({.lifecycle = *this, .queues = *this, .transport = *this, .engines = engines, .services = services},
                {.handleIncomingUDP = [this](ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
                    (void)ingress.handleIncomingUDP(datagram, from);
                }}) {
    if (options.admittedHello) control.admitVerifiedHello(std::move(*options.admittedHello));
    state_.clientRemoteIP = std::move(options.clientRemoteIP);
    state_.activePath = options.activePath;
    state_.lastClientActivityTime = runtime_.clock().monotonicNow();
    publishLifecycleLocked();
}

void SessionCore::publishLifecycleLocked() {
    const SessionState& s = state_;
    lifecycle->publish(s.lifecycle());
    const bool sameCrypto = s.sessionCrypto
                                ? publishedCrypto_ && publishedCrypto_->sessionKey() == s.sessionCrypto->sessionKey()
                                : !publishedCrypto_;
    if (!sameCrypto)
        publishedCrypto_ = s.sessionCrypto ? std::make_shared<const PairingCrypto>(*s.sessionCrypto) : nullptr;
    mediaLink->publish(MediaLinkSessionFacts{
        .isClosed = s.isClosed,
        .crypto = publishedCrypto_,
        .activePath = s.activePath,
        .udpTarget = s.udpConnection ? s.udpConnection : s.fallbackUDPConnection,
    });
}

StreamSenderPorts SessionCore::senderPorts() {
    const std::weak_ptr<SessionCore> weak = weak_from_this();
    const auto* usb = usbTransport();
    const auto* single = singleUDP();
    return {
        .runtime = runtime_,
        .videoSendQueue = queues_.videoSend,
        .mediaQueue = queues_.media,
        .link = mediaLink,
        .usbChannel = usb ? usb->channel : nullptr,
        .rawSend = single ? single->rawSend : MacLanVideoPacer::RawSend{},
        .log =
            [weak](const std::string& line) {
                if (auto core = weak.lock()) core->log(line);
            },
        .close =
            [weak](const char* reason) {
                if (auto core = weak.lock()) {
                    core->close(reason, VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
                }
            },
        .session = weak,
    };
}

bool SessionCore::isLive() const { return lifecycle->isLive(); }

void SessionCore::noteClientActivity() {
    const MonotonicTime now = runtime_.clock().monotonicNow();
    withState([now](SessionState& state) { state.lastClientActivityTime = now; });
}

void SessionCore::enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) {
    streamExecutor->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(*core->engines.stream, context);
    });
}

// A workspace job runs on the stream executor too, in order with the stream's.
void SessionCore::enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) {
    streamExecutor->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(*core->engines.workspace, context);
    });
}

void SessionCore::enqueueOnStreamExecutor(std::function<void(JobContext&)> job) {
    streamExecutor->enqueue(std::move(job));
}

void SessionCore::enqueueBackgroundJob(std::function<void(JobContext&)> job) {
    backgroundExecutor_->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
        if (auto core = weak.lock()) job(context);
    });
}

std::optional<Bytes> SessionCore::sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                            uint8_t epoch) {
    return control.sealReplyDatagram(channel, payload, timestampUs, epoch);
}

void SessionCore::sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) {
    control.sendSingleUDPReply(channel, payload, timestampUs, epoch);
}

void SessionCore::sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) {
    auto target = withState([&](const SessionState& state) {
        if (state.udpConnection) return state.udpConnection;
        if (state.fallbackUDPConnection) return state.fallbackUDPConnection;
        return from;
    });
    replyPath.sendReplyDatagram(std::move(datagram), std::move(target));
}

std::optional<Bytes> SessionCore::encodeTCPControlFrame(const ControlMessage& message) {
    return control.encodeTCPControlFrame(message);
}

void SessionCore::sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) {
    control.sendTCPFrame(std::move(frame), std::move(completion));
}

HostSessionFlags SessionCore::flags() const {
    const auto lifecycle = withState([](const SessionState& state) { return state.lifecycle(); });
    return {.isAuthenticated = lifecycle.isAuthenticated,
            .isStreaming = engines.stream && engines.stream->isStreaming(),
            .isClosed = lifecycle.isClosed,
            .isDisplaced = lifecycle.isDisplaced};
}

void SessionCore::logRefusal(std::string_view reason) const {
    if (!services.refusedPeerLog) return;
    const auto peer = withState([](const SessionState& state) { return state.clientRemoteIP; });
    services.refusedPeerLog->refused(peer.value_or("an unknown address"), reason);
}

void SessionCore::setCallbacks(HostSessionCallbacks callbacks) {
    ownerHooks_.store(std::make_shared<const HostSessionCallbacks>(callbacks));
    withState([&](SessionState& state) { state.callbacks = std::move(callbacks); });
}

void SessionCore::log(const std::string& line) const {
    const auto hooks = ownerHooks();
    if (hooks && hooks->onLog) hooks->onLog(line);
}

void SessionCore::handleControlMessage(const ControlMessage& message) {
    ORVANE_DCHECK(queues_.control->isCurrent());
    if (controlMessageHandler_) return controlMessageHandler_(*this, message);
    dispatcher.handleControlMessage(message);
}

}  // namespace orvane
