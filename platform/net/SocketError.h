#pragma once

#include <string>

namespace orvane {

// Why a reachability socket could not be opened: an error domain
// ("OrvanePunch", "OrvaneIPv6UDP"), the system's errno as code (-1 where
// there is none) and the text the owner logs and shows.
struct SocketError {
    std::string domain{};
    int code = 0;
    std::string description{};
    friend bool operator==(const SocketError&, const SocketError&) = default;
};

inline const std::string& message(const SocketError& error) { return error.description; }

}  // namespace orvane
