#include "host/seat/SeatGuestBridgeServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <utility>

#include "core/common/Log.h"
#include "core/crypto/ConstantTime.h"
#include "core/crypto/SecureRandom.h"

namespace orvane {
namespace {

const Logger logger{"SeatBridge"};

// The table holds each pending connection, so where it lives in memory
// names it until it leaves.
std::string pendingID(const StreamConnection* connection) { return fmt::format("{}", fmt::ptr(connection)); }

}  // namespace

std::shared_ptr<SeatGuestBridgeServer> SeatGuestBridgeServer::create(Parts parts) {
    return std::make_shared<SeatGuestBridgeServer>(Passkey{}, std::move(parts));
}

SeatGuestBridgeServer::SeatGuestBridgeServer(Passkey, Parts parts)
    : runtime_(parts.runtime),
      network_(parts.network),
      descriptors_(std::move(parts.descriptors)),
      port_(parts.port),
      bindAddress_(std::move(parts.bindAddress)),
      queue_(runtime_.makeQueue("com.vardel.orvane.seat.bridge.server")),
      expectedToken_(std::move(parts.expectedToken)) {}

// Teardown: nothing is reported, but every waiting request gets its answer.
SeatGuestBridgeServer::~SeatGuestBridgeServer() {
    if (tcpListener_) tcpListener_->cancel();
    for (auto& [identity, pending] : pendingTCPConnections_) {
        pending.timer->cancel();
        pending.connection->cancel();
    }
    if (activeTCPConnection_) activeTCPConnection_->cancel();
    if (vsockWriteWatch_) vsockWriteWatch_->cancel();
    if (activeVsockReadWatch_) activeVsockReadWatch_->cancel();
    if (activeVsockFd_ >= 0) ::close(activeVsockFd_);
    for (auto& [id, completion] : pendingRequests_) completion(std::nullopt);
}

bool SeatGuestBridgeServer::isAdmittedPeer(std::string_view address) {
    auto trimmed = [](char c) { return c == '"' || c == '[' || c == ']'; };
    while (!address.empty() && trimmed(address.front())) address.remove_prefix(1);
    while (!address.empty() && trimmed(address.back())) address.remove_suffix(1);
    return address.starts_with("192.168.64.") || address.starts_with("192.168.65.") || address == "127.0.0.1" ||
           address == "::1" || address.starts_with("::ffff:192.168.64.") || address.starts_with("::ffff:127.0.0.1");
}

bool SeatGuestBridgeServer::tokenMatches(std::string_view presented, std::string_view expected) {
    if (presented.empty() || presented.size() != expected.size()) return false;
    return constantTimeEqual(asBytes(presented), asBytes(expected));
}

void SeatGuestBridgeServer::start() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startListening();
    });
}

void SeatGuestBridgeServer::stop() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stopListening();
    });
}

bool SeatGuestBridgeServer::isGuestConnected() const {
    std::lock_guard guard(lock_);
    return guestAuthenticated_ && (activeTCPConnection_ != nullptr || activeVsockFd_ >= 0);
}

uint16_t SeatGuestBridgeServer::boundPort() const {
    std::lock_guard guard(lock_);
    return boundPort_;
}

void SeatGuestBridgeServer::startListening() {
    if (tcpListener_) return;
    // Only the host's address on the guests' network: a listener on every
    // interface would let the LAN reach the bridge, the peer filter alone
    // being no guard when the LAN shares the guests' address range.
    auto listener = network_.makeTcpListener({.port = port_,
                                              .noDelay = true,
                                              .keepAlive = TcpKeepAlive{.idle = std::chrono::seconds(15)},
                                              .bindAddress = bindAddress_});
    if (!listener) {
        log(fmt::format("无法启动独立席位桥接服务 (TCP {}): {}", port_, message(listener.error())));
        return;
    }
    tcpListener_ = std::move(*listener);
    std::weak_ptr<SeatGuestBridgeServer> weak = weak_from_this();
    tcpListener_->setNewConnectionHandler([weak](std::shared_ptr<StreamConnection> connection) {
        if (auto self = weak.lock()) {
            self->acceptTcpConnection(std::move(connection));
        } else {
            connection->cancel();
        }
    });
    // A failed listener stays in place: start() does nothing until stop().
    tcpListener_->setStateHandler([weak](const NetState& state) {
        auto self = weak.lock();
        if (self && state.isFailed()) self->log(fmt::format("独立席位桥接服务监听失败: {}", message(state.error)));
    });
    tcpListener_->start(queue_);
    std::lock_guard guard(lock_);
    boundPort_ = tcpListener_->boundPort();
}

