#include "platform/net/UnixStreamConnector.h"

#include <sys/un.h>

#include <asio.hpp>
#include <utility>

#include "platform/net/AsioStreamConnection.h"
#include "platform/net/NetContext.h"

namespace orvane {

UnixStreamConnector::UnixStreamConnector(std::shared_ptr<NetContext> context, UnixStreamConnectorOptions options)
    : context_(std::move(context)), options_(std::move(options)) {}

void UnixStreamConnector::connect(std::shared_ptr<SerialQueue> queue, Completion completion) {
    auto strand = asio::make_strand(*context_);
    auto socket = std::make_shared<asio::local::stream_protocol::socket>(strand);
    auto finish = [queue, completion = std::move(completion)](
                      std::expected<std::shared_ptr<StreamConnection>, NetError> result) mutable {
        queue->async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    };
    const std::string operation = "connect unix " + options_.path;
    if (options_.path.size() >= sizeof(sockaddr_un::sun_path)) {
        return finish(std::unexpected(NetError::from(operation, std::make_error_code(std::errc::filename_too_long))));
    }
    // Once the NetIo is gone this runs here, and the attempt fails at once.
    context_->postOrRun(strand, [self = shared_from_this(), strand, socket, operation,
                                 finish = std::move(finish)]() mutable {
        if (self->context_->isShutDown()) {
            return finish(std::unexpected(NetError::from(operation, asio::error::operation_aborted)));
        }
        socket->async_connect(asio::local::stream_protocol::endpoint(self->options_.path),
                              asio::bind_executor(strand, [self, strand, socket, operation,
                                                           finish = std::move(finish)](std::error_code error) mutable {
                                  if (!error && self->options_.socketBufferBytes > 0) {
                                      const auto bytes = static_cast<int>(self->options_.socketBufferBytes);
                                      socket->set_option(asio::socket_base::send_buffer_size(bytes), error);
                                      if (!error)
                                          socket->set_option(asio::socket_base::receive_buffer_size(bytes), error);
                                  }
                                  if (error) return finish(std::unexpected(NetError::from(operation, error)));
                                  finish(std::make_shared<AsioStreamConnection>(
                                      self->context_, strand, std::move(*socket), self->options_.path));
                              }));
    });
}

}  // namespace orvane
