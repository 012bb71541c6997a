#include "host/app/ProcessEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ProcessEntryTest, ReadsTheTestOverridesAndRefusesBadValues) {
    std::string failure;
    const std::vector<std::string> good = {"orvane-host", "--control-port", "0",      "--media-port",
                                           "65535",       "--punch-port",   "9472",   "--listen-address",
                                           "::1",         "--no-advertise", "--other"};
    const auto parsed = parseAppCommandLine(good, failure);
    ASSERT_TRUE(parsed) << failure;
    EXPECT_EQ(
        *parsed,
        (AppCommandLine{
            .controlPort = 0, .mediaPort = 65535, .punchPort = 9472, .listenAddress = "::1", .noAdvertise = true}));
    EXPECT_EQ(parseAppCommandLine(std::vector<std::string>{"orvane-host"}, failure), AppCommandLine{});

    const std::vector<std::vector<std::string>> bad = {
        {"h", "--control-port"},
        {"h", "--control-port", "65536"},
        {"h", "--media-port", "-1"},
        {"h", "--punch-port", "12a"},
        {"h", "--punch-port", ""},
        {"h", "--control-port", "+80"},
        {"h", "--listen-address", "localhost"},
        {"h", "--listen-address", "127.0.0.1; rm"},
    };
    for (const auto& arguments : bad) {
        SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : "<none>"));
        failure.clear();
        EXPECT_FALSE(parseAppCommandLine(arguments, failure));
        EXPECT_FALSE(failure.empty());
    }
}

}  // namespace
}  // namespace orvane