void SeatGuestBridgeServer::stopListening() {
    if (tcpListener_) tcpListener_->cancel();
    tcpListener_.reset();
    {
        std::lock_guard guard(lock_);
        boundPort_ = 0;
    }
    auto pending = std::move(pendingTCPConnections_);
    pendingTCPConnections_.clear();
    (void)pendingLedger_.takeAll();
    for (auto& [identity, entry] : pending) {
        entry.timer->cancel();
        entry.connection->cancel();
    }
    disconnectGuest(true);
}

void SeatGuestBridgeServer::acceptTcpConnection(std::shared_ptr<StreamConnection> connection) {
    if (!isAdmittedPeer(connection->remoteEndpoint().address)) {
        connection->cancel();
        return;
    }
    const std::string id = pendingID(connection.get());
    bool refused = false;
    for (const auto& gone :
         pendingLedger_.admit(id, connection->remoteEndpoint().address, runtime_.clock().monotonicNow())) {
        if (gone == id) {
            refused = true;
        } else {
            yieldPending(gone);
        }
    }
    if (refused) {
        connection->cancel();
        return;
    }
    std::weak_ptr<SeatGuestBridgeServer> weak = weak_from_this();
    std::weak_ptr<StreamConnection> weakConnection = connection;
    auto timer = runtime_.makeTimer(queue_);
    timer->setHandler([weak, weakConnection] {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->expirePendingConnection(connection);
    });
    timer->schedule(authenticationWindow);
    pendingTCPConnections_[id] = {.connection = connection, .timer = timer};
    connection->setStateHandler([weak, weakConnection](const NetState& state) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->handleConnectionState(state, connection);
    });
    connection->start(queue_);
}

void SeatGuestBridgeServer::handleConnectionState(const NetState& state,
                                                  const std::shared_ptr<StreamConnection>& connection) {
    if (!state.isFailed()) {
        receiveNext(connection, std::make_shared<ReceiveState>());
        return;
    }
    removePendingConnection(connection.get());
    const bool active = isActiveTcpConnection(connection);
    if (active) disconnectGuest(true);
}

bool SeatGuestBridgeServer::isActiveTcpConnection(const std::shared_ptr<StreamConnection>& connection) const {
    std::lock_guard guard(lock_);
    return activeTCPConnection_ == connection;
}

void SeatGuestBridgeServer::removePendingConnection(const StreamConnection* connection) {
    const std::string id = pendingID(connection);
    pendingLedger_.remove(id);
    const auto found = pendingTCPConnections_.find(id);
    if (found == pendingTCPConnections_.end()) return;
    found->second.timer->cancel();
    pendingTCPConnections_.erase(found);
}

void SeatGuestBridgeServer::yieldPending(const std::string& id) {
    const auto found = pendingTCPConnections_.find(id);
    if (found == pendingTCPConnections_.end()) return;
    logger.info("a pending connection silent for {} ms or more makes way for a new one",
                std::chrono::duration_cast<std::chrono::milliseconds>(silentYieldAfter).count());
    auto connection = found->second.connection;
    removePendingConnection(connection.get());
    connection->cancel();
}

void SeatGuestBridgeServer::notePendingHeard(const StreamConnection* connection) {
    pendingLedger_.heard(pendingID(connection), runtime_.clock().monotonicNow());
}

