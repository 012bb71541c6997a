#pragma once

#include <asio.hpp>
#include <optional>

#include "platform/net/TcpListener.h"

namespace orvane {

// No-delay and keep-alive on a connected TCP socket. Options a connection
// works without: a refusal leaves the system's default.
void applyTcpSocketOptions(asio::ip::tcp::socket& socket, bool noDelay, const std::optional<TcpKeepAlive>& keepAlive);

}  // namespace orvane
