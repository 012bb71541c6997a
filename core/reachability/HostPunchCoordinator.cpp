#include "core/reachability/HostPunchCoordinator.h"

#include <charconv>

#include "core/common/Check.h"
#include "core/common/TextUtilities.h"
#include "core/crypto/SecureRandom.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

namespace {

bool isDottedIPv4(const std::string& ip) { return IPv4PunchUDPSocket::makeSockAddr(ip, 1).has_value(); }

// The first 12 characters of a random UUID's canonical upper-case text.
std::string makeInstanceID() {
    const Bytes random = secureRandom(6);
    std::string text;
    for (size_t i = 0; i < random.size(); ++i) {
        if (i == 4) text += '-';
        static constexpr char digits[] = "0123456789ABCDEF";
        text += digits[random[i] >> 4];
        text += digits[random[i] & 0x0F];
    }
    return text.substr(0, 12);  // 8 digits, "-", 3 digits
}

std::optional<HostPunchCoordinator::RelayAddress> parseLiteralHostPort(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = text.substr(0, colon);
    unsigned port = 0;
    const auto* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data() + colon + 1, end, port);
    if (error != std::errc() || rest != end || port == 0 || port > 65535 || !isDottedIPv4(host)) return std::nullopt;
    return HostPunchCoordinator::RelayAddress{host, static_cast<uint16_t>(port)};
}

}  // namespace

std::shared_ptr<HostPunchCoordinator> HostPunchCoordinator::make(Runtime& runtime, std::string hostID,
                                                                 std::function<std::string()> secretKeyProvider,
                                                                 uint16_t bindPort, Dependencies dependencies) {
    return std::shared_ptr<HostPunchCoordinator>(new HostPunchCoordinator(
        runtime, std::move(hostID), std::move(secretKeyProvider), bindPort, std::move(dependencies)));
}

HostPunchCoordinator::HostPunchCoordinator(Runtime& runtime, std::string hostID,
                                           std::function<std::string()> secretKeyProvider, uint16_t bindPort,
                                           Dependencies dependencies)
    : runtime_(runtime),
      hostID_(std::move(hostID)),
      secretKeyProvider_(std::move(secretKeyProvider)),
      bindPort_(bindPort),
      instanceID_(makeInstanceID()),
      dependencies_(std::move(dependencies)),
      queue_(runtime.makeQueue("com.orvane.punch.coordinator", QualityOfService::userInitiated)) {
    ORVANE_CHECK(dependencies_.socket && dependencies_.rendezvous && dependencies_.inspector);
    signalBaseURL_ = dependencies_.settings.signalBaseURL;
    relayHostPort_ = dependencies_.settings.relayEndpoint;
    currentNAT_ = {
        .natType = "probing",
        .updatedAt = std::chrono::system_clock::time_point(std::chrono::microseconds(runtime.clock().wallUs()))};
}

HostPunchCoordinator::~HostPunchCoordinator() { stop(); }

HostPunchCoordinatorFactory HostPunchCoordinator::factory(
    Runtime& runtime, std::function<std::shared_ptr<PunchSocketInterface>()> makeSocket, Dependencies dependencies) {
    return [&runtime, makeSocket = std::move(makeSocket),
            dependencies = std::move(dependencies)](HostPunchCoordinatorConfig config) {
        Dependencies own = dependencies;
        own.socket = makeSocket();
        return std::static_pointer_cast<HostPunchCoordinatorInterface>(make(
            runtime, std::move(config.hostID), std::move(config.secretKeyProvider), config.bindPort, std::move(own)));
    };
}

void HostPunchCoordinator::log(const std::string& line) const {
    if (onLog_) onLog_(line);
}

void HostPunchCoordinator::start() {
    stop();
    (void)resolveRelayEndpoint();
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    dependencies_.socket->setOnOrvaneDatagramWithRelayToken(
        [weak](Bytes data, const std::string& ip, uint16_t port, bool fromRelay, std::optional<Bytes> token) {
            if (auto self = weak.lock())
                self->handleIncomingDatagram(std::move(data), ip, port, fromRelay, std::move(token));
        });
    const auto& address = dependencies_.bindAddress;
    std::optional<std::string> interface;
    if (address.empty()) {
        interface = dependencies_.primaryInterfaceName ? dependencies_.primaryInterfaceName()
                                                       : IPv4PunchUDPSocket::primaryPhysicalIPv4InterfaceName();
    }
    const auto bound = dependencies_.socket->bind({.port = bindPort_,
                                                   .sendBufferSize = sendBufferSize,
                                                   .receiveBufferSize = receiveBufferSize,
                                                   .serviceClass = 0,
                                                   .boundInterfaceName = interface,
                                                   .address = address});
    if (!bound) {
        log("[Punch] 绑定端口失败: " + bound.error().description);
        return;
    }
    std::string line = "[Punch] 纯 IPv4 单 UDP 打洞端口 " + (address.empty() ? std::string("0.0.0.0") : address) + ":" +
                       std::to_string(dependencies_.socket->boundPort());
    line += interface ? " 已启动 (IP_BOUND_IF=" + *interface + " 绕过 TUN)" : " 已启动";
    log(line);
    const uint64_t generation = ++loopGeneration_;
    queue_->async([weak, generation] {
        if (auto self = weak.lock()) self->natRound(generation, 0);
    });
    queue_->async([weak, generation] {
        if (auto self = weak.lock()) self->listenStep(generation);
    });
}

