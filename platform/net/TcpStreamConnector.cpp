#include "platform/net/TcpStreamConnector.h"

#include <asio.hpp>
#include <utility>

#include "platform/net/AsioStreamConnection.h"
#include "platform/net/NetContext.h"
#include "platform/net/TcpSocketOptions.h"

namespace orvane {

AsioTcpStreamConnector::AsioTcpStreamConnector(std::shared_ptr<NetContext> context, TcpStreamConnectorOptions options)
    : context_(std::move(context)), options_(std::move(options)) {}

void AsioTcpStreamConnector::connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue,
                                     Completion completion) {
    auto strand = asio::make_strand(*context_);
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(strand);
    auto socket = std::make_shared<asio::ip::tcp::socket>(strand);
    const std::string operation = "connect " + host + ":" + std::to_string(port);
    auto finish = [queue, completion = std::move(completion)](
                      std::expected<std::shared_ptr<StreamConnection>, NetError> result) mutable {
        queue->async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    };
    // Once the NetIo is gone this runs here, and the attempt fails at once.
    context_->postOrRun(strand, [self = shared_from_this(), strand, resolver, socket, host, port, operation,
                                 finish = std::move(finish)]() mutable {
        if (self->context_->isShutDown()) {
            return finish(std::unexpected(NetError::from(operation, asio::error::operation_aborted)));
        }
        resolver->async_resolve(
            host, std::to_string(port), asio::ip::resolver_base::numeric_service,
            asio::bind_executor(
                strand, [self, strand, resolver, socket, operation, finish = std::move(finish)](
                            const std::error_code& error, asio::ip::tcp::resolver::results_type results) mutable {
                    if (error) return finish(std::unexpected(NetError::from(operation, error)));
                    asio::async_connect(
                        *socket, results,
                        asio::bind_executor(strand, [self, strand, socket, operation, finish = std::move(finish)](
                                                        const std::error_code& connectError,
                                                        const asio::ip::tcp::endpoint&) mutable {
                            if (connectError) return finish(std::unexpected(NetError::from(operation, connectError)));
                            applyTcpSocketOptions(*socket, self->options_.noDelay, self->options_.keepAlive);
                            finish(std::make_shared<AsioStreamConnection>(self->context_, strand, std::move(*socket)));
                        }));
                }));
    });
}

}  // namespace orvane
