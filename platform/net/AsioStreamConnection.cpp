#include "platform/net/AsioStreamConnection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/Check.h"
#include "platform/net/InterfaceList.h"

namespace orvane {

namespace {

NetEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint) {
    return {endpoint.address().to_string(), endpoint.port()};
}

NetEndpoint remoteOf(const asio::ip::tcp::socket& socket) {
    std::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? NetEndpoint{} : endpointOf(endpoint);
}

NetEndpoint localOf(const asio::ip::tcp::socket& socket) {
    std::error_code error;
    const auto endpoint = socket.local_endpoint(error);
    return error ? NetEndpoint{} : endpointOf(endpoint);
}

}  // namespace

AsioStreamConnection::AsioStreamConnection(std::shared_ptr<NetContext> context, Strand strand,
                                           asio::ip::tcp::socket socket)
    : context_(std::move(context)),
      strand_(std::move(strand)),
      socket_(*context_),
      remote_(remoteOf(socket)),
      local_(localOf(socket)) {
    std::error_code ignored;
    const auto endpoint = socket.local_endpoint(ignored);
    const auto protocol = ignored ? asio::ip::tcp::v6() : endpoint.protocol();
    socket_.assign(asio::generic::stream_protocol(protocol.family(), protocol.protocol()), socket.release(ignored),
                   ignored);
}

AsioStreamConnection::AsioStreamConnection(std::shared_ptr<NetContext> context, Strand strand,
                                           asio::local::stream_protocol::socket socket, std::string path)
    : context_(std::move(context)), strand_(std::move(strand)), socket_(*context_), remote_{std::move(path), 0} {
    std::error_code ignored;
    socket_.assign(asio::generic::stream_protocol(AF_UNIX, 0), socket.release(), ignored);
}

AsioStreamConnection::~AsioStreamConnection() {
    // The last owner may let go on any thread, while the context shuts down.
    context_->serialised([this] {
        std::error_code ignored;
        socket_.close(ignored);
    });
}

void AsioStreamConnection::setStateHandler(StateHandler handler) {
    // The handler's queue reads it without a lock once started.
    ORVANE_DCHECK(!handlers_.isBound()) << "set the state handler before start()";
    onState_ = std::move(handler);
}

void AsioStreamConnection::start(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "start() needs a queue";
    if (handlers_.isBound()) return;
    handlers_.bind(std::move(queue));
    auto self = shared_from_this();
    handlers_.post([self] {
        if (self->onState_) self->onState_(NetState::ready());
    });
    context_->post(strand_, [self] {
        self->started_ = true;
        self->startReceive();
        {
            std::lock_guard guard(self->writeMutex_);
            self->writableDirectly_ = !self->cancelled_;
        }
        self->writeNext();
    });
}

void AsioStreamConnection::receive(size_t minimumBytes, size_t maximumBytes, ReceiveCompletion completion) {
    ORVANE_CHECK(minimumBytes >= 1 && minimumBytes <= maximumBytes) << "receive wants 1 <= minimum <= maximum";
    if (!handlers_.isOpen()) return;
    ORVANE_CHECK(!receiveOutstanding_.exchange(true)) << "one receive at a time";
    context_->post(
        strand_, [self = shared_from_this(), minimumBytes, maximumBytes, completion = std::move(completion)]() mutable {
            self->wantedReceive_ = {minimumBytes, maximumBytes};
            self->receiveCompletion_ = std::move(completion);
            self->startReceive();
        });
}

void AsioStreamConnection::startReceive() {
    if (!started_ || closed_ || receiving_ || !wantedReceive_) return;
    const auto [minimum, maximum] = *wantedReceive_;
    wantedReceive_.reset();
    receiving_ = true;
    receiveBuffer_.resize(maximum);
    asio::async_read(socket_, asio::buffer(receiveBuffer_), asio::transfer_at_least(minimum),
                     asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error, size_t count) {
                         self->receiving_ = false;
                         if (error == asio::error::operation_aborted || self->closed_) return;
                         Bytes content(self->receiveBuffer_.begin(),
                                       self->receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
                         const bool ended = error == asio::error::eof;
                         std::optional<NetError> failure;
                         if (error && !ended) {
                             failure = NetError::from("stream receive", error);
                             self->reportFailure(*failure);
                         }
                         auto completion = std::move(self->receiveCompletion_);
                         self->receiveCompletion_ = nullptr;
                         self->receiveOutstanding_ = false;
                         self->handlers_.post([completion = std::move(completion), content = std::move(content), ended,
                                               failure = std::move(failure)]() mutable {
                             if (completion) completion(std::move(content), ended, failure);
                         });
                     }));
}

