#include "platform/net/ListenAddress.h"

#include <fmt/format.h>

namespace orvane {

asio::ip::address listenAddress(const std::string& text, std::error_code& error) {
    error.clear();
    if (text.empty()) return asio::ip::address_v6::any();
    return asio::ip::make_address(text, error);
}

std::string listenPlace(const asio::ip::address& address, uint16_t port) {
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), port)
                           : fmt::format("{}:{}", address.to_string(), port);
}

}  // namespace orvane
