#include "core/reachability/ClientPunchDial.h"

#include <fmt/format.h>

#include "core/common/Base64.h"
#include "core/common/Check.h"
#include "core/reachability/ClientPunchProbe.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/security/PairingCrypto.h"

namespace orvane {

namespace {

// The first 12 characters of a random UUID in upper-case text: 8 hex digits,
// a hyphen and 3 more.
std::string makeSenderID() {
    const Bytes random = PairingCrypto::randomNonce(6);
    const std::string text = fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}", random[0], random[1], random[2],
                                         random[3], random[4], random[5]);
    return text.substr(0, 12);
}

bool isSymmetric(const std::string& natType) { return natType == "symmetric"; }

// True when the host part of "host:port" is not a dotted IPv4 literal, so
// that reading it means a name lookup.
bool needsLookup(const std::string& text) {
    const size_t colon = text.rfind(':');
    return colon == std::string::npos || !IPv4PunchUDPSocket::makeSockAddr(text.substr(0, colon), 1);
}

}  // namespace

ClientPunchDial::ClientPunchDial(Dependencies dependencies, Request request, std::shared_ptr<SerialQueue> callerQueue,
                                 Completion completion)
    : dependencies_(std::move(dependencies)),
      request_(std::move(request)),
      runtime_(*dependencies_.runtime),
      callerQueue_(std::move(callerQueue)),
      queue_(runtime_.makeQueue("com.orvane.punch.dial", QualityOfService::userInitiated)),
      completion_(std::move(completion)) {}

ClientPunchDial::~ClientPunchDial() {
    // The burst's thread is joined here at the latest.
    if (burst_) burst_->cancel();
}

template <class Step>
void ClientPunchDial::onQueue(Step step) {
    queue_->async([self = shared_from_this(), step = std::move(step)]() mutable {
        if (!self->finished_) step();
    });
}

void ClientPunchDial::start() {
    onQueue([this] { begin(); });
}

void ClientPunchDial::cancel() {
    queue_->async([self = shared_from_this()] {
        if (!self->finished_) self->fail(PunchDialError::cancelled());
    });
}

void ClientPunchDial::report() {
    if (request_.onDiagnostics) request_.onDiagnostics(diagnostics_);
}

bool ClientPunchDial::finishIfHit() {
    if (auto hit = hitBox_->value()) {
        finishWithHit(*hit);
        return true;
    }
    return false;
}

// --- Steps

void ClientPunchDial::begin() {
    const Clock& clock = runtime_.clock();
    startWall_ = std::chrono::system_clock::time_point(std::chrono::microseconds(clock.wallUs()));
    if (request_.cachedPeer && request_.cachedPeer->isFresh(startWall_)) freshPeer_ = request_.cachedPeer;
    diagnostics_.stage = freshPeer_ ? "1/4 正在并发直连探测与 NAT 预热…" : "1/4 正在并发探测 IPv4 NAT 与建立信令…";
    report();

    socket_ = dependencies_.sockets.make();
    if (auto bound = socket_->bind({.port = 0,
                                    .sendBufferSize = ClientPunchDialer::sendBufferSize,
                                    .receiveBufferSize = ClientPunchDialer::receiveBufferSize,
                                    .serviceClass = ClientPunchDialer::serviceClass,
                                    .boundInterfaceName = std::nullopt});
        !bound) {
        complete(std::unexpected(PunchDialError::socket(bound.error())));
        return;
    }
    nonce_ = PairingCrypto::randomNonce(16);
    nonceText_ = base64Encode(nonce_);
    senderID_ = makeSenderID();
    const std::string& secret = request_.record.secretKeyBase64;
    auto probe = ClientPunchProbe::build(PacketChannel::probe, secret, nonce_, static_cast<uint64_t>(clock.wallUs()));
    auto probeAck =
        ClientPunchProbe::build(PacketChannel::probeAck, secret, nonce_, static_cast<uint64_t>(clock.wallUs()));
    if (!probe || !probeAck) {
        socket_->close();
        complete(
            std::unexpected(PunchDialError::punch(PunchDialError::packetUnbuildable, "Failed to build punch packet")));
        return;
    }
    probe_ = std::move(*probe);
    probeAck_ = std::move(*probeAck);

    socket_->setOnOrvaneDatagramWithRelayToken([weak = weak_from_this()](Bytes data, const std::string& ip,
                                                                         uint16_t port, bool fromRelay,
                                                                         std::optional<Bytes>) {
        if (auto self = weak.lock()) self->handleDatagram(std::move(data), ip, port, fromRelay);
    });
    if (freshPeer_) {
        prober_ = CachedPeerProber::start(queue_, hitBox_, socket_, probe_, {freshPeer_->ip, freshPeer_->port});
    }
    signal();
    socket_->probeSTUN(dependencies_.settings.stunServers, ClientPunchDialer::stunTimeout,
                       [self = shared_from_this()](NATMappingSnapshot nat) {
                           self->onQueue([raw = self.get(), nat = std::move(nat)] { raw->onSTUN(nat); });
                       });
}

