#include "platform/net/TcpSocketOptions.h"

#include <netinet/tcp.h>

namespace orvane {

void applyTcpSocketOptions(asio::ip::tcp::socket& socket, bool noDelay, const std::optional<TcpKeepAlive>& keepAlive) {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(noDelay), ignored);
    if (!keepAlive) return;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int idle = static_cast<int>(keepAlive->idle.count());
    const int interval = static_cast<int>(keepAlive->interval.count());
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace orvane
