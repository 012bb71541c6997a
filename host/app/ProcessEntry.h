#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop/DesktopJournal.h"
#include "platform/desktop/DesktopScene.h"

namespace orvane {

// Which role the one executable plays, decided from the argument list before
// anything of the host exists. Exact whole-element matches only: no case
// folding, no "--switch=value" form.
// The desktop the host runs on: the simulated one, or the X server of DISPLAY.
enum class DesktopKind : uint8_t { simulated, x11 };

struct EntryMode {
    enum class Kind { app, agent };
    Kind kind = Kind::app;
    std::string agentConfigPath{};                 // agent only
    DesktopKind desktop = DesktopKind::simulated;  // agent only: "--desktop x11"
    friend bool operator==(const EntryMode&, const EntryMode&) = default;
};

// The guest's view of the folder the host shares with it.
inline constexpr std::string_view defaultAgentConfigPath = "/Volumes/My Shared Files/OrvaneSeat/agent-config.json";

// `arguments` as the process got them, the program path first; every element
// is tested, the program path included.
EntryMode decideEntryMode(std::span<const std::string> arguments);

// What the program's own command line asks for: the overrides that let
// several hosts run side by side on loopback (tests) and keep a test host off
// the local network, and the switches other readers act on.
struct AppCommandLine {
    bool help = false;
    std::optional<uint16_t> controlPort{};
    std::optional<uint16_t> mediaPort{};
    std::optional<uint16_t> punchPort{};
    std::optional<uint16_t> dashboardPort{};     // 0: no dashboard
    bool dashboardLink = false;                  // print a login link of the running host and exit
    std::optional<std::string> listenAddress{};  // numeric IPv4 or IPv6
    bool noAdvertise = false;
    bool autoInstallSeat = false;
    std::optional<std::string> agentConfigPath{};
    DesktopKind desktop = DesktopKind::simulated;
    std::optional<uint16_t> seatBridgePort{};
    // Test seams of the simulated desktop, off unless named: the scene it
    // starts with, and the file its effects are journalled to.
    std::optional<std::string> scenePath{};
    std::optional<std::string> desktopJournalPath{};
    friend bool operator==(const AppCommandLine&, const AppCommandLine&) = default;
};

// One row of the command line: its name, the value it takes (empty for a
// switch), what the usage shows as its default, one line of help, and how
// its value lands in the record (a failure text names the flag's demand).
struct AppCommandLineFlag {
    std::string_view name{};
    std::string_view alias{};
    std::string_view valueName{};
    std::string_view defaultText{};
    std::string_view help{};
    std::optional<std::string> (*apply)(AppCommandLine& line, std::string_view value) = nullptr;
};

// Every flag the program knows, in the order the usage lists them.
std::span<const AppCommandLineFlag> appCommandLineFlags();

// Reads the whole command line (the program path first). Fails with one line
// naming the flag when a flag is unknown, lacks its value, or the value is not
// a port (1…65535, digits only) or a numeric address; nothing else is
// accepted, so a typing error never starts a host with settings it did not ask
// for.
std::optional<AppCommandLine> parseAppCommandLine(std::span<const std::string> arguments, std::string& failure);

// The usage text: a synopsis line, then one line per flag with its default.
std::string appCommandLineUsage(std::string_view program);

// What the desktop seams of a command line name, made before anything of the
// host starts: the scene read from its file (none: the default scene), then
// the journal opened (none: no journal).
struct DesktopSeams {
    std::optional<DesktopScene> scene{};
    std::shared_ptr<DesktopJournal> journal{};
};

// Fails with one line naming the flag and why: the scene file cannot be read
// (not a regular file, over the loader's size limit) or the loader refuses
// it; the journal cannot be opened (a symbolic link, say). A refused scene
// creates no journal file.
std::expected<DesktopSeams, std::string> openDesktopSeams(const AppCommandLine& line);

}  // namespace orvane