void ClientPunchDial::signal() {
    const HostEndpointRecord& record = request_.record;
    SignalStream::Handlers handlers{
        .onReady = [ready = readyBox_] { ready->set(true); },
        .onEnvelope =
            [offers = offerBox_, nonceText = nonceText_, senderID = senderID_](SignalEnvelope envelope) {
                if (envelope.type == SignalEnvelope::punchOfferType && envelope.sessionNonce == nonceText &&
                    envelope.senderID != senderID) {
                    offers->set(std::move(envelope));
                }
            },
        .isStillCurrent =
            [weak = weak_from_this()] {
                auto self = weak.lock();
                return self && !self->finished_;
            },
        .completion = [](std::expected<void, SignalError>) {},
    };
    signalStream_ = dependencies_.rendezvous->subscribe(
        record.hostID, record.secretKeyBase64,
        request_.signalServerURL ? request_.signalServerURL : record.signalServerURL,
        ClientPunchDialer::subscriptionLookBackSeconds, queue_, std::move(handlers));
}

void ClientPunchDial::onSTUN(NATMappingSnapshot nat) {
    if (finishIfHit()) return;
    clientNAT_ = nat;
    diagnostics_.clientNAT = nat;
    if (!nat.publicIPv4 || nat.publicPort == 0) {
        const auto failSTUN = [this] {
            fail(PunchDialError::punch(PunchDialError::stunFailed, "当前网络无法访问 IPv4 STUN 服务器"),
                 "STUN 探测失败（无 IPv4 外网路径）", "当前网络无法访问 IPv4 STUN 服务器");
        };
        if (!freshPeer_) {
            failSTUN();
            return;
        }
        hitBox_->wait(ClientPunchDialer::hitWaitAfterFailedSTUN, queue_,
                      [self = shared_from_this(), failSTUN](std::optional<PunchHit> hit) {
                          if (self->finished_) return;
                          if (hit) {
                              self->finishWithHit(*hit);
                          } else {
                              failSTUN();
                          }
                      });
        return;
    }
    diagnostics_.stage = "2/4 本机 " + nat.displaySummary() + "，正在加密信令呼叫宿主机…";
    report();
    if (readyBox_->hasValue() || hitBox_->hasValue()) {
        publishRequest();
        return;
    }
    readyBox_->wait(ClientPunchDialer::readyWait, queue_, [self = shared_from_this()](std::optional<bool>) {
        if (!self->finished_) self->publishRequest();
    });
}