void SeatGuestBridgeServer::expirePendingConnection(const std::shared_ptr<StreamConnection>& connection) {
    removePendingConnection(connection.get());
    const bool active = isActiveTcpConnection(connection);
    if (!active) connection->cancel();
}

void SeatGuestBridgeServer::closeConnection(const std::shared_ptr<StreamConnection>& connection) {
    removePendingConnection(connection.get());
    const bool active = isActiveTcpConnection(connection);
    if (active) {
        disconnectGuest(true);
    } else {
        connection->cancel();
    }
}

void SeatGuestBridgeServer::receiveNext(const std::shared_ptr<StreamConnection>& connection,
                                        std::shared_ptr<ReceiveState> state) {
    std::weak_ptr<SeatGuestBridgeServer> weak = weak_from_this();
    std::weak_ptr<StreamConnection> weakConnection = connection;
    connection->receive(
        1, receiveChunkBytes,
        [weak, weakConnection, state](Bytes content, bool isComplete, const std::optional<NetError>& error) {
            auto self = weak.lock();
            auto connection = weakConnection.lock();
            if (!self || !connection) return;
            if (error) return self->closeConnection(connection);
            if (!content.empty() && !self->processReceive(connection, *state, std::move(content))) {
                return;
            }
            if (isComplete) return self->closeConnection(connection);
            self->receiveNext(connection, state);
        });
}

bool SeatGuestBridgeServer::processReceive(const std::shared_ptr<StreamConnection>& connection, ReceiveState& state,
                                           Bytes content) {
    const uint64_t cap = state.authenticated ? authenticatedReceiveCap : SeatBridgeFraming::unauthenticatedLimit;
    if (state.buffer.size() + content.size() > cap) {
        closeConnection(connection);
        return false;
    }
    // Bytes of an auth still arriving keep the connection's place.
    if (!state.authenticated) notePendingHeard(connection.get());
    state.buffer.append(content);
    while (true) {
        const uint64_t limit =
            state.authenticated ? SeatBridgeFraming::authenticatedLimit : SeatBridgeFraming::unauthenticatedLimit;
        auto frame = state.buffer.next(limit);
        if (!frame) {
            logger.debug("frame refused: {}", message(frame.error()));
            closeConnection(connection);
            return false;
        }
        if (!*frame) return true;
        if (!state.authenticated) {
            if (!handleUnauthenticated(connection, state, **frame)) return false;
        } else {
            handleAuthenticated(**frame);
        }
    }
}

bool SeatGuestBridgeServer::handleUnauthenticated(const std::shared_ptr<StreamConnection>& connection,
                                                  ReceiveState& state, const SeatBridgeEnvelope& envelope) {
    const auto* auth = envelope.get<SeatBridgeEnvelope::Auth>();
    if (!auth) {
        removePendingConnection(connection.get());
        connection->cancel();
        return false;
    }
    std::string expected;
    {
        std::lock_guard guard(lock_);
        expected = expectedToken_;
    }
    if (!tokenMatches(auth->token, expected)) {
        refuse(connection);
        return false;
    }
    removePendingConnection(connection.get());
    activateTcpGuest(connection, auth->guestHostName, auth->accessibilityGranted);
    writeEnvelope({SeatBridgeEnvelope::AuthResult{.accepted = true}});
    state.authenticated = true;
    return true;
}

// One answer, then the connection goes once the answer has left.
void SeatGuestBridgeServer::refuse(const std::shared_ptr<StreamConnection>& connection) {
    removePendingConnection(connection.get());
    auto frame = encodeSeatBridgeFrame(
        {SeatBridgeEnvelope::AuthResult{.accepted = false, .reason = std::string(invalidTokenReason)}});
    if (!frame) {
        connection->cancel();
        return;
    }
    connection->send(std::move(*frame), [connection](const std::optional<NetError>&) { connection->cancel(); });
}

