#pragma once

#include <string>

#include "core/control/NetworkPathKind.h"

namespace orvane {

// What the dashboard shows of the server. Two states are equal when they are
// the same case with equal payloads (device name and path, or error text).
struct HostServerState {
    enum class Kind {
        connected,  // a client is authenticated
        streaming,  // that client is receiving a stream
        error,      // the server failed to start or a listener failed
        stopped,    // the server is not running
        listening,  // the server runs and no client is authenticated
    };

    Kind kind = Kind::stopped;
    std::string deviceName{};                     // connected, streaming
    NetworkPathKind path = NetworkPathKind::lan;  // connected, streaming
    std::string errorText{};                      // error

    friend bool operator==(const HostServerState&, const HostServerState&) = default;

    static HostServerState connected(std::string deviceName, NetworkPathKind path) {
        return {.kind = Kind::connected, .deviceName = std::move(deviceName), .path = path};
    }
    static HostServerState streaming(std::string deviceName, NetworkPathKind path) {
        return {.kind = Kind::streaming, .deviceName = std::move(deviceName), .path = path};
    }
    static HostServerState error(std::string text) { return {.kind = Kind::error, .errorText = std::move(text)}; }
    static HostServerState stopped() { return {.kind = Kind::stopped}; }
    static HostServerState listening() { return {.kind = Kind::listening}; }
};

// "listening", "connected(iPad, LAN 局域网)", "error(TCP 监听错误: …)".
std::string toString(const HostServerState& state);

}  // namespace orvane