void ClientPunchDial::publishRequest() {
    if (finishIfHit()) return;
    const HostAddressesSnapshot addresses = dependencies_.inspector->currentAllHostAddresses();
    requestEnvelope_ = SignalEnvelope{
        .type = std::string(SignalEnvelope::punchRequestType),
        .sessionNonce = nonceText_,
        .senderID = senderID_,
        .natType = clientNAT_.natType,
        .publicIPv4 = clientNAT_.publicIPv4,
        .publicPort = clientNAT_.publicPort,
        .portStride = clientNAT_.portStride,
        .localIPv4s = addresses.lanIPv4s,
        .localPort = socket_->boundPort(),
        .relayEndpoint = std::nullopt,
        .timestampMs = runtime_.clock().wallMs(),
    };
    const HostEndpointRecord& record = request_.record;
    dependencies_.rendezvous->publish(requestEnvelope_, record.hostID, record.secretKeyBase64,
                                      request_.signalServerURL ? request_.signalServerURL : record.signalServerURL,
                                      queue_, [self = shared_from_this()](std::expected<void, SignalError> published) {
                                          if (self->finished_) return;
                                          if (!published) {
                                              self->fail(PunchDialError::signal(published.error()));
                                              return;
                                          }
                                          self->awaitOffer();
                                      });
}

void ClientPunchDial::awaitOffer() {
    if (finishIfHit()) return;
    const HostEndpointRecord& record = request_.record;
    republisher_ = RequestRepublisher::start(
        queue_, hitBox_, offerBox_,
        {.rendezvous = dependencies_.rendezvous,
         .request = requestEnvelope_,
         .hostID = record.hostID,
         .secretKeyBase64 = record.secretKeyBase64,
         .baseURL = request_.signalServerURL ? request_.signalServerURL : record.signalServerURL});
    if (isSymmetric(clientNAT_.natType) && freshPeer_ && !isSymmetric(freshPeer_->hostNatType)) {
        startBurst({freshPeer_->ip, freshPeer_->port});
    }
    // The hit and the offer race with one time limit; the first that comes
    // decides, and when neither comes the dial looks at the hit box once more.
    struct Race {
        bool decided = false;
        int nones = 0;
    };
    auto race = std::make_shared<Race>();
    const auto wait = ClientPunchDialer::offerWait(request_.timeout);
    const auto none = [this, race] {
        if (race->decided || ++race->nones < 2) return;
        race->decided = true;
        if (finishIfHit()) return;
        fail(PunchDialError::punch(PunchDialError::noOffer,
                                   "未收到宿主机加密信令应答（请确认宿主机已启动且配对密钥一致）"),
             "信令超时：宿主机未响应", "未收到宿主机加密信令应答（请确认宿主机已启动且配对密钥一致）");
    };
    hitBox_->wait(wait, queue_, [self = shared_from_this(), race, none](std::optional<PunchHit> hit) {
        if (self->finished_ || race->decided) return;
        if (!hit) return none();
        race->decided = true;
        self->finishWithHit(*hit);
    });
    offerBox_->wait(wait, queue_, [self = shared_from_this(), race, none](std::optional<SignalEnvelope> offer) {
        if (self->finished_ || race->decided) return;
        if (!offer) return none();
        race->decided = true;
        self->onOffer(*offer);
    });
}

void ClientPunchDial::onOffer(const SignalEnvelope& offer) {
    if (republisher_) republisher_->cancel();
    if (prober_) prober_->cancel();
    const NATMappingSnapshot hostNAT{.natType = offer.natType,
                                     .publicIPv4 = offer.publicIPv4,
                                     .publicPort = offer.publicPort,
                                     .portStride = static_cast<int>(offer.portStride),
                                     .updatedAt = runtime_.clock().now()};
    diagnostics_.hostNAT = hostNAT;
    diagnostics_.stage = "3/4 宿主机 " + hostNAT.displaySummary() + "，正在并发 IPv4 UDP 打洞…";
    report();

    const auto text =
        ClientPunchDialer::relayEndpointText(request_.relayEndpoint, offer.relayEndpoint, request_.record.relayEndpoint,
                                             dependencies_.settings.relayEndpoint);
    const auto parsed = [clock = &runtime_.clock()](const std::optional<std::string>& text) {
        std::optional<PunchTarget> relay;
        if (auto hostPort = IPv4PunchUDPSocket::parseHostPort(text, *clock))
            relay = PunchTarget{hostPort->ip, hostPort->port};
        return relay;
    };
    if (!text || !needsLookup(*text)) {
        startPunching(offer, parsed(text));
        return;
    }
    // A relay named by host: looked up where waiting is allowed.
    if (!resolverQueue_)
        resolverQueue_ = runtime_.makeBlockingQueue("com.orvane.punch.resolve", QualityOfService::userInitiated);
    resolverQueue_->async([self = shared_from_this(), offer, text, parsed] {
        auto relay = parsed(text);
        self->onQueue([raw = self.get(), offer, relay] { raw->startPunching(offer, relay); });
    });
}

