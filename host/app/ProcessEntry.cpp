#include "host/app/ProcessEntry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace orvane {

namespace {

constexpr std::string_view seatAgentSwitch = "--seat-agent";
constexpr std::string_view agentConfigSwitch = "--agent-config";

std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool isNumericAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

EntryMode decideEntryMode(std::span<const std::string> arguments) {
    if (std::find(arguments.begin(), arguments.end(), seatAgentSwitch) == arguments.end()) return {};
    EntryMode mode{.kind = EntryMode::Kind::agent, .agentConfigPath = std::string(defaultAgentConfigPath)};
    const auto config = std::find(arguments.begin(), arguments.end(), agentConfigSwitch);
    if (config != arguments.end() && std::next(config) != arguments.end()) mode.agentConfigPath = *std::next(config);
    return mode;
}

std::optional<AppCommandLine> parseAppCommandLine(std::span<const std::string> arguments, std::string& failure) {
    AppCommandLine parsed;
    for (size_t at = 1; at < arguments.size(); ++at) {
        const std::string& name = arguments[at];
        if (name == "--no-advertise") {
            parsed.noAdvertise = true;
            continue;
        }
        std::optional<uint16_t>* port = name == "--control-port" ? &parsed.controlPort
                                        : name == "--media-port" ? &parsed.mediaPort
                                        : name == "--punch-port" ? &parsed.punchPort
                                        : name == "--dashboard-port" ? &parsed.dashboardPort
                                                                 : nullptr;
        if (!port && name != "--listen-address") continue;
        if (at + 1 >= arguments.size()) {
            failure = name + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++at];
        if (port) {
            *port = parsePort(value);
            if (!*port) {
                failure = name + " takes a port from 0 to 65535, not \"" + value + "\"";
                return std::nullopt;
            }
        } else if (isNumericAddress(value)) {
            parsed.listenAddress = value;
        } else {
            failure = "--listen-address takes a numeric IPv4 or IPv6 address, not \"" + value + "\"";
            return std::nullopt;
        }
    }
    return parsed;
}

}  // namespace orvane