void HostPunchCoordinator::stop() {
    ++loopGeneration_;
    std::shared_ptr<SignalStream> stream;
    {
        std::lock_guard guard(lock_);
        stream = std::move(signalStream_);
    }
    if (stream) stream->cancel();
    dependencies_.socket->close();
}

uint16_t HostPunchCoordinator::boundPort() const { return dependencies_.socket->boundPort(); }

void HostPunchCoordinator::configure(const std::optional<std::string>& signalServerURL,
                                     const std::optional<std::string>& relayEndpoint) {
    {
        std::lock_guard guard(lock_);
        signalBaseURL_ =
            signalServerURL && !signalServerURL->empty() ? *signalServerURL : dependencies_.settings.signalBaseURL;
        const bool hasRelay = relayEndpoint && !trimmedWhitespaceAndNewlines(*relayEndpoint).empty();
        relayHostPort_ = hasRelay ? relayEndpoint : dependencies_.settings.relayEndpoint;
        cachedRelayEndpoint_.reset();
    }
    (void)resolveRelayEndpoint();
}

NATMappingSnapshot HostPunchCoordinator::natSnapshot() const {
    std::lock_guard guard(lock_);
    return currentNAT_;
}

std::optional<HostPunchCoordinator::RelayAddress> HostPunchCoordinator::resolveRelayEndpoint() {
    std::string text;
    {
        std::lock_guard guard(lock_);
        if (cachedRelayEndpoint_) return cachedRelayEndpoint_;
        if (!relayHostPort_) return std::nullopt;
        text = *relayHostPort_;
    }
    if (auto literal = parseLiteralHostPort(text)) {
        std::lock_guard guard(lock_);
        if (relayHostPort_ == text) cachedRelayEndpoint_ = literal;
        return literal;
    }
    // A host name: looked up on a queue that may block; the callers' own
    // fallback serves until the answer is cached.
    std::shared_ptr<BlockingQueue> resolver;
    {
        std::lock_guard guard(lock_);
        if (relayResolving_) return std::nullopt;
        relayResolving_ = true;
        if (!resolverQueue_)
            resolverQueue_ = runtime_.makeBlockingQueue("com.orvane.punch.resolve", QualityOfService::utility);
        resolver = resolverQueue_;
    }
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    resolver->async([weak, text, &clock = runtime_.clock()] {
        const auto resolved = IPv4PunchUDPSocket::parseHostPort(text, clock);
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->lock_);
        self->relayResolving_ = false;
        if (resolved && self->relayHostPort_ == text)
            self->cachedRelayEndpoint_ = RelayAddress{resolved->ip, resolved->port};
    });
    return std::nullopt;
}

bool HostPunchCoordinator::sendRaw(ByteView data, const std::string& toIP, uint16_t port,
                                   const std::optional<Bytes>& viaRelayToken) {
    if (viaRelayToken) return sendThroughRelay(data, {toIP, port}, *viaRelayToken);
    if (port == 0 || !isDottedIPv4(toIP)) return false;
    return dependencies_.socket->sendRaw(data, toIP, port);
}

bool HostPunchCoordinator::sendThroughRelay(ByteView datagram, RelayAddress fallback, ByteView token) {
    if (auto relay = resolveRelayEndpoint()) fallback = std::move(*relay);
    if (fallback.port == 0 || !isDottedIPv4(fallback.ip)) return false;
    return dependencies_.socket->sendViaRelay(datagram, fallback.ip, fallback.port, token);
}

// --- Signalling

