#pragma once

#include <asio.hpp>
#include <expected>
#include <memory>

#include "platform/net/ListenerHandlers.h"
#include "platform/net/NetContext.h"
#include "platform/net/TcpListener.h"

namespace orvane {

// TcpListener on a real acceptor. Accepting runs on the listener's io strand;
// each accepted socket gets the listener's options and its own strand.
class AsioTcpListener final : public TcpListener, public std::enable_shared_from_this<AsioTcpListener> {
  public:
    static std::expected<std::shared_ptr<TcpListener>, NetError> make(std::shared_ptr<NetContext> context,
                                                                      const TcpListenerOptions& options);

    AsioTcpListener(std::shared_ptr<NetContext> context, asio::ip::tcp::acceptor acceptor,
                    const TcpListenerOptions& options);
    ~AsioTcpListener() override;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    void cancel() override;
    uint16_t boundPort() const override { return port_; }

  private:
    // After a refusal the system may lift (out of descriptors, out of
    // memory), accepting resumes after this pause instead of failing.
    static constexpr std::chrono::milliseconds acceptRetryDelay{100};

    void acceptNext();
    void accepted(asio::strand<asio::io_context::executor_type> strand, asio::ip::tcp::socket socket);
    void configure(asio::ip::tcp::socket& socket) const;

    const std::shared_ptr<NetContext> context_;  // first: destroyed after every socket
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::tcp::acceptor acceptor_;  // used on the strand only
    asio::steady_timer retryTimer_;     // used on the strand only
    const TcpListenerOptions options_;
    const uint16_t port_;
    ListenerHandlers<StreamConnection> handlers_;
};

}  // namespace orvane
