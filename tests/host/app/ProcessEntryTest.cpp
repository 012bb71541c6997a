#include "host/app/ProcessEntry.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host/server/HostServer.h"
#include "platform/desktop/DesktopSceneLoader.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using Kind = EntryMode::Kind;
const std::string defaultPath(defaultAgentConfigPath);

TEST(ProcessEntryTest, DecidesTheModeFromWholeArgumentsOnly) {
    struct Case {
        std::vector<std::string> arguments;
        EntryMode expected;
    };
    const std::vector<Case> cases = {
        {{"orvane-host"}, {}},
        {{"orvane-host", "--seat-agent"}, {Kind::agent, defaultPath}},
        {{"orvane-host", "--seat-agent", "--agent-config", "/tmp/a.json"}, {Kind::agent, "/tmp/a.json"}},
        {{"orvane-host", "--agent-config", "/tmp/a.json", "--seat-agent"}, {Kind::agent, "/tmp/a.json"}},
        {{"orvane-host", "--seat-agent", "--agent-config"}, {Kind::agent, defaultPath}},
        {{"orvane-host", "--seat-agent", "--agent-config", "--seat-agent"}, {Kind::agent, "--seat-agent"}},
        {{"orvane-host", "--seat-agent", "--agent-config", "first", "--agent-config", "second"},
         {Kind::agent, "first"}},
        {{"orvane-host", "--agent-config", "/tmp/a.json"}, {}},
        {{"orvane-host", "--SEAT-AGENT"}, {}},
        {{"orvane-host", "--seat-agent=yes"}, {}},
        {{"orvane-host", "--seat-agent", "--agent-config=/tmp/a.json"}, {Kind::agent, defaultPath}},
        // The guest's own X server only when named; any other desktop is the simulated one.
        {{"orvane-host", "--seat-agent", "--desktop", "x11"}, {Kind::agent, defaultPath, DesktopKind::x11}},
        {{"orvane-host", "--desktop", "x11", "--seat-agent", "--agent-config", "/tmp/a.json"},
         {Kind::agent, "/tmp/a.json", DesktopKind::x11}},
        {{"orvane-host", "--seat-agent", "--desktop", "X11"}, {Kind::agent, defaultPath}},
        {{"orvane-host", "--seat-agent", "--desktop"}, {Kind::agent, defaultPath}},
        {{"orvane-host", "--desktop", "x11"}, {}},
        // The program path is an element like any other.
        {{"--seat-agent"}, {Kind::agent, defaultPath}},
        {{}, {}},
    };
    for (const auto& test : cases) {
        std::string joined;
        for (const auto& argument : test.arguments) joined += argument + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(decideEntryMode(test.arguments), test.expected);
    }
}

TEST(ProcessEntryTest, ReadsEveryFlagOfTheTable) {
    std::string failure;
    const std::vector<std::string> good = {"orvane-host",
                                           "--control-port",
                                           "1",
                                           "--media-port",
                                           "65535",
                                           "--punch-port",
                                           "9472",
                                           "--listen-address",
                                           "::1",
                                           "--no-advertise",
                                           "--auto-install-seat",
                                           "--agent-config",
                                           "/tmp/a.json",
                                           "--dashboard-port",
                                           "0",
                                           "--dashboard-link",
                                           "--desktop",
                                           "x11"};
    const auto parsed = parseAppCommandLine(good, failure);
    ASSERT_TRUE(parsed) << failure;
    EXPECT_EQ(*parsed, (AppCommandLine{.controlPort = 1,
                                       .mediaPort = 65535,
                                       .punchPort = 9472,
                                       .dashboardPort = 0,
                                       .dashboardLink = true,
                                       .listenAddress = "::1",
                                       .noAdvertise = true,
                                       .autoInstallSeat = true,
                                       .agentConfigPath = "/tmp/a.json",
                                       .desktop = DesktopKind::x11}));
    EXPECT_EQ(parseAppCommandLine(std::vector<std::string>{"orvane-host"}, failure), AppCommandLine{});
    for (const auto& help : {"--help", "-h"}) {
        const auto asked = parseAppCommandLine(std::vector<std::string>{"orvane-host", help}, failure);
        ASSERT_TRUE(asked);
        EXPECT_TRUE(asked->help);
    }
    const auto seams = parseAppCommandLine(
        std::vector<std::string>{"h", "--scene", "s.json", "--desktop-journal", "j", "--desktop", "simulated"},
        failure);
    ASSERT_TRUE(seams) << failure;
    EXPECT_EQ(*seams, (AppCommandLine{.scenePath = "s.json", .desktopJournalPath = "j"}));
}

