#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// Which role the one executable plays, decided from the argument list before
// anything of the host exists. Exact whole-element matches only: no case
// folding, no "--switch=value" form.
struct EntryMode {
    enum class Kind { app, agent };
    Kind kind = Kind::app;
    std::string agentConfigPath{};  // agent only
    friend bool operator==(const EntryMode&, const EntryMode&) = default;
};

// The guest's view of the folder the host shares with it.
inline constexpr std::string_view defaultAgentConfigPath = "/Volumes/My Shared Files/OrvaneSeat/agent-config.json";

// `arguments` as the process got them, the program path first; every element
// is tested, the program path included.
EntryMode decideEntryMode(std::span<const std::string> arguments);

// The overrides that let several hosts run side by side on loopback (tests)
// and keep a test host off the local network.
struct AppCommandLine {
    std::optional<uint16_t> controlPort{};
    std::optional<uint16_t> mediaPort{};
    std::optional<uint16_t> punchPort{};
    std::optional<uint16_t> dashboardPort{};  // 0: no dashboard
    std::optional<std::string> listenAddress{};  // numeric IPv4 or IPv6
    bool noAdvertise = false;
    friend bool operator==(const AppCommandLine&, const AppCommandLine&) = default;
};

// Reads the overrides; other arguments are left to their readers. Fails with
// a one-line reason when an override lacks its value or the value is not a
// port (0…65535, digits only) or a numeric address.
std::optional<AppCommandLine> parseAppCommandLine(std::span<const std::string> arguments, std::string& failure);

}  // namespace orvane
