#include "platform/net/AsioTcpListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <fmt/format.h>
#include <utility>

#include "core/common/Check.h"
#include "platform/net/AsioStreamConnection.h"
#include "platform/net/ListenAddress.h"
#include "platform/net/TcpSocketOptions.h"

namespace orvane {

namespace {

bool isTransientAcceptError(const std::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error == asio::error::connection_aborted ||
           error == std::errc::too_many_files_open_in_system || error == std::errc::protocol_error ||
           error == std::errc::interrupted;
}

}  // namespace

std::expected<std::shared_ptr<TcpListener>, NetError> AsioTcpListener::make(std::shared_ptr<NetContext> context,
                                                                            const TcpListenerOptions& options) {
    asio::ip::tcp::acceptor acceptor(*context);
    std::error_code error;
    const auto address = listenAddress(options.bindAddress, error);
    if (error) return std::unexpected(NetError::from("tcp address " + options.bindAddress, error));
    const asio::ip::tcp::endpoint local(address, options.port);
    const std::string where = listenPlace(address, options.port);
    acceptor.open(local.protocol(), error);
    if (error) return std::unexpected(NetError::from("tcp socket", error));
    if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error && options.reuseAddress) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) return std::unexpected(NetError::from("tcp options " + where, error));
    acceptor.bind(local, error);
    if (error) return std::unexpected(NetError::from("bind tcp " + where, error));
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(NetError::from("listen tcp " + where, error));
    return std::make_shared<AsioTcpListener>(std::move(context), std::move(acceptor), options);
}

AsioTcpListener::AsioTcpListener(std::shared_ptr<NetContext> context, asio::ip::tcp::acceptor acceptor,
                                 const TcpListenerOptions& options)
    : context_(std::move(context)),
      strand_(asio::make_strand(*context_)),
      acceptor_(std::move(acceptor)),
      retryTimer_(strand_),
      options_(options),
      port_(acceptor_.local_endpoint().port()) {}

AsioTcpListener::~AsioTcpListener() {
    // The last owner may let go on any thread, while the context shuts down.
    context_->serialised([this] {
        std::error_code ignored;
        acceptor_.close(ignored);
        retryTimer_.cancel();
    });
}

void AsioTcpListener::setStateHandler(StateHandler handler) { handlers_.setStateHandler(std::move(handler)); }

void AsioTcpListener::setNewConnectionHandler(NewConnectionHandler handler) {
    handlers_.setItemHandler(std::move(handler));
}

void AsioTcpListener::start(std::shared_ptr<SerialQueue> queue) {
    if (!handlers_.start(std::move(queue))) return;
    context_->post(strand_, [self = shared_from_this()] { self->acceptNext(); });
}

void AsioTcpListener::cancel() {
    handlers_.cancel();
    context_->postOrRun(strand_, [self = shared_from_this()] {
        std::error_code ignored;
        self->retryTimer_.cancel();
        self->acceptor_.close(ignored);
    });
}

void AsioTcpListener::acceptNext() {
    if (!acceptor_.is_open()) return;
    // Each connection gets its own strand, so its reads and writes never wait
    // on the listener or on other connections.
    auto connectionStrand = asio::make_strand(*context_);
    acceptor_.async_accept(
        connectionStrand, asio::bind_executor(strand_, [self = shared_from_this(), connectionStrand](
                                                           std::error_code error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!error) {
                self->accepted(connectionStrand, std::move(socket));
                return self->acceptNext();
            }
            if (isTransientAcceptError(error)) {
                self->retryTimer_.expires_after(acceptRetryDelay);
                self->retryTimer_.async_wait([self](std::error_code waitError) {
                    if (!waitError) self->acceptNext();
                });
                return;
            }
            const NetError failure = NetError::from(fmt::format("accept tcp [::]:{}", self->port_), error);
            std::error_code ignored;
            self->acceptor_.close(ignored);
            self->handlers_.report(NetState::failed(failure));
        }));
}

void AsioTcpListener::accepted(asio::strand<asio::io_context::executor_type> strand, asio::ip::tcp::socket socket) {
    configure(socket);
    handlers_.announce(std::make_shared<AsioStreamConnection>(context_, std::move(strand), std::move(socket)));
}

void AsioTcpListener::configure(asio::ip::tcp::socket& socket) const {
    applyTcpSocketOptions(socket, options_.noDelay, options_.keepAlive);
}

}  // namespace orvane
