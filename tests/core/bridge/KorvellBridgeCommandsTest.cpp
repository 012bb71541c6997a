// The commands on their own: requests mapped to the actions they hand the
// owner, the controls they leave held, and the watchdog's release step on
// literal monotonic times, with recording neighbours instead of the server.

#include "core/bridge/KorvellBridgeCommands.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"
#include "tests/core/bridge/support/BridgePrinting.h"

namespace orvane {
namespace korvell_bridge_commands_test {
namespace {

using Actions = KorvellBridgeInputActions;
using Debug = KorvellBridgeCommands::DebugState;
using Packet = KorvellRealtimePacket;
using Json = json::Json;

constexpr uint64_t second = 1'000'000'000;

InputEvent button(uint8_t code, bool down) { return InputEvent::mouseButton(code, down, -1, -1, 1); }

class KorvellBridgeCommandsTest : public ::testing::Test {
  protected:
    KorvellHTTPResponse request(std::string method, std::string target, std::string body = "") {
        const auto http = KorvellHTTPRequest::make(method, target, {}, toBytes(body));
        if (http.path == "/api/v2/gamepad") return commands.handleGamepad(http, auth);
        if (http.path == "/api/v2/windows/close") return commands.handleWindow(http, auth, true);
        if (http.path == "/api/v2/windows/focus") return commands.handleWindow(http, auth, false);
        return commands.handleCommand(http, auth);
    }
    static Json bodyOf(const KorvellHTTPResponse& response) {
        return Json::parse(toString(response.body), nullptr, false);
    }
    std::vector<Actions> takePerformed() { return std::exchange(performed, {}); }