void SeatGuestBridgeServer::handleAuthenticated(const SeatBridgeEnvelope& envelope) {
    if (envelope.get<SeatBridgeEnvelope::Ping>()) {
        writeEnvelope({SeatBridgeEnvelope::Pong{}});
    } else if (const auto* push = envelope.get<SeatBridgeEnvelope::PushControl>()) {
        std::function<void(const ControlMessage&)> callback;
        {
            std::lock_guard guard(lock_);
            callback = onGuestPushControl_;
        }
        if (callback) callback(push->message);
    } else if (const auto* response = envelope.get<SeatBridgeEnvelope::ControlResponse>()) {
        const auto found = pendingRequests_.find(response->requestID);
        if (found == pendingRequests_.end()) return;
        auto completion = std::move(found->second);
        pendingRequests_.erase(found);
        completion(response->message);
    }
}

void SeatGuestBridgeServer::activateTcpGuest(const std::shared_ptr<StreamConnection>& connection,
                                             const std::string& name, bool accessibilityGranted) {
    const bool same = isActiveTcpConnection(connection);
    if (!same) disconnectGuest(false);
    {
        std::lock_guard guard(lock_);
        activeTCPConnection_ = connection;
        guestAuthenticated_ = true;
        guestName_ = name;
    }
    log(fmt::format("独立席位增强助手已连入（{}，辅助功能: {}）", name, accessibilityGranted ? "已授权" : "未授权"));
    notifyConnection(true, name);
}

void SeatGuestBridgeServer::disconnectGuest(bool notify) {
    if (vsockWriteWatch_) vsockWriteWatch_->cancel();
    vsockWriteWatch_.reset();
    vsockWriteBuffer_.clear();
    vsockWriteBuffer_.shrink_to_fit();
    vsockWriteOffset_ = 0;
    bool wasAuthenticated = false;
    std::shared_ptr<StreamConnection> connection;
    std::shared_ptr<DescriptorWatch> readWatch;
    int vsockFd = -1;
    {
        std::lock_guard guard(lock_);
        wasAuthenticated = guestAuthenticated_;
        guestAuthenticated_ = false;
        guestName_.reset();
        connection = std::move(activeTCPConnection_);
        activeTCPConnection_.reset();
        readWatch = std::move(activeVsockReadWatch_);
        activeVsockReadWatch_.reset();
        vsockFd = std::exchange(activeVsockFd_, -1);
    }
    if (connection) connection->cancel();
    if (readWatch) readWatch->cancel();
    if (vsockFd >= 0) ::close(vsockFd);
    vsockRecvBuffer_.clear();
    auto requests = std::move(pendingRequests_);
    pendingRequests_.clear();
    for (auto& [id, completion] : requests) completion(std::nullopt);
    if (notify && wasAuthenticated) {
        log("独立席位增强助手已断开（自动切回底层免驱输入）。");
        notifyConnection(false, std::nullopt);
    }
}