// The seams' files are read before the host starts: the scene as the loader
// reads it, the journal opened; a failure names the flag.
TEST(ProcessEntryTest, OpensTheDesktopSeamsBeforeTheStart) {
    testing::TemporaryFolder folder;
    const std::string text = R"({"hostPid": 7, "displays": [{"id": 1, "bounds": {"x": 0, "y": 0, "width": 800,
        "height": 600}, "mode": {"pixelWidth": 800, "pixelHeight": 600, "refreshRate": 60}, "main": true}]})";
    std::ofstream(folder / "scene.json") << text;
    const auto journal = (folder / "journal").string();
    const auto opened =
        openDesktopSeams({.scenePath = (folder / "scene.json").string(), .desktopJournalPath = journal});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->scene, loadDesktopScene(text).value());
    ASSERT_TRUE(opened->journal);
    EXPECT_TRUE(opened->journal->isOn());
    EXPECT_EQ(testing::fileMode(journal), 0600u);

    const auto none = openDesktopSeams({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->scene);
    EXPECT_FALSE(none->journal);

    std::ofstream(folder / "big.json") << std::string(SceneLimits::maxTextBytes + 1, ' ');
    for (const auto& [line, start] :
         {std::pair{AppCommandLine{.scenePath = (folder / "big.json").string()}, "--scene "},
          std::pair{AppCommandLine{.scenePath = "/dev/null"}, "--scene "},
          std::pair{AppCommandLine{.desktopJournalPath = folder.path().string()}, "--desktop-journal "}}) {
        const auto refused = openDesktopSeams(line);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(start)) << refused.error();
    }
}

TEST(ProcessEntryTest, RefusesWithOneLineNamingTheFlag) {
    struct Case {
        std::vector<std::string> arguments;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{"h", "--bogus"}, "unknown option --bogus (see --help)"},
        {{"h", "--control-port=80"}, "unknown option --control-port=80 (see --help)"},
        {{"h", "stray"}, "unexpected argument \"stray\" (see --help)"},
        {{"h", "--control-port"}, "--control-port needs a value <port>"},
        {{"h", "--control-port", "0"}, "--control-port takes a port from 1 to 65535, not \"0\""},
        {{"h", "--control-port", "65536"}, "--control-port takes a port from 1 to 65535, not \"65536\""},
        {{"h", "--media-port", "-1"}, "--media-port takes a port from 1 to 65535, not \"-1\""},
        {{"h", "--punch-port", "12a"}, "--punch-port takes a port from 1 to 65535, not \"12a\""},
        {{"h", "--punch-port", ""}, "--punch-port takes a port from 1 to 65535, not \"\""},
        {{"h", "--control-port", "+80"}, "--control-port takes a port from 1 to 65535, not \"+80\""},
        {{"h", "--listen-address", "localhost"},
         "--listen-address takes a numeric IPv4 or IPv6 address, not \"localhost\""},
        {{"h", "--listen-address", "127.0.0.1; rm"},
         "--listen-address takes a numeric IPv4 or IPv6 address, not \"127.0.0.1; rm\""},
        {{"h", "--no-advertise", "--help", "--bogus"}, "unknown option --bogus (see --help)"},
        {{"h", "--dashboard-port", "-1"}, "--dashboard-port takes a port from 0 (off) to 65535, not \"-1\""},
        {{"h", "--desktop", "wayland"}, "--desktop takes simulated or x11, not \"wayland\""},
        {{"h", "--scene"}, "--scene needs a value <file>"},
        {{"h", "--desktop-journal", ""}, "--desktop-journal takes a file, not \"\""},
        {{"h", "--scene", "s.json", "--desktop", "x11"}, "--scene needs --desktop simulated"},
        {{"h", "--desktop", "x11", "--desktop-journal", "j"}, "--desktop-journal needs --desktop simulated"},
    };
    for (const auto& test : cases) {
        std::string joined;
        for (const auto& argument : test.arguments) joined += argument + " ";
        SCOPED_TRACE(joined);
        std::string failure;
        EXPECT_FALSE(parseAppCommandLine(test.arguments, failure));
        EXPECT_EQ(failure, test.failure);
    }
}

// One line per flag, each with its default; the port defaults are the ones
// the server starts with when no flag is given.
TEST(ProcessEntryTest, TheUsageListsEveryFlagWithItsDefault) {
    const std::string usage = appCommandLineUsage("orvane-host");
    EXPECT_TRUE(usage.starts_with("usage: orvane-host [option...]\n"));
    EXPECT_EQ(static_cast<size_t>(std::count(usage.begin(), usage.end(), '\n')), appCommandLineFlags().size() + 1);
    for (const auto& flag : appCommandLineFlags()) {
        SCOPED_TRACE(flag.name);
        EXPECT_NE(usage.find(flag.name), std::string::npos);
        EXPECT_FALSE(flag.help.empty());
    }
    const HostServer::Options defaults;
    for (const auto& [name, port] :
         {std::pair{"--control-port <port>", defaults.controlPort},
          std::pair{"--media-port <port>", defaults.mediaPort}, std::pair{"--punch-port <port>", defaults.punchPort}}) {
        const auto at = usage.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        const std::string line = usage.substr(at, usage.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with(fmt::format("(default: {})", port))) << line;
    }
}

}  // namespace
}  // namespace orvane
