#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <system_error>

namespace orvane {

// The address a listener binds to: "::" (every address of both families)
// for an empty text, else the numeric address the text names. A name to
// look up is refused, so a listener never binds somewhere a resolver chose.
asio::ip::address listenAddress(const std::string& text, std::error_code& error);

// "[::]:9470" or "127.0.0.1:9470", for error texts.
std::string listenPlace(const asio::ip::address& address, uint16_t port);

}  // namespace orvane