void HostPunchCoordinator::listenStep(uint64_t generation) {
    if (!isCurrent(generation)) return;
    const std::string secret = secretKeyProvider_();
    std::string base;
    {
        std::lock_guard guard(lock_);
        base = signalBaseURL_;
    }
    auto& rendezvous = *dependencies_.rendezvous;
    if (rendezvous.normalizedBaseURL(base).empty()) {
        if (!signalOffLogged_) log("[Signal] no signalling server configured; punch requests are not received");
        signalOffLogged_ = true;
        return;
    }
    rendezvous.prewarm(base);
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    const auto url = rendezvous.subscriptionURL(hostID_, secret, base, 0);
    if (!url) {
        queue_->asyncAfter(reconnectPause, [weak, generation] {
            if (auto self = weak.lock()) self->listenStep(generation);
        });
        return;
    }
    SignalStream::Handlers handlers{
        .onReady = nullptr,
        .onEnvelope =
            [weak](SignalEnvelope envelope) {
                if (auto self = weak.lock()) self->handleSignalEnvelope(envelope);
            },
        // A new pairing secret must not wait for a reconnection that
        // keepalives may hold off for ever: the old topic is left at once.
        .isStillCurrent =
            [weak, secret] {
                auto self = weak.lock();
                return self && self->secretKeyProvider_() == secret;
            },
        .completion =
            [weak, generation](std::expected<void, SignalError> result) {
                auto self = weak.lock();
                if (!self || !self->isCurrent(generation)) return;
                if (!result) self->log("[Signal] 断线重连中: " + result.error().description);
                self->queue_->asyncAfter(reconnectPause, [weak, generation] {
                    if (auto again = weak.lock()) again->listenStep(generation);
                });
            },
    };
    auto stream = rendezvous.openStream(*url, secret, queue_, std::move(handlers));
    std::lock_guard guard(lock_);
    if (isCurrent(generation)) {
        signalStream_ = std::move(stream);
    } else {
        stream->cancel();
    }
}

void HostPunchCoordinator::handleSignalEnvelope(const SignalEnvelope& envelope) {
    if (envelope.senderID == instanceID_) return;
    if (envelope.type != SignalEnvelope::punchRequestType) return;
    if (envelope.sessionNonce.empty()) return;
    {
        std::lock_guard guard(lock_);
        if (!seenNonces_.insert(envelope.sessionNonce)) return;
    }
    startAnswer(envelope);
}

// --- Inbound datagrams

bool HostPunchCoordinator::isNoncePunched(const Bytes& nonce) const {
    std::lock_guard guard(lock_);
    return punchedNonces_.contains(nonce);
}

void HostPunchCoordinator::markNoncePunched(const Bytes& nonce) {
    if (punchedNonces_.size() > punchedNoncesLimit) punchedNonces_.clear();
    punchedNonces_.insert(nonce);
}

Bytes HostPunchCoordinator::probeDatagram(PacketChannel channel, ByteView nonce, uint8_t flags) const {
    const auto& clock = runtime_.clock();
    const auto packet = PunchPacketWire::build(secretKeyProvider_(), nonce, PunchPacketWire::hostRole, flags,
                                               static_cast<uint64_t>(clock.wallUs()));
    if (!packet) return {};
    const auto uptimeUs = static_cast<uint32_t>(clock.monotonicNs() / 1000);
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + packet->size());
    PacketHeader::make(channel, {}, 0, static_cast<uint16_t>(packet->size()), 0, uptimeUs).write(datagram);
    datagram.insert(datagram.end(), packet->begin(), packet->end());
    return datagram;
}

void HostPunchCoordinator::handleIncomingDatagram(Bytes data, const std::string& ip, uint16_t port, bool fromRelay,
                                                  std::optional<Bytes> relayToken) {
    const auto header = PacketHeader::deserialize(data);
    if (!header) return;
    if (header->channel != PacketChannel::probe && header->channel != PacketChannel::probeAck) {
        if (onOrvaneDatagram_)
            onOrvaneDatagram_(PunchDatagram{std::move(data), ip, port, fromRelay, std::move(relayToken)});
        return;
    }
    const auto payload = PunchPacketWire::probePayload(data);
    if (!payload) return;
    const auto fields = PunchPacketWire::verify(*payload, secretKeyProvider_(), probeMaxAge, runtime_.clock());
    if (!fields || fields->role != PunchPacketWire::clientRole) return;
    {
        std::lock_guard guard(lock_);
        markNoncePunched(fields->sessionNonce);
    }
    if (header->channel == PacketChannel::probe) {
        const bool relayed = fromRelay && relayToken.has_value();
        for (int i = 0; i < acknowledgementsPerProbe; ++i) {
            const Bytes acknowledgement = probeDatagram(PacketChannel::probeAck, fields->sessionNonce, fields->flags);
            if (acknowledgement.empty()) continue;
            if (relayed) {
                sendThroughRelay(acknowledgement, {ip, port}, *relayToken);
            } else if (port != 0 && isDottedIPv4(ip)) {
                dependencies_.socket->sendRaw(acknowledgement, ip, port);
            }
        }
    }
    if (onPeerPunched_) onPeerPunched_(ip, port, fromRelay);
}

}  // namespace orvane