    const KorvellAuthenticatedHTTP auth{.deviceID = "phone-1"};
    std::vector<Actions> performed;
    std::vector<std::string> windowCalls;
    std::vector<std::pair<KorvellBridgeCommands::Rumble, std::string>> rumbles;
    KorvellBridgeCommands commands{{
        .perform = [this](Actions actions) { performed.push_back(std::move(actions)); },
        .windows =
            [] {
                return std::vector<KorvellBridgeRemoteContext::WindowEntry>{{.id = "wid:42"}, {.id = "w7"}};
            },
        .focusWindow = [this](const std::string& id) { windowCalls.push_back("focus:" + id); },
        .closeWindow = [this](const std::string& id) { windowCalls.push_back("close:" + id); },
        .sendRumble = [this](KorvellBridgeCommands::Rumble rumble,
                             const std::string& deviceID) { rumbles.emplace_back(rumble, deviceID); },
        .platformWireValue = [] { return std::string("windows"); },
    }};
};

// One command after the other on one object: what each hands the owner and
// which buttons stay held after it.
TEST_F(KorvellBridgeCommandsTest, CommandsMapToTheirActionsAndShareTheHeldButtons) {
    struct Row {
        std::string method;
        std::string target;
        std::string body;
        Actions actions;
        std::set<uint8_t> held;
    };
    const std::vector<Row> rows = {
        {"GET", "/api/v2/cmd?c=down&b=right", "", {.pointerActivity = true, .events = {button(1, true)}}, {1}},
        {"GET", "/api/v2/cmd?c=DOWN", "", {.pointerActivity = true, .events = {button(0, true)}}, {0, 1}},
        {"POST", "/api/v2/cmd", R"({"action":"Capture"})", {.screenshot = true}, {0, 1}},
        {"GET", "/api/v2/cmd?c=screenshot", "", {.screenshot = true}, {0, 1}},
        {"GET",
         "/api/v2/cmd?c=scroll&dx=1&dy=-2",
         "",
         {.pointerActivity = true, .events = {InputEvent::scroll(1, -2, false, 2)}},
         {0, 1}},
        {"GET", "/api/v2/cmd?c=minimize", "", {.events = {InputEvent::quickAction(QuickMacAction::appExpose)}}, {0, 1}},
        {"GET", "/api/v2/cmd?c=up&b=1", "", {.events = {button(1, false)}}, {0}},
        {"POST", "/api/v2/cmd", R"({"action":"release_all"})", {.events = {button(0, false)}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target + " " + row.body);
        const auto response = request(row.method, row.target, row.body);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(takePerformed(), std::vector{row.actions});
        EXPECT_EQ(commands.debugState().heldMouseButtons, row.held);
    }
    EXPECT_EQ(bodyOf(request("GET", "/api/v2/cmd?x=1")), (Json{{"ok", false}, {"error", "missing c"}}));
    EXPECT_TRUE(performed.empty()) << "a refused command does nothing";
}

TEST_F(KorvellBridgeCommandsTest, WindowRequestsReachTheNamedWindowOrAreRefused) {
    EXPECT_EQ(bodyOf(request("GET", "/api/v2/windows/focus?index=1")), (Json{{"ok", true}, {"id", "w7"}}));
    EXPECT_EQ(bodyOf(request("POST", "/api/v2/windows/close", R"({"id":"42"})")),
              (Json{{"ok", true}, {"id", "wid:42"}}));
    EXPECT_EQ(request("GET", "/api/v2/windows/close?index=2").statusCode, 400);
    EXPECT_EQ(windowCalls, (std::vector<std::string>{"focus:w7", "close:wid:42"}));
}

TEST_F(KorvellBridgeCommandsTest, TheGamepadRouteSetsTheProfileReleasesThePadAndRumbles) {
    const Actions on = commands.applyPacket({Packet::GamepadState{.flags = 0x01}}, 5 * second);
    EXPECT_EQ(on.gamepadActivity, true);
    ASSERT_TRUE(commands.debugState().gamepadActive);

    const auto response = request("POST", "/api/v2/gamepad",
                                  R"({"profile":"DualShock 4","connected":false,"rumble":{"large":300,"small":-4}})");
    const Json body = bodyOf(response);
    EXPECT_EQ(body["connected"], false);
    EXPECT_EQ(body["profile"], 2);
    EXPECT_EQ(body["platform"], "windows");
    ASSERT_EQ(rumbles.size(), 1u);
    EXPECT_EQ(rumbles[0].first, (KorvellBridgeCommands::Rumble{.largeMotor = 255, .smallMotor = 0, .durationMs = 120}));
    EXPECT_EQ(rumbles[0].second, "phone-1");
    const auto released = takePerformed();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_TRUE(released[0].gamepadReleased);
    EXPECT_FALSE(released[0].events.empty());
    EXPECT_EQ(commands.debugState(), (Debug{.gamepadProfile = GamepadProfile::dualShock4, .lastInputNs = 5 * second}));

    // A GET only reports; the profile stays.
    EXPECT_EQ(bodyOf(request("GET", "/api/v2/gamepad"))["profile"], 2);
    EXPECT_EQ(takePerformed(), std::vector{Actions{}});
}

// The watchdog's step on literal times: the pad after 1.2 s without pad
// input, buttons after 8 s without any input, nothing for a time before the
// last input or with no input at all.
TEST_F(KorvellBridgeCommandsTest, StaleControlsAreReleasedByTheirOwnClocks) {
    const auto stale = [this](uint64_t nowNs) { return commands.releaseStale(nowNs, 8.0, 1.2); };
    EXPECT_EQ(stale(100 * second), Actions{}) << "no input yet";
    EXPECT_EQ(commands.applyPacket({Packet::Button{0, 0, 1}}, 10 * second).events, std::vector{button(0, true)});
    EXPECT_EQ(commands.applyPacket({Packet::GamepadState{.flags = 0x01}}, 11 * second).gamepadActivity, true);
    EXPECT_EQ(commands.applyPacket({Packet::Heartbeat{}}, 12 * second), Actions{}) << "a heartbeat only counts";
    EXPECT_EQ(commands.debugState().lastInputNs, 12 * second);
    EXPECT_EQ(commands.debugState().lastGamepadInputNs, 11 * second);

    EXPECT_EQ(stale(11 * second + 1'199'999'999), Actions{});
    EXPECT_EQ(stale(5 * second), Actions{}) << "a clock that went back";
    const Actions pad = stale(11 * second + 1'200'000'000);
    EXPECT_TRUE(pad.gamepadReleased);
    EXPECT_EQ(commands.debugState().heldMouseButtons, std::set<uint8_t>{0}) << "the button is not due yet";

    EXPECT_EQ(stale(20 * second - 1), Actions{});
    EXPECT_EQ(stale(20 * second), (Actions{.events = {button(0, false)}}));
    EXPECT_EQ(stale(30 * second), Actions{});

    commands.forgetLastInput();
    EXPECT_EQ(commands.debugState(), Debug{});
}

}  // namespace
}  // namespace korvell_bridge_commands_test
}  // namespace orvane
