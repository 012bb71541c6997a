#include "host/session/UdpReplyPath.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/control/NetworkPathKind.h"

namespace orvane {

namespace {

std::optional<NetworkInterface> interfaceNamed(const UdpPathView& path, const std::string& name) {
    const auto& available = path.availableInterfaces;
    auto found = std::find_if(available.begin(), available.end(),
                              [&](const NetworkInterface& interface) { return interface.name == name; });
    if (found == available.end()) return std::nullopt;
    return *found;
}

bool isPinnablePath(NetworkPathKind kind) {
    return kind == NetworkPathKind::ipv6Direct || kind == NetworkPathKind::ipv4Punch || kind == NetworkPathKind::manual;
}

}  // namespace

UdpReplyPath::UdpReplyPath(Parts parts, Links links) : parts_(parts), links_(std::move(links)) {}

void UdpReplyPath::incomingFlowDropped(const std::shared_ptr<UdpFlow>& flow) {
    if (!flow) return;
    parts_.lifecycle.lendState([&](SessionState& state) {
        if (state.udpIncomingConnection == flow) state.udpIncomingConnection = nullptr;
        if (state.udpConnection == flow) state.udpConnection = nullptr;
    });
}

void UdpReplyPath::updateUDPReplyPath(const std::shared_ptr<UdpFlow>& from) {
    if (!from) return;
    struct Seen {
        bool isNew = false;
        bool retryPin = false;
    };
    const Seen seen = parts_.lifecycle.withState([&](const SessionState& state) {
        return Seen{.isNew = state.udpIncomingConnection != from,
                    .retryPin = state.activePath == NetworkPathKind::ipv6Direct && !state.hasPinnedDirectIPv6UDP};
    });
    if (!seen.isNew && !seen.retryPin) return;
    auto pinned = makePinnedUDPConnection(from);
    if (!pinned && !seen.isNew) return;
    const auto reply = pinned ? pinned : from;

    struct Swap {
        std::shared_ptr<UdpFlow> replaced{};
        bool closed = false;
    };
    Swap swap = parts_.lifecycle.withState([&](SessionState& state) {
        // Close has already taken the connections out; nothing may come back.
        if (state.isClosed) return Swap{.closed = true};
        Swap taken{};
        if (state.udpConnection != state.udpIncomingConnection) taken.replaced = state.udpConnection;
        state.udpIncomingConnection = from;
        state.udpConnection = reply;
        state.hasPinnedDirectIPv6UDP = pinned != nullptr;
        return taken;
    });
    if (swap.closed) {
        if (pinned) cancelReplacedUDPConnection(pinned);
        return;
    }
    if (swap.replaced && swap.replaced != reply) cancelReplacedUDPConnection(std::move(swap.replaced));
    if (parts_.engines.stream->isStreaming()) {
        parts_.engines.stream->forceKeyframeOnNextFrame();
        parts_.engines.stream->forceCursorShapeResend();
    }
}

std::shared_ptr<UdpFlow> UdpReplyPath::makePinnedUDPConnection(const std::shared_ptr<UdpFlow>& from) {
    const NetEndpoint remote = from->remoteEndpoint();
    const NetworkPathKind kind = classifyRemoteHost(remote.address).path;
    if (!isPinnablePath(kind)) return nullptr;
    const auto* tcp = std::get_if<TcpTransport>(&parts_.transport.transport());
    const auto& inspector = parts_.services.udpPathInspector;
    if (!tcp || !tcp->physicalInterfaceResolver || !inspector) return nullptr;

    const UdpPathView fromPath = inspector->currentPath(remote);
    std::optional<UdpPathView> controlPath;
    const auto controlView = [&]() -> const UdpPathView& {
        if (!controlPath)
            controlPath = tcp->connection ? inspector->currentPath(tcp->connection->remoteEndpoint()) : UdpPathView{};
        return *controlPath;
    };
    std::string local;
    if (fromPath.localEndpoint) {
        local = fromPath.localEndpoint->address;
    } else if (controlView().localEndpoint) {
        local = controlView().localEndpoint->address;
    }
    local = local.substr(0, local.find('%'));
    const bool localIsIPv6 = local.find(':') != std::string::npos;

    std::optional<std::string> name;
    if (kind == NetworkPathKind::ipv6Direct) {
        if (localIsIPv6) name = inspector->interfaceNameForLocalIPv6(local);
    } else if (!local.starts_with("169.254.")) {
        name = inspector->primaryPhysicalIPv4InterfaceName();
    }
    if (!name) return nullptr;
    auto interface = tcp->physicalInterfaceResolver(*name);
    if (!interface) interface = interfaceNamed(fromPath, *name);
    if (!interface) interface = interfaceNamed(controlView(), *name);
    if (!interface) return nullptr;
    // The benchmarking range 198.18.0.0/15 is what some tunnels hand out as
    // a stand-in local address: pin the interface, bind no address.
    const bool bindLocal = !local.empty() && !localIsIPv6 && !local.starts_with("198.18.");
    const auto& available = fromPath.availableInterfaces;
    if (available.size() == 1 && available.front().name == *name) return nullptr;

    PinnedUdpOptions options{.remote = remote, .requiredInterface = *interface};
    if (bindLocal && parts_.lifecycle.identity().mediaPort != 0)
        options.localEndpoint = NetEndpoint{local, parts_.lifecycle.identity().mediaPort};
    auto made = inspector->makePinnedConnection(options);
    if (!made) return nullptr;
    std::shared_ptr<UdpFlow> pinned = std::move(*made);
    const auto weakSession = parts_.lifecycle.weakSession();
    const std::weak_ptr<UdpFlow> weakPinned = pinned;
    const std::weak_ptr<UdpFlow> weakFrom = from;
    pinned->setStateHandler([this, weakSession, weakPinned, weakFrom](const NetState& state) {
        auto session = weakSession.lock();
        auto connection = weakPinned.lock();
        if (session && connection) handlePinnedConnectionState(state, connection, weakFrom);
    });
    // Bound to the client's address and port, the connection is handed the
    // client's datagrams ahead of the listener; they are the same flow's.
    pinned->setReceiveHandler([weakSession, weakFrom, handle = links_.handleIncomingUDP](ByteView datagram) {
        auto session = weakSession.lock();
        auto incoming = weakFrom.lock();
        if (session && incoming) handle(datagram, incoming);
    });
    pinned->start(parts_.queues.queues().media);
    return pinned;
}

void UdpReplyPath::handlePinnedConnectionState(const NetState& state, const std::shared_ptr<UdpFlow>& pinned,
                                               const std::weak_ptr<UdpFlow>& from) {
    if (!state.isFailed()) return;
    auto incoming = from.lock();
    parts_.lifecycle.lendState([&](SessionState& session) {
        if (session.udpConnection != pinned) return;
        session.hasPinnedDirectIPv6UDP = false;
        session.udpConnection = incoming ? incoming : session.udpIncomingConnection;
    });
    pinned->setStateHandler(nullptr);
    pinned->cancel();
}

void UdpReplyPath::cancelReplacedUDPConnection(std::shared_ptr<UdpFlow> connection) {
    parts_.queues.queues().videoSend->async([media = parts_.queues.queues().media, connection = std::move(connection)] {
        media->async([connection] {
            connection->setStateHandler(nullptr);
            connection->cancel();
        });
    });
}

void UdpReplyPath::sendReplyDatagram(Bytes datagram, std::shared_ptr<UdpFlow> on) {
    if (!on) return;
    parts_.queues.queues().media->async(
        [weak = parts_.lifecycle.weakSession(), datagram = std::move(datagram), on = std::move(on)] {
            auto session = weak.lock();
            if (!session || session->withState([](const SessionState& state) { return state.isClosed; })) return;
            (void)on->send(datagram);
        });
}

}  // namespace orvane
