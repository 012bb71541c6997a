#include "host/app/ProcessEntry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/common/FileDescriptor.h"
#include "platform/desktop/DesktopSceneLoader.h"

namespace orvane {

namespace {

constexpr std::string_view seatAgentSwitch = "--seat-agent";
constexpr std::string_view agentConfigSwitch = "--agent-config";
constexpr std::string_view desktopSwitch = "--desktop";

// Port 0 would ask the system for any port, which no client could find: the
// pairing link would carry a port nothing listens on.
std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool isNumericAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

template <std::optional<uint16_t> AppCommandLine::*port>
std::optional<std::string> applyPort(AppCommandLine& line, std::string_view value) {
    line.*port = parsePort(value);
    if (line.*port) return std::nullopt;
    return fmt::format("takes a port from 1 to 65535, not \"{}\"", value);
}

template <bool AppCommandLine::*flag>
std::optional<std::string> applySwitch(AppCommandLine& line, std::string_view) {
    line.*flag = true;
    return std::nullopt;
}

// The dashboard's port may also be 0, which turns the dashboard off.
std::optional<std::string> applyDashboardPort(AppCommandLine& line, std::string_view value) {
    if (value == "0") {
        line.dashboardPort = 0;
        return std::nullopt;
    }
    line.dashboardPort = parsePort(value);
    if (line.dashboardPort) return std::nullopt;
    return fmt::format("takes a port from 0 (off) to 65535, not \"{}\"", value);
}

std::optional<std::string> applyListenAddress(AppCommandLine& line, std::string_view value) {
    const std::string text(value);
    if (!isNumericAddress(text)) return fmt::format("takes a numeric IPv4 or IPv6 address, not \"{}\"", value);
    line.listenAddress = text;
    return std::nullopt;
}

std::optional<std::string> applyDesktop(AppCommandLine& line, std::string_view value) {
    if (value == "simulated") {
        line.desktop = DesktopKind::simulated;
    } else if (value == "x11") {
        line.desktop = DesktopKind::x11;
    } else {
        return fmt::format("takes simulated or x11, not \"{}\"", value);
    }
    return std::nullopt;
}

template <std::optional<std::string> AppCommandLine::*path>
std::optional<std::string> applyFile(AppCommandLine& line, std::string_view value) {
    if (value.empty()) return std::string("takes a file, not \"\"");
    line.*path = std::string(value);
    return std::nullopt;
}

// The whole of a regular file, refused beyond `limit` bytes; the failure
// says why.
std::expected<std::string, std::string> readSmallFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: a FIFO named here must not hold the start.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::unexpected(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    }
    if (!S_ISREG(status.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
        if (got == 0) return text;
        if (text.size() + static_cast<size_t>(got) > limit) {
            return std::unexpected(fmt::format("{} is larger than {} bytes", path, limit));
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

// One row per flag; a new flag is one more row.
constexpr auto flags = std::to_array<AppCommandLineFlag>({
    {.name = "--help", .alias = "-h", .help = "print this usage and exit", .apply = applySwitch<&AppCommandLine::help>},
    {.name = "--control-port",
     .valueName = "<port>",
     .defaultText = "9470",
     .help = "TCP port of the control channel",
     .apply = applyPort<&AppCommandLine::controlPort>},
    {.name = "--media-port",
     .valueName = "<port>",
     .defaultText = "9471",
     .help = "UDP port of the media channel",
     .apply = applyPort<&AppCommandLine::mediaPort>},
    {.name = "--punch-port",
     .valueName = "<port>",
     .defaultText = "9472",
     .help = "UDP port of the IPv4 hole-punching socket",
     .apply = applyPort<&AppCommandLine::punchPort>},
    {.name = "--dashboard-port",
     .valueName = "<port>",
     .defaultText = "9473, or the setting OrvaneHost.dashboardPort",
     .help = "TCP port of the dashboard page on 127.0.0.1; 0 turns it off",
     .apply = applyDashboardPort},
    {.name = "--dashboard-link",
     .defaultText = "off",
     .help = "print a new one-time login link of the running host's dashboard and exit",
     .apply = applySwitch<&AppCommandLine::dashboardLink>},
    {.name = "--listen-address",
     .valueName = "<address>",
     .defaultText = "every address",
     .help = "numeric IPv4 or IPv6 address every socket of the host binds",
     .apply = applyListenAddress},
    {.name = "--no-advertise",
     .defaultText = "advertise",
     .help = "do not announce the host on the local network",
     .apply = applySwitch<&AppCommandLine::noAdvertise>},
    {.name = "--desktop",
     .valueName = "<simulated|x11>",
     .defaultText = "simulated",
     .help = "the desktop the host runs on; x11: the X server of DISPLAY",
     .apply = applyDesktop},
    {.name = "--auto-install-seat",
     .defaultText = "off",
     .help = "set up the isolated seat at start when it is missing",
     .apply = applySwitch<&AppCommandLine::autoInstallSeat>},
    {.name = seatAgentSwitch,
     .defaultText = "off",
     .help = "run as the seat agent inside a guest",
     .apply = [](AppCommandLine&, std::string_view) -> std::optional<std::string> { return std::nullopt; }},
    {.name = agentConfigSwitch,
     .valueName = "<file>",
     .defaultText = defaultAgentConfigPath,
     .help = "the seat agent's configuration",
     .apply = [](AppCommandLine& line, std::string_view value) -> std::optional<std::string> {
         line.agentConfigPath = std::string(value);
         return std::nullopt;
     }},
    {.name = "--seat-bridge-port",
     .valueName = "<port>",
     .defaultText = "9475, or the setting OrvaneHost.seat.bridgePort",
     .help = "TCP port of the isolated seat's bridge (and the port its agent dials)",
     .apply = applyPort<&AppCommandLine::seatBridgePort>},
    {.name = "--scene",
     .valueName = "<file>",
     .defaultText = "the built-in scene",
     .help = "the simulated desktop's starting scene, a JSON file (--desktop simulated only)",
     .apply = applyFile<&AppCommandLine::scenePath>},
    {.name = "--desktop-journal",
     .valueName = "<file>",
     .defaultText = "off",
     .help = "append one JSON line per effect of the simulated desktop to the file (--desktop simulated only)",
     .apply = applyFile<&AppCommandLine::desktopJournalPath>},
});

const AppCommandLineFlag* findFlag(std::string_view name) {
    const auto found = std::find_if(flags.begin(), flags.end(), [name](const AppCommandLineFlag& flag) {
        return flag.name == name || (!flag.alias.empty() && flag.alias == name);
    });
    return found == flags.end() ? nullptr : &*found;
}

}  // namespace

EntryMode decideEntryMode(std::span<const std::string> arguments) {
    if (std::find(arguments.begin(), arguments.end(), seatAgentSwitch) == arguments.end()) return {};
    EntryMode mode{.kind = EntryMode::Kind::agent, .agentConfigPath = std::string(defaultAgentConfigPath)};
    const auto config = std::find(arguments.begin(), arguments.end(), agentConfigSwitch);
    if (config != arguments.end() && std::next(config) != arguments.end()) mode.agentConfigPath = *std::next(config);
    // The guest's own desktop: its X server when asked, else the simulated one.
    const auto desktop = std::find(arguments.begin(), arguments.end(), desktopSwitch);
    if (desktop != arguments.end() && std::next(desktop) != arguments.end() && *std::next(desktop) == "x11") {
        mode.desktop = DesktopKind::x11;
    }
    return mode;
}

std::span<const AppCommandLineFlag> appCommandLineFlags() { return flags; }

std::optional<AppCommandLine> parseAppCommandLine(std::span<const std::string> arguments, std::string& failure) {
    AppCommandLine parsed;
    for (size_t at = 1; at < arguments.size(); ++at) {
        const std::string& name = arguments[at];
        const AppCommandLineFlag* flag = findFlag(name);
        if (!flag) {
            failure = name.starts_with("-") ? fmt::format("unknown option {} (see --help)", name)
                                            : fmt::format("unexpected argument \"{}\" (see --help)", name);
            return std::nullopt;
        }
        std::string_view value;
        if (!flag->valueName.empty()) {
            if (at + 1 >= arguments.size()) {
                failure = fmt::format("{} needs a value {}", name, flag->valueName);
                return std::nullopt;
            }
            value = arguments[++at];
        }
        if (auto refused = flag->apply(parsed, value)) {
            failure = fmt::format("{} {}", name, *refused);
            return std::nullopt;
        }
    }
    // The seams reach into the simulated desktop alone: on X11 they would
    // silently do nothing.
    if (parsed.desktop != DesktopKind::simulated) {
        for (const auto& [given, name] : {std::pair{parsed.scenePath.has_value(), "--scene"},
                                          std::pair{parsed.desktopJournalPath.has_value(), "--desktop-journal"}}) {
            if (!given) continue;
            failure = fmt::format("{} needs --desktop simulated", name);
            return std::nullopt;
        }
    }
    return parsed;
}

std::expected<DesktopSeams, std::string> openDesktopSeams(const AppCommandLine& line) {
    DesktopSeams seams;
    if (line.scenePath) {
        auto text = readSmallFile(*line.scenePath, SceneLimits::maxTextBytes);
        if (!text) return std::unexpected(fmt::format("--scene {}", text.error()));
        auto scene = loadDesktopScene(*text);
        if (!scene) return std::unexpected(fmt::format("--scene {}: {}", *line.scenePath, message(scene.error())));
        seams.scene = std::move(*scene);
    }
    if (line.desktopJournalPath) {
        auto journal = DesktopJournal::open(*line.desktopJournalPath);
        if (!journal) return std::unexpected(fmt::format("--desktop-journal {}", journal.error()));
        seams.journal = std::move(*journal);
    }
    return seams;
}

std::string appCommandLineUsage(std::string_view program) {
    std::string usage = fmt::format("usage: {} [option...]\n", program);
    for (const auto& flag : flags) {
        std::string names(flag.name);
        if (!flag.alias.empty()) names = fmt::format("{}, {}", flag.alias, flag.name);
        if (!flag.valueName.empty()) names += fmt::format(" {}", flag.valueName);
        std::string line = fmt::format("  {:<28} {}", names, flag.help);
        if (!flag.defaultText.empty()) line += fmt::format(" (default: {})", flag.defaultText);
        usage += line + "\n";
    }
    return usage;
}

}  // namespace orvane