void AsioStreamConnection::send(Bytes bytes, SendCompletion completion) {
    auto wentAtOnce = queueSend({.head = std::move(bytes), .body = {}, .completion = std::move(completion)});
    if (wentAtOnce && *wentAtOnce) {
        handlers_.post([completion = std::move(*wentAtOnce)] { completion(std::nullopt); });
    }
}

bool AsioStreamConnection::sendGathered(Bytes head, Bytes body, SendCompletion completion) {
    return queueSend({.head = std::move(head), .body = std::move(body), .completion = std::move(completion)})
        .has_value();
}

std::optional<StreamConnection::SendCompletion> AsioStreamConnection::queueSend(PendingSend send) {
    {
        std::lock_guard guard(writeMutex_);
        if (writableDirectly_ && sendsInFlight_ == 0 && writeDirectlyLocked(send)) return std::move(send.completion);
        ++sendsInFlight_;
    }
    context_->post(strand_, [self = shared_from_this(), send = std::move(send)]() mutable {
        if (self->closed_) return;
        self->sends_.push_back(std::move(send));
        self->writeNext();
    });
    return std::nullopt;
}

bool AsioStreamConnection::writeDirectlyLocked(PendingSend& send) {
    const size_t total = send.head.size() + send.body.size();
    std::array<iovec, 2> pieces{iovec{send.head.data(), send.head.size()}, iovec{send.body.data(), send.body.size()}};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    // Never blocks and never raises SIGPIPE: what the socket does not take
    // now, and any error, is left to the strand's write, which reports it.
    const ssize_t written = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written <= 0) return false;
    send.written = static_cast<size_t>(written);
    return send.written == total;
}

void AsioStreamConnection::writeNext() {
    if (!started_ || closed_ || writing_ || sends_.empty()) return;
    writing_ = true;
    const PendingSend& front = sends_.front();
    const size_t headWritten = std::min(front.written, front.head.size());
    const size_t bodyWritten = front.written - headWritten;
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(front.head) + headWritten,
                                                   asio::buffer(front.body) + bodyWritten};
    asio::async_write(
        socket_, pieces, asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error, size_t) {
            self->writing_ = false;
            if (error == asio::error::operation_aborted || self->closed_) return;
            PendingSend done = std::move(self->sends_.front());
            self->sends_.pop_front();
            std::optional<NetError> failure;
            if (error) {
                failure = NetError::from("stream send", error);
                self->reportFailure(*failure);
            }
            if (done.completion) {
                self->handlers_.post([completion = std::move(done.completion), failure] { completion(failure); });
            }
            if (error) return;
            {
                // Counted down after the completion is posted, so that a
                // direct send's completion never overtakes this one.
                std::lock_guard guard(self->writeMutex_);
                --self->sendsInFlight_;
            }
            self->writeNext();
        }));
}

void AsioStreamConnection::reportFailure(const NetError& error) {
    if (failed_) return;
    failed_ = true;
    handlers_.post([self = shared_from_this(), error] {
        if (self->onState_) self->onState_(NetState::failed(error));
    });
}

void AsioStreamConnection::cancel() {
    handlers_.close();
    {
        // No send after this call reaches the socket, as none queued behind
        // the close on the strand does.
        std::lock_guard guard(writeMutex_);
        cancelled_ = true;
        writableDirectly_ = false;
    }
    auto self = shared_from_this();
    context_->postOrRun(strand_, [self] {
        self->closed_ = true;
        self->sends_.clear();
        self->receiveCompletion_ = nullptr;
        std::lock_guard guard(self->writeMutex_);
        self->writableDirectly_ = false;
        std::error_code ignored;
        self->socket_.shutdown(asio::socket_base::shutdown_both, ignored);
        self->socket_.close(ignored);
    });
    handlers_.releaseOnQueue([self] { self->onState_ = nullptr; });
}

void AsioStreamConnection::handOver() {
    ORVANE_CHECK(!receiveOutstanding_.load()) << "hand a connection over between receives";
    // On the current queue, the only reader of the handler: the new user sets
    // its own before it starts the connection again.
    handlers_.unbind();
    onState_ = nullptr;
}

std::optional<std::string> AsioStreamConnection::pathInterfaceName() const {
    if (local_.address.empty()) return std::nullopt;
    return InterfaceList::current().interfaceNameFor(local_.address);
}

}  // namespace orvane