void ClientPunchDial::startPunching(const SignalEnvelope& offer, std::optional<PunchTarget> relay) {
    if (finishIfHit()) return;
    auto targets = ClientPunchDialer::targetsFromOffer(offer, clientNAT_);
    sender_ =
        PunchSender::start(queue_, hitBox_, socket_, probe_,
                           {.relayStartRound = ClientPunchDialer::relayStartRound(clientNAT_.natType, offer.natType),
                            .relay = std::move(relay),
                            .nonce = nonce_,
                            .direct = std::move(targets.direct),
                            .lan = std::move(targets.lan)});
    startExtraWorkers(offer, targets.usedPorts);

    const auto elapsed = std::chrono::microseconds(runtime_.clock().wallUs()) - startWall_.time_since_epoch();
    const auto wait = ClientPunchDialer::punchWait(request_.timeout, elapsed);
    const std::string lastError =
        "未穿透双端 NAT（本机 " + clientNAT_.natType + " ↔ 宿主机 " + offer.natType + "），未配置加密中继服务器";
    hitBox_->wait(wait, queue_, [self = shared_from_this(), lastError](std::optional<PunchHit> hit) {
        if (self->finished_) return;
        if (hit) {
            self->finishWithHit(*hit);
            return;
        }
        self->fail(PunchDialError::punch(PunchDialError::punchTimedOut, lastError),
                   "IPv4 打洞超时（双端对称 NAT 需配置中继）", lastError);
    });
}

void ClientPunchDial::startExtraWorkers(const SignalEnvelope& offer, const std::set<uint16_t>& usedPorts) {
    const bool clientSymmetric = isSymmetric(clientNAT_.natType);
    const bool hostSymmetric = isSymmetric(offer.natType);
    if (hostSymmetric && !clientSymmetric && offer.publicIPv4 && !offer.publicIPv4->empty()) {
        sweep_ = PortSweep::start(queue_, hitBox_, socket_, probe_, *offer.publicIPv4, usedPorts);
    } else if (clientSymmetric && !hostSymmetric && offer.publicIPv4 && offer.publicPort != 0) {
        const PunchTarget target{*offer.publicIPv4, offer.publicPort};
        if (!burst_ || burst_->target() != target) startBurst(target);
        return;
    }
    burst_.reset();
}

void ClientPunchDial::startBurst(PunchTarget target) {
    burst_.reset();
    auto sockets = dependencies_.makeBurstSockets ? dependencies_.makeBurstSockets()
                                                  : std::make_unique<BsdBurstSockets>(dependencies_.sockets.adopt);
    burst_ = ClientPunchBurst::start(runtime_, dependencies_.burst, std::move(sockets),
                                     {.hitBox = hitBox_,
                                      .target = std::move(target),
                                      .diagnostics = diagnostics_,
                                      .onDiagnostics = request_.onDiagnostics,
                                      .probe = probe_,
                                      .probeAck = probeAck_,
                                      .secretKeyBase64 = request_.record.secretKeyBase64,
                                      .nonce = nonce_});
}

// --- Hit detection (the socket's receive queue)

void ClientPunchDial::handleDatagram(Bytes data, const std::string& ip, uint16_t port, bool fromRelay) {
    auto socket = socket_;
    if (ended_ || !socket ||
        !ClientPunchProbe::isHostAnswer(data, request_.record.secretKeyBase64, nonce_, runtime_.clock())) {
        return;
    }
    for (int i = 0; i < ClientPunchDialer::acknowledgementsPerHit; ++i) {
        if (fromRelay) {
            (void)socket->sendViaRelay(probeAck_, ip, port, nonce_);
        } else {
            (void)socket->sendRaw(probeAck_, ip, port);
        }
    }
    hitBox_->set(PunchHit{socket, ip, port, fromRelay});
}