void SeatGuestBridgeServer::acceptVsockConnection(int fd) {
    queue_->async([weak = weak_from_this(), fd] {
        if (auto self = weak.lock()) {
            self->acceptVsock(fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
    });
}

void SeatGuestBridgeServer::acceptVsock(int fd) {
    disconnectGuest(false);
    if (fd < 0) return;
    if (!descriptors_) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    vsockRecvBuffer_.clear();
    auto watch = descriptors_->watch(fd, DescriptorWatcher::Readiness::readable, queue_, [weak = weak_from_this(), fd] {
        if (auto self = weak.lock()) self->handleVsockReadable(fd);
    });
    std::lock_guard guard(lock_);
    activeVsockFd_ = fd;
    activeVsockReadWatch_ = std::move(watch);
    guestAuthenticated_ = false;
}

void SeatGuestBridgeServer::handleVsockReadable(int fd) {
    bool authenticated = false;
    {
        std::lock_guard guard(lock_);
        if (activeVsockFd_ != fd) return;
        authenticated = guestAuthenticated_;
    }
    vsockReadChunk_.resize(vsockReadChunkBytes);
    const uint64_t cap = authenticated ? authenticatedReceiveCap : SeatBridgeFraming::unauthenticatedLimit;
    // Drain until the read would block, then frame everything at once.
    while (true) {
        const ssize_t count = ::read(fd, vsockReadChunk_.data(), vsockReadChunk_.size());
        if (count > 0) {
            if (vsockRecvBuffer_.size() + static_cast<size_t>(count) > cap) return disconnectGuest(true);
            vsockRecvBuffer_.append(ByteView(vsockReadChunk_).first(static_cast<size_t>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return disconnectGuest(true);
    }
    frameVsock(fd);
}

bool SeatGuestBridgeServer::frameVsock(int fd) {
    while (true) {
        bool authenticated = false;
        {
            std::lock_guard guard(lock_);
            if (activeVsockFd_ != fd) return false;
            authenticated = guestAuthenticated_;
        }
        auto frame = vsockRecvBuffer_.next(authenticated ? SeatBridgeFraming::authenticatedLimit
                                                         : SeatBridgeFraming::unauthenticatedLimit);
        if (!frame) {
            disconnectGuest(true);
            return false;
        }
        if (!*frame) return true;
        if (authenticated) {
            handleAuthenticated(**frame);
            continue;
        }
        const auto* auth = (*frame)->get<SeatBridgeEnvelope::Auth>();
        std::string expected;
        {
            std::lock_guard guard(lock_);
            expected = expectedToken_;
        }
        // No answer to a refused socket-device peer: it is simply dropped.
        if (!auth || !tokenMatches(auth->token, expected)) {
            disconnectGuest(true);
            return false;
        }
        {
            std::lock_guard guard(lock_);
            guestAuthenticated_ = true;
            guestName_ = auth->guestHostName;
        }
        writeEnvelope({SeatBridgeEnvelope::AuthResult{.accepted = true}});
        log(fmt::format("独立席位增强助手已通过 vsock 连入（{}，辅助功能: {}）", auth->guestHostName,
                        auth->accessibilityGranted ? "已授权" : "未授权"));
        notifyConnection(true, auth->guestHostName);
    }
}

void SeatGuestBridgeServer::flushVsockWrites(int fd) {
    while (vsockWriteOffset_ < vsockWriteBuffer_.size()) {
        const ByteView pending = ByteView(vsockWriteBuffer_).subspan(vsockWriteOffset_);
        // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE.
        ssize_t written = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == ENOTSOCK) written = ::write(fd, pending.data(), pending.size());
        if (written > 0) {
            vsockWriteOffset_ += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        disconnectGuest(true);
        return;
    }
    if (vsockWriteOffset_ == vsockWriteBuffer_.size()) {
        vsockWriteBuffer_.clear();
        vsockWriteOffset_ = 0;
        if (vsockWriteBuffer_.capacity() > keptVsockWriteCapacity) vsockWriteBuffer_.shrink_to_fit();
        if (vsockWriteWatch_) vsockWriteWatch_->cancel();
        vsockWriteWatch_.reset();
        return;
    }
    if (vsockWriteWatch_) return;
    vsockWriteWatch_ =
        descriptors_->watch(fd, DescriptorWatcher::Readiness::writable, queue_, [weak = weak_from_this(), fd] {
            auto self = weak.lock();
            if (!self) return;
            bool current = false;
            {
                std::lock_guard guard(self->lock_);
                current = self->activeVsockFd_ == fd;
            }
            if (current) {
                self->flushVsockWrites(fd);
            } else if (self->vsockWriteWatch_) {
                self->vsockWriteWatch_->cancel();
                self->vsockWriteWatch_.reset();
            }
        });
}

void SeatGuestBridgeServer::sendInput(const InputEvent& event) { sendInputBytes(event.serialize()); }

void SeatGuestBridgeServer::sendInputBytes(ByteView serializedEvent) {
    queue_->async([weak = weak_from_this(), frame = encodeSeatBridgeInputFrame(serializedEvent)]() mutable {
        if (auto self = weak.lock()) self->writeFrame(std::move(frame));
    });
}

void SeatGuestBridgeServer::sendReleaseAllInputs() { send({SeatBridgeEnvelope::ReleaseAllInputs{}}); }

void SeatGuestBridgeServer::pushControlToGuest(const ControlMessage& message) {
    send({SeatBridgeEnvelope::PushControl{message}});
}

void SeatGuestBridgeServer::send(SeatBridgeEnvelope envelope) {
    queue_->async([weak = weak_from_this(), envelope = std::move(envelope)] {
        if (auto self = weak.lock()) self->writeEnvelope(envelope);
    });
}

void SeatGuestBridgeServer::writeEnvelope(const SeatBridgeEnvelope& envelope) {
    auto frame = encodeSeatBridgeFrame(envelope);
    if (!frame) return;
    writeFrame(std::move(*frame));
}

void SeatGuestBridgeServer::writeFrame(Bytes frame) {
    std::shared_ptr<StreamConnection> connection;
    int vsockFd = -1;
    {
        std::lock_guard guard(lock_);
        connection = activeTCPConnection_;
        if (guestAuthenticated_) vsockFd = activeVsockFd_;
    }
    if (connection) {
        connection->send(std::move(frame), nullptr);
        return;
    }
    if (vsockFd < 0) return;
    if (vsockWriteBuffer_.size() - vsockWriteOffset_ + frame.size() > maxVsockWriteBacklog) {
        disconnectGuest(true);
        return;
    }
    vsockWriteBuffer_.insert(vsockWriteBuffer_.end(), frame.begin(), frame.end());
    flushVsockWrites(vsockFd);
}

void SeatGuestBridgeServer::forwardControl(const ControlMessage& message, std::chrono::milliseconds timeout,
                                           IsolatedSeatManagerInterface::GuestAnswer completion) {
    if (!isGuestConnected()) {
        if (completion) completion(std::nullopt);
        return;
    }
    const std::string requestID = randomUUIDString();
    queue_->async([weak = weak_from_this(), requestID, message, timeout, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self || !self->isGuestConnected()) {
            if (completion) completion(std::nullopt);
            return;
        }
        self->pendingRequests_[requestID] = completion ? std::move(completion) : [](std::optional<ControlMessage>) {};
        self->writeEnvelope({SeatBridgeEnvelope::ControlRequest{requestID, message}});
        self->queue_->asyncAfter(timeout, [weak, requestID] {
            auto self = weak.lock();
            if (!self) return;
            const auto found = self->pendingRequests_.find(requestID);
            if (found == self->pendingRequests_.end()) return;
            auto completion = std::move(found->second);
            self->pendingRequests_.erase(found);
            completion(std::nullopt);
        });
    });
}

void SeatGuestBridgeServer::updateExpectedToken(std::string token) {
    {
        std::lock_guard guard(lock_);
        if (expectedToken_ == token) return;
        expectedToken_ = std::move(token);
    }
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->disconnectGuest(true);
    });
}

void SeatGuestBridgeServer::setOnConnectionChanged(
    std::function<void(bool connected, std::optional<std::string> name)> callback) {
    std::lock_guard guard(lock_);
    onConnectionChanged_ = std::move(callback);
}

void SeatGuestBridgeServer::setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback) {
    std::lock_guard guard(lock_);
    onGuestPushControl_ = std::move(callback);
}

void SeatGuestBridgeServer::setOnLog(std::function<void(const std::string& line)> callback) {
    std::lock_guard guard(lock_);
    onLog_ = std::move(callback);
}

void SeatGuestBridgeServer::log(const std::string& line) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard guard(lock_);
        callback = onLog_;
    }
    if (callback) callback(line);
}

void SeatGuestBridgeServer::notifyConnection(bool connected, std::optional<std::string> name) {
    std::function<void(bool, std::optional<std::string>)> callback;
    {
        std::lock_guard guard(lock_);
        callback = onConnectionChanged_;
    }
    if (callback) callback(connected, std::move(name));
}

}  // namespace orvane
