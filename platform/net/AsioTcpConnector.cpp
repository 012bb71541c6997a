#include "platform/net/AsioTcpConnector.h"

#include <asio.hpp>
#include <atomic>
#include <string>
#include <utility>

#include "platform/net/NetContext.h"

namespace orvane {

namespace {

// The errno of a socket failure; resolver and other failures carry none.
int errorNumberOf(const std::error_code& error) {
    return error.category() == asio::system_category() ? error.value() : 0;
}

struct AsioTcpAttempt final : TcpConnectAttempt, std::enable_shared_from_this<AsioTcpAttempt> {
    AsioTcpAttempt(std::shared_ptr<NetContext> context, std::shared_ptr<SerialQueue> queue,
                   TcpConnector::Completion completion)
        : context(std::move(context)),
          strand(asio::make_strand(*this->context)),
          resolver(strand),
          socket(strand),
          queue(std::move(queue)),
          completion(std::move(completion)) {}

    void start(const std::string& host, uint16_t port) {
        resolver.async_resolve(
            host, std::to_string(port), asio::ip::resolver_base::numeric_service,
            asio::bind_executor(strand, [self = shared_from_this()](const std::error_code& error,
                                                                    asio::ip::tcp::resolver::results_type results) {
                if (error) return self->finish(TcpConnectOutcome::failed(errorNumberOf(error)));
                asio::async_connect(
                    self->socket, results,
                    asio::bind_executor(
                        self->strand, [self](const std::error_code& connectError, const asio::ip::tcp::endpoint&) {
                            std::error_code ignored;
                            self->socket.close(ignored);
                            self->finish(connectError ? TcpConnectOutcome::failed(errorNumberOf(connectError))
                                                      : TcpConnectOutcome::ready());
                        }));
            }));
    }

    void cancel() override {
        finish(TcpConnectOutcome::cancelled());
        context->postOrRun(strand, [self = shared_from_this()] {
            self->resolver.cancel();
            std::error_code ignored;
            self->socket.close(ignored);
        });
    }

    void finish(TcpConnectOutcome outcome) {
        if (finished.exchange(true)) return;
        queue->async([completion = std::move(completion), outcome] { completion(outcome); });
    }

    const std::shared_ptr<NetContext> context;  // first: outlives the socket
    asio::strand<asio::io_context::executor_type> strand;
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    const std::shared_ptr<SerialQueue> queue;
    TcpConnector::Completion completion;  // taken by the first finish
    std::atomic<bool> finished{false};
};

}  // namespace

AsioTcpConnector::AsioTcpConnector(std::shared_ptr<NetContext> context) : context_(std::move(context)) {}

std::shared_ptr<TcpConnectAttempt> AsioTcpConnector::connect(std::string host, uint16_t port,
                                                             std::shared_ptr<SerialQueue> queue,
                                                             Completion completion) {
    auto attempt = std::make_shared<AsioTcpAttempt>(context_, std::move(queue), std::move(completion));
    // A NetIo already gone refuses the work; the attempt ends as cancelled.
    if (!context_->post(attempt->strand, [attempt, host = std::move(host), port] { attempt->start(host, port); })) {
        attempt->finish(TcpConnectOutcome::cancelled());
    }
    return attempt;
}

}  // namespace orvane