// --- Ends

void ClientPunchDial::finishWithHit(const PunchHit& hit) {
    if (hit.socket != socket_) socket_->close();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::microseconds(runtime_.clock().wallUs()) -
                                std::chrono::duration_cast<std::chrono::microseconds>(startWall_.time_since_epoch()))
                                .count();
    diagnostics_.punchedPeerAddress = hit.ip + ":" + std::to_string(hit.port);
    diagnostics_.punchElapsedMs = elapsed;
    diagnostics_.viaRelay = hit.viaRelay;
    if (!diagnostics_.hostNAT && freshPeer_) {
        diagnostics_.hostNAT = NATMappingSnapshot{.natType = freshPeer_->hostNatType,
                                                  .publicIPv4 = hit.ip,
                                                  .publicPort = hit.port,
                                                  .portStride = 0,
                                                  .updatedAt = runtime_.clock().now()};
    }
    diagnostics_.stage = hit.viaRelay ? fmt::format("4/4 加密中继连通 ({} ms)", elapsed)
                                      : fmt::format("4/4 IPv4 P2P 打洞成功 → {}:{} ({} ms)", hit.ip, hit.port, elapsed);
    report();

    PunchedConnectionResult result{.socket = hit.socket,
                                   .peerIP = hit.ip,
                                   .peerPort = hit.port,
                                   .viaRelay = hit.viaRelay,
                                   .diagnostics = diagnostics_};
    if (hit.viaRelay) {
        result.relayToken16 = nonce_;
        const auto& hostNAT = diagnostics_.hostNAT;
        if (hostNAT && hostNAT->publicIPv4) {
            result.hostDirectIP = hostNAT->publicIPv4;
        } else if (freshPeer_) {
            result.hostDirectIP = freshPeer_->ip;
        }
        result.hostDirectPort = hostNAT ? hostNAT->publicPort : freshPeer_ ? freshPeer_->port : 0;
    } else {
        result.hostDirectIP = hit.ip;
        result.hostDirectPort = hit.port;
    }
    complete(std::move(result));
}

void ClientPunchDial::fail(PunchDialError error, std::optional<std::string> stage,
                           std::optional<std::string> lastError) {
    if (socket_) socket_->close();
    if (stage) {
        diagnostics_.stage = *stage;
        diagnostics_.lastError = lastError;
        report();
    }
    complete(std::unexpected(std::move(error)));
}

void ClientPunchDial::stopTasks() {
    for (PunchSenderTask* task :
         std::initializer_list<PunchSenderTask*>{prober_.get(), republisher_.get(), sender_.get(), sweep_.get()}) {
        if (task) task->cancel();
    }
    if (signalStream_) signalStream_->cancel();
    burst_.reset();
    hitBox_->cancelWaits();
    offerBox_->cancelWaits();
    readyBox_->cancelWaits();
}

void ClientPunchDial::complete(ClientPunchDialer::Result result) {
    ORVANE_DCHECK(!finished_);
    finished_ = true;
    ended_ = true;
    stopTasks();
    callerQueue_->async(
        [completion = std::move(completion_), result = std::move(result)]() mutable { completion(std::move(result)); });
}

// --- The entry point

std::shared_ptr<PunchDialHandle> ClientPunchDialer::dial(Dependencies dependencies, Request request,
                                                         std::shared_ptr<SerialQueue> queue, Completion completion) {
    ORVANE_CHECK(dependencies.runtime && dependencies.sockets.make && dependencies.rendezvous && dependencies.inspector)
        << "a dial needs its runtime, sockets, rendezvous client and inspector";
    auto dial = std::make_shared<ClientPunchDial>(std::move(dependencies), std::move(request), std::move(queue),
                                                  std::move(completion));
    dial->start();
    return dial;
}

}  // namespace orvane
