// The companion HTTP API over handleHTTPRequest with recording callbacks: the
// routes, documents and commands as one table, then authentication on the
// routes, pairing with its PIN rules on virtual time, and the mended faults.

#include "core/bridge/KorvellBridgeServer.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/bridge/KorvellInputTranslator.h"
#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/crypto/P256.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"

namespace orvane {
namespace korvell_bridge_server_http_test {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
using Calls = std::vector<std::string>;
using Events = std::vector<InputEvent>;

class KorvellBridgeServerHTTPTest : public testing::BridgeServerFixture {
  protected:
    void SetUp() override {
        phone = device("phone-1", "iPhone");
        other = device("phone-2", "iPhone");
        pair({phone, other});
        server = makeServer();
        server->setOnFocusWindow([this](const std::string& id) { recorder.record("focus:" + id); });
        server->setOnCloseWindow([this](const std::string& id) { recorder.record("close:" + id); });
        server->setOnWriteClipboard([this](const std::string& text) { recorder.record("clipboard:" + text); });
        server->setOnReadClipboard([this]() -> std::optional<std::string> { return clipboard; });
        server->setOnTriggerScreenshot([this] { recorder.record("screenshot"); });
    }

    KorvellBridgeServer::WallTime now() const {
        return KorvellBridgeServer::WallTime(std::chrono::microseconds(runtime.clock().wallUs()));
    }

    // A request as the companion signs it, with a fresh nonce each time.
    KorvellHTTPRequest signedRequest(std::string method, std::string target, std::string body = "",
                                     const KorvellBridgePairedDevice* by = nullptr) {
        by = by ? by : &phone;
        const std::string nonce = "nonce-" + std::to_string(++nonces);
        const int64_t timestamp = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        const std::string hash = KorvellBridgeCrypto::sha256Hex(asBytes(body));
        const KorvellRequestFields fields{.deviceID = by->deviceID,
                                          .timestamp = timestamp,
                                          .method = method,
                                          .pathAndQuery = target,
                                          .nonce = nonce,
                                          .bodySHA256 = hash};
        return KorvellHTTPRequest::make(
            method, target,
            {{"X-QX-Device", by->deviceID},
             {"X-QX-TS", std::to_string(timestamp)},
             {"X-QX-Nonce", nonce},
             {"X-QX-Body-SHA256", hash},
             {"X-QX-Sig", KorvellBridgeCrypto::signControlRequest(fields, by->secretBase64).value()}},
            toBytes(body));
    }

    KorvellHTTPResponse handle(const KorvellHTTPRequest& request,
                               KorvellBridgeTrack track = KorvellBridgeTrack::release, bool isAWDL = false) {
        auto response = server->handleHTTPRequest(request, track, isAWDL, now());
        drive();
        return response;
    }

    static Json bodyOf(const KorvellHTTPResponse& response) {
        return Json::parse(toString(response.body), nullptr, false);
    }

    // The gamepad goes active through the realtime channel, as a companion's would.
    void padOn() {
        const KorvellRealtimePacket state{KorvellRealtimePacket::GamepadState{.flags = 0x01}};
        ASSERT_FALSE(server->processIncomingUDPDatagram(companionFrame(phone, state, ++frames), arrival()));
        recorder.takeCalls();
        recorder.takeEvents();
    }

    KorvellBridgePairedDevice phone;
    KorvellBridgePairedDevice other;
    std::shared_ptr<KorvellBridgeServer> server;
    std::optional<std::string> clipboard;
    int nonces = 0;
    uint64_t frames = 0;
};

InputEvent key(uint16_t code, bool down, KeyModifiers modifiers = {}) {
    return InputEvent::keyEvent(code, down, modifiers);
}

// Every row is one signed request on a fresh server, with its answer, the
// owner calls and the forwarded events.
TEST_F(KorvellBridgeServerHTTPTest, RoutesDocumentsAndCommands) {
    const KorvellBridgeRemoteContext context{
        .hostName = "  Studio ",
        .frontAppName = "Mail",
        .frontWindowTitle = "Inbox",
        .windows = {{.id = "wid:42", .bundleID = "com.x.mail", .appName = "Mail", .windowTitle = "Inbox"},
                    {.id = "w7", .bundleID = "com.x.notes", .appName = "Notes"},
                    {.id = "w8", .bundleID = "com.x.notes", .appName = "Notes"}},
        .activeWindowIndex = 9};
    const InputEvent cmdC0 = key(8, true, {KeyModifiers::command});
    struct Row {
        std::string name;
        std::string method;
        std::string target;
        std::string body;
        int status;
        Json answer;  // every key given must match
        Calls calls{};
        Events events{};
        std::function<void()> before{};
    };
    const Json ok{{"ok", true}};
    const std::vector<Row> rows = {
        {"ed",
         "GET",
         "/api/v2/ed",
         "",
         200,
         {{"editable", true}, {"has_selection", false}, {"role", "AXTextArea"}, {"pid", 1}, {"app_name", "Mail"}}},
        {"ed sel", "GET", "/api/v2/ed?sel=1", "", 200, {{"editable", false}, {"role", "sel"}}},
        {"ed sel other", "GET", "/api/v2/ed?sel=true", "", 200, {{"editable", true}}},
        {"rail",
         "GET",
         "/api/v2/windows/rail",
         "",
         200,
         {{"active_index", 9},
          {"locked", false},
          {"windows",
           {{{"id", "wid:42"},
             {"bundle_id", "com.x.mail"},
             {"app_name", "Mail"},
             {"window_title", "Inbox"},
             {"same_app_index", 0},
             {"same_app_count", 1}},
            {{"id", "w7"},
             {"bundle_id", "com.x.notes"},
             {"app_name", "Notes"},
             {"window_title", ""},
             {"same_app_index", 0},
             {"same_app_count", 1}},
            {{"id", "w8"},
             {"bundle_id", "com.x.notes"},
             {"app_name", "Notes"},
             {"window_title", ""},
             {"same_app_index", 0},
             {"same_app_count", 1}}}}}},
        {"spotlight json",
         "POST",
         "/api/v2/cmd",
         R"({"action":"Spotlight"})",
         200,
         ok,
         {"input"},
         {InputEvent::quickAction(QuickMacAction::spotlight)}},
        {"json without action needs c",
         "POST",
         "/api/v2/cmd",
         R"({"argument":"x"})",
         400,
         {{"ok", false}, {"error", "missing c"}}},
        {"json screenshot", "POST", "/api/v2/cmd", R"({"action":"capture"})", 200, ok, {"screenshot"}},
        {"minimize",
         "GET",
         "/api/v2/cmd?c=minimize",
         "",
         200,
         ok,
         {"input"},
         {InputEvent::quickAction(QuickMacAction::appExpose)}},
        {"win_min",
         "GET",
         "/api/v2/cmd?c=win_min",
         "",
         200,
         ok,
         {"input"},
         {InputEvent::quickAction(QuickMacAction::minimizeWindow)}},
        {"return is no command", "GET", "/api/v2/cmd?c=return", "", 200, ok},
        {"right click k=0",
         "GET",
         "/api/v2/cmd?c=click&b=right&k=0",
         "",
         200,
         ok,
         {"pointer", "input", "input"},
         {InputEvent::mouseButton(1, true, -1, -1, 1), InputEvent::mouseButton(1, false, -1, -1, 1)}},
        {"click n=300",
         "GET",
         "/api/v2/cmd?c=click&n=300",
         "",
         200,
         ok,
         {"pointer", "input", "input"},
         {InputEvent::mouseButton(0, true, -1, -1, 255), InputEvent::mouseButton(0, false, -1, -1, 255)}},
        {"down",
         "GET",
         "/api/v2/cmd?c=down&b=middle",
         "",
         200,
         ok,
         {"pointer", "input"},
         {InputEvent::mouseButton(2, true, -1, -1, 1)}},
        {"up", "GET", "/api/v2/cmd?c=up", "", 200, ok, {"input"}, {InputEvent::mouseButton(0, false, -1, -1, 1)}},
        {"zoom 2", "GET", "/api/v2/cmd?c=zoom&d=2", "", 200, ok, {"input"}, {InputEvent::magnify(2 * 0.05f)}},
        {"zoom 0", "GET", "/api/v2/cmd?c=zoom&d=0", "", 200, ok},
        {"zoom unparsable", "GET", "/api/v2/cmd?c=zoom&d=x", "", 200, ok},
        {"zoom beyond a float", "GET", "/api/v2/cmd?c=zoom&d=1e39", "", 200, ok},
        {"scroll without deltas",
         "GET",
         "/api/v2/cmd?c=scroll",
         "",
         200,
         ok,
         {"pointer", "input"},
         {InputEvent::scroll(0, 0, false, 2)}},
        {"scroll infinite counts as 0",
         "GET",
         "/api/v2/cmd?c=scroll&dx=1e39&dy=inf",
         "",
         200,
         ok,
         {"pointer", "input"},
         {InputEvent::scroll(0, 0, false, 2)}},
        {"scroll",
         "GET",
         "/api/v2/cmd?c=scroll&dx=-1.5&dy=2e1",
         "",
         200,
         ok,
         {"pointer", "input"},
         {InputEvent::scroll(-1.5f, 20, false, 2)}},
        {"key cmd+c in k",
         "GET",
         "/api/v2/cmd?c=key&k=cmd%2Bc",
         "",
         200,
         ok,
         {"input", "input"},
         {cmdC0, key(8, false, {KeyModifiers::command})}},
        {"key without spec", "GET", "/api/v2/cmd?c=key", "", 200, ok},
        {"type",
         "GET",
         "/api/v2/cmd?c=type&b=3&t=abc&k=RETURN",
         "",
         200,
         ok,
         Calls(9, "input"),
         {key(51, true), key(51, false), key(51, true), key(51, false), key(51, true), key(51, false),
          InputEvent::unicodeText("abc"), key(36, true), key(36, false)}},
        {"esc", "GET", "/api/v2/cmd?c=esc", "", 200, ok, {"input", "input"}, {key(53, true), key(53, false)}},
        {"text", "GET", "/api/v2/cmd?c=text&t=hi+there", "", 200, ok, {"input"}, {InputEvent::unicodeText("hi there")}},
        {"screenshot", "GET", "/api/v2/cmd?c=screenshot", "", 200, ok, {"screenshot"}},
        {"missing c", "GET", "/api/v2/cmd", "", 400, {{"ok", false}, {"error", "missing c"}}},
        {"release_all with pad",
         "GET",
         "/api/v2/cmd?c=release_all",
         "",
         200,
         ok,
         {"input", "input", "gamepad:false"},
         {InputEvent::gamepadState({.flags = GamepadFlags{GamepadFlags::releaseAll}, .seq = 2}),
          InputEvent::gamepadControl(false, GamepadProfile::xbox360)},
         [&] { padOn(); }},
        {"focus number to wid",
         "POST",
         "/api/v2/windows/focus",
         R"({"window_id":42})",
         200,
         {{"ok", true}, {"id", "wid:42"}},
         {"focus:wid:42"}},
        {"activate by query", "GET", "/api/v2/windows/activate?id=%20w7%20", "", 200, {{"id", "w7"}}, {"focus:w7"}},
        {"close bundle",
         "POST",
         "/api/v2/windows/close",
         R"({"bundle_id":"com.x.notes"})",
         200,
         {{"id", "w7"}},
         {"close:w7"}},
        {"close index out of range",
         "POST",
         "/api/v2/windows/close",
         R"({"index":5})",
         400,
         {{"ok", false}, {"error", "missing window id"}}},
        {"close index", "GET", "/api/v2/windows/close?index=2", "", 200, {{"id", "w8"}}, {"close:w8"}},
        {"unknown id passes", "POST", "/api/v2/windows/focus", R"({"id":"zz"})", 200, {{"id", "zz"}}, {"focus:zz"}},
        {"clipboard read",
         "GET",
         "/api/v2/clipboard",
         "",
         200,
         {{"text", "copied"}, {"has_text", true}},
         {},
         {},
         [&] { clipboard = "copied"; }},
        {"clipboard read none", "GET", "/api/v2/clipboard", "", 200, {{"text", ""}, {"has_text", false}}},
        {"clipboard json", "POST", "/api/v2/clipboard", R"({"text":""})", 200, {{"length", 0}}, {"clipboard:"}},
        {"clipboard plain", "POST", "/api/v2/clipboard", "héllo", 200, {{"length", 6}}, {"clipboard:héllo"}},
        {"clipboard json without text",
         "POST",
         "/api/v2/clipboard",
         R"({"t":1})",
         200,
         {{"length", 7}},
         {R"(clipboard:{"t":1})"}},
        {"clipboard not utf8",
         "POST",
         "/api/v2/clipboard",
         "\xC3\x28",
         400,
         {{"ok", false}, {"error", "invalid clipboard payload"}}},
        {"paste text",
         "POST",
         "/api/v2/paste",
         R"({"text":"x y"})",
         200,
         ok,
         {"input"},
         {InputEvent::unicodeText("x y")}},
        {"paste empty body",
         "POST",
         "/api/v2/paste",
         "",
         200,
         ok,
         {"input"},
         {InputEvent::quickAction(QuickMacAction::paste)}},
        {"paste empty text types the body",
         "POST",
         "/api/v2/paste",
         R"({"text":""})",
         200,
         ok,
         {"input"},
         {InputEvent::unicodeText(R"({"text":""})")}},
        {"gamepad get",
         "GET",
         "/api/v2/gamepad",
         "",
         200,
         {{"ok", true},
          {"available", true},
          {"ready", true},
          {"driver", "orvane_bridge"},
          {"connected", false},
          {"profile", 1},
          {"rumble_supported", true},
          {"platform", "macos"}}},
        {"gamepad dualshock", "POST", "/api/v2/gamepad", R"({"profile":"DualShock 4"})", 200, {{"profile", 2}}},
        {"gamepad release",
         "POST",
         "/api/v2/gamepad",
         R"({"connected":false})",
         200,
         {{"connected", false}},
         {"input", "input", "gamepad:false"},
         {InputEvent::gamepadState({.flags = GamepadFlags{GamepadFlags::releaseAll}, .seq = 2}),
          InputEvent::gamepadControl(false, GamepadProfile::xbox360)},
         [&] { padOn(); }},
        {"sensory", "POST", "/api/v2/sensory/config", "x", 200, ok},
        {"vol", "GET", "/api/v2/vol", "", 200, ok},
        {"nowplaying", "GET", "/api/v2/nowplaying", "", 200, ok},
        {"apps", "GET", "/api/v2/apps", "", 200, ok},
        {"put cmd", "PUT", "/api/v2/cmd?c=move", "", 404, {{"ok", false}, {"error", "not found"}}},
        {"post ping", "POST", "/api/v2/ping", "", 404, {{"error", "not found"}}},
        {"get pair", "GET", "/api/v2/pair", "", 404, {{"error", "not found"}}},
        {"post status", "POST", "/api/v2/status", "", 404, {{"error", "not found"}}},
        {"escaped slash", "GET", "/api/v2%2Fvol", "", 404, {{"error", "not found"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();  // its teardown publishes
        recorder.takeCalls();
        recorder.takeEvents();
        clipboard.reset();
        SetUp();
        server->updateRemoteContext(context);
        if (row.before) row.before();
        const auto response = handle(signedRequest(row.method, row.target, row.body));
        EXPECT_EQ(response.statusCode, row.status);
        const Json answer = bodyOf(response);
        for (const auto& [key, value] : row.answer.items()) EXPECT_EQ(answer.value(key, Json()), value) << key;
        EXPECT_EQ(recorder.takeCalls(), row.calls);
        EXPECT_EQ(recorder.takeEvents(), row.events);
        // Answers that succeed prove the bridge holds the secret; errors never do.
        EXPECT_EQ(response.headers.contains("X-QX-Server-Proof"), row.status == 200);
    }
}

TEST_F(KorvellBridgeServerHTTPTest, StatusDocumentWithAndWithoutSignature) {
    server->updateRemoteContext({.hostName = "Studio", .isWindowsHost = true});
    const auto plain = handle(KorvellHTTPRequest::make("GET", "/api/v2/status", {}, {}), KorvellBridgeTrack::dev, true);
    EXPECT_EQ(plain.statusCode, 200);
    EXPECT_TRUE(plain.headers.empty());
    const Json document = bodyOf(plain);
    EXPECT_EQ(document.size(), 16u);
    const Json expected{
        {"ok", true},
        {"mac_name", "iPad \u2192 Studio"},
        {"host_name", "iPad \u2192 Studio"},
        {"protocol_version", "2.1"},
        {"protocol_rev", 2},
        {"companion_version", "1.0.0-ov-bridge"},
        {"tcp_port", 19811},
        {"udp_port", 19812},
        {"trusted", true},
        {"screen_recording_granted", true},
        {"transport", "awdl"},
        {"session_mode", "desktop"},
        {"mode", "desktop"},
        {"platform", "windows"},
        {"capabilities", {"trackpad", "keyboard", "shortcuts", "gamepad", "rumble", "windows", "clipboard"}}};
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(document[key], value) << key;
    EXPECT_DOUBLE_EQ(document["server_time"].get<double>(),
                     std::chrono::duration<double>(now().time_since_epoch()).count());

    const auto signedStatus = handle(signedRequest("GET", "/api/v2/status"));
    const Json full = bodyOf(signedStatus);
    EXPECT_EQ(full.size(), 21u);
    EXPECT_EQ(full["front_app_name"], "iPad \u2192 Studio");
    EXPECT_EQ(full["front_bundle_id"], "com.vardel.orvane.bridge");
    EXPECT_EQ(full["secure_input"], false);
    EXPECT_EQ(full["endpoints"], Json::parse(R"([{"transport":"lan","host":"192.168.1.20","interface":"en0"},
                                                 {"transport":"lan","host":"10.0.0.7","interface":"en0"}])"));
    const std::string nonce = "nonce-" + std::to_string(nonces);
    EXPECT_TRUE(KorvellBridgeCrypto::verifyServerProof(
        phone.deviceID, nonce, signedStatus.headers.at("X-QX-Server-Proof"), phone.secretBase64));
}

TEST_F(KorvellBridgeServerHTTPTest, AuthenticationGuardsTheRoutes) {
    const auto rejected = [&] { return server->currentStatus().rejectedPackets; };
    // Signing headers that fail make the status route refuse too.
    auto forged = signedRequest("GET", "/api/v2/status");
    forged.headers["x-qx-sig"] = std::string(43, 'A') + "=";
    EXPECT_EQ(handle(forged).statusCode, 401);
    EXPECT_EQ(rejected(), 1u);
    const auto partial = KorvellHTTPRequest::make("GET", "/api/v2/ping", {{"X-QX-TS", "1"}, {"X-QX-Nonce", "n"}}, {});
    EXPECT_EQ(bodyOf(handle(partial)).size(), 16u);  // no signer named: the plain document
    EXPECT_EQ(handle(KorvellHTTPRequest::make("POST", "/api/v2/status", {}, {})).statusCode, 401);
    EXPECT_EQ(rejected(), 2u);

    // A replay is refused; a signed request to no route spends its nonce and
    // still advances lastSeen.
    runtime.advance(5s);
    const auto request = signedRequest("GET", "/api/v2/nowhere");
    const auto notFound = handle(request);
    EXPECT_EQ(notFound.statusCode, 404);
    EXPECT_TRUE(notFound.headers.empty());
    EXPECT_EQ(handle(request).statusCode, 401);
    EXPECT_EQ(rejected(), 3u);
    const auto devices = server->currentStatus().pairedDevices;
    const auto seen = std::ranges::find(devices, std::string("phone-1"), &KorvellBridgePairedDevice::deviceID);
    ASSERT_NE(seen, devices.end());
    EXPECT_DOUBLE_EQ(seen->lastSeen, std::chrono::duration<double>(now().time_since_epoch()).count());
}

// The connected companion shows online by its ID, not by a name two
// companions may share.
TEST_F(KorvellBridgeServerHTTPTest, OnlineIsTheConnectedDeviceNotItsName) {
    const KorvellRealtimePacket move{KorvellRealtimePacket::Move{.dx = 1, .dy = 1}};
    ASSERT_FALSE(server->processIncomingUDPDatagram(companionFrame(other, move, 1), arrival()));
    const Json devices = bodyOf(handle(signedRequest("GET", "/api/v2/devices")))["devices"];
    ASSERT_EQ(devices.size(), 2u);
    for (const Json& entry : devices) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry["name"], "iPhone");
        EXPECT_EQ(entry["is_online"], entry["device_id"] == "phone-2");
        EXPECT_EQ(entry["transport"], "lan");
    }
}

// A long text goes as several events that each reach the wire whole.
TEST_F(KorvellBridgeServerHTTPTest, LongTextsAreSplitForTheWire) {
    const std::string text(2'500, 'x');
    for (const auto& request : {signedRequest("GET", "/api/v2/cmd?c=text&t=" + text),
                                signedRequest("POST", "/api/v2/paste", Json{{"text", text}}.dump())}) {
        handle(request);
        std::string joined;
        const auto events = recorder.takeEvents();
        EXPECT_EQ(events, InputEvent::unicodeTextEvents(text));
        EXPECT_GT(events.size(), 1u);
    }
}

TEST_F(KorvellBridgeServerHTTPTest, ClipboardIsCutToWholeCharacters) {
    const std::string big(300'000, 'a');
    EXPECT_EQ(bodyOf(handle(signedRequest("POST", "/api/v2/clipboard", big)))["length"], 65'536);
    const std::string exact(262'144, 'b');
    EXPECT_EQ(bodyOf(handle(signedRequest("POST", "/api/v2/clipboard", exact)))["length"], 262'144);
    // Flags of two scalars each (8 bytes) stay whole at the cut.
    std::string flags;
    for (int i = 0; i < 70'000; ++i) flags += "\U0001F1E9\U0001F1EA";
    EXPECT_EQ(bodyOf(handle(signedRequest("POST", "/api/v2/clipboard", flags)))["length"], 65'536 * 8);
}

// --- Pairing.

class KorvellBridgePairingTest : public KorvellBridgeServerHTTPTest {
  protected:
    void SetUp() override {
        KorvellBridgeServerHTTPTest::SetUp();
        server->start(false);
        drive();
        recorder.takeCalls();
        recorder.takeStatuses();
    }

    std::string pin() { return server->currentStatus().pairingPin; }

    struct Answer {
        int status = 0;
        Json body;
    };
    Answer pairWith(std::string code, std::string deviceID = "new-phone", std::optional<std::string> name = {},
                    KorvellBridgeTrack track = KorvellBridgeTrack::release) {
        Json body{{"code", code}, {"device_id", deviceID}, {"client_pub", clientPub}};
        if (name) body["device_name"] = *name;
        const auto response = handle(KorvellHTTPRequest::make("POST", "/api/v2/pair", {}, toBytes(body.dump())), track);
        EXPECT_TRUE(response.headers.empty());
        return {response.statusCode, bodyOf(response)};
    }

    static std::string wrongCode(const std::string& pin) { return pin == "000000" ? "000001" : "000000"; }

    P256::PrivateKey clientKey = P256::PrivateKey::generate();
    std::string clientPub = base64Encode(clientKey.publicKey().x963());
};

TEST_F(KorvellBridgePairingTest, WrongCodesRotateEveryFifthAndCloseAtTheTwentieth) {
    const std::string first = pin();
    const auto expiry = server->currentStatus().pairingExpiresAt;
    for (int remaining : {4, 3, 2, 1}) {
        const auto answer = pairWith(wrongCode(first));
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(
            answer.body,
            (Json{
                {"ok", false}, {"error", "invalid code"}, {"attempts_remaining", remaining}, {"pin_rotated", false}}));
    }
    EXPECT_TRUE(recorder.takeStatuses().empty());
    EXPECT_EQ(pairWith(wrongCode(first)).body["pin_rotated"], true);
    const auto rotated = recorder.takeStatuses();
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_NE(rotated.back().pairingPin, first);
    EXPECT_EQ(rotated.back().pairingExpiresAt, expiry);          // wrong codes never lengthen a PIN's life
    EXPECT_EQ(pairWith(first).body["attempts_remaining"], 4);    // the old PIN is just another wrong code
    EXPECT_EQ(pairWith("12345").body["error"], "invalid code");  // five digits never match

    // Wrong codes 8 to 20 since the owner made the PIN: the 20th is answered
    // as a fifth, then pairing is closed, even to the right code.
    for (int wrong = 8; wrong < 20; ++wrong) ASSERT_EQ(pairWith(wrongCode(pin())).status, 403);
    recorder.takeStatuses();
    const auto twentieth = pairWith(wrongCode(pin()));
    EXPECT_EQ(twentieth.body["attempts_remaining"], 0);
    EXPECT_EQ(twentieth.body["pin_rotated"], true);
    EXPECT_FALSE(recorder.takeStatuses().empty());
    const auto closed = pairWith(pin());
    EXPECT_EQ(closed.status, 403);
    EXPECT_EQ(closed.body["error"], "code expired");
    EXPECT_EQ(server->currentStatus().rejectedPackets, 20u);

    // Only the owner reopens pairing.
    server->rotatePairingPin(now());
    EXPECT_EQ(pairWith(pin()).status, 200);
}

TEST_F(KorvellBridgePairingTest, RightCodePairsAndRotates) {
    const std::string code = pin();
    const auto answer = pairWith(" \n" + code + "\t", "new-phone", "  ");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["device_id"], "new-phone");
    EXPECT_EQ(answer.body["mac_name"], "iPad \u2192 iPad Orvane");
    EXPECT_EQ(answer.body["udp_port"], 19802);
    EXPECT_EQ(answer.body["protocol_version"], "2.1");
    EXPECT_EQ(answer.body["platform"], "macos");
    EXPECT_EQ(answer.body.size(), 10u);
    const auto secret = KorvellBridgeCrypto::openSealedPairingSecret(
        {.serverPubBase64 = answer.body["server_pub"], .sealedSecretBase64 = answer.body["sealed_secret"]}, clientKey,
        "new-phone", code);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 44u);

    const auto status = server->currentStatus();
    EXPECT_NE(status.pairingPin, code);
    EXPECT_EQ(status.pairingExpiresAt, now() + 300s);
    const auto paired =
        std::ranges::find(status.pairedDevices, std::string("new-phone"), &KorvellBridgePairedDevice::deviceID);
    ASSERT_NE(paired, status.pairedDevices.end());
    EXPECT_EQ(paired->deviceName, "iPhone");
    EXPECT_EQ(paired->secretBase64, *secret);
    EXPECT_NE(storedText().find("new-phone"), std::string::npos);
    EXPECT_EQ(recorder.takeCalls(), Calls{"status"});

    // The new secret signs requests; a PIN serves one pairing.
    const KorvellBridgePairedDevice newPhone = *paired;
    EXPECT_EQ(handle(signedRequest("GET", "/api/v2/vol", "", &newPhone)).statusCode, 200);
    EXPECT_EQ(pairWith(code).body["error"], "invalid code");
}

TEST_F(KorvellBridgePairingTest, RePairingReplacesTheSecret) {
    const auto oldPhone = phone;
    ASSERT_EQ(pairWith(pin(), "phone-1", "Renamed", KorvellBridgeTrack::dev).body["udp_port"], 19812);
    EXPECT_EQ(handle(signedRequest("GET", "/api/v2/vol", "", &oldPhone)).statusCode, 401);
    const KorvellRealtimePacket move{KorvellRealtimePacket::Move{.dx = 1}};
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(oldPhone, move, 1), arrival()));
    const auto status = server->currentStatus();
    EXPECT_EQ(status.acceptedPackets, 0u);
    EXPECT_EQ(std::ranges::count(status.pairedDevices, std::string("Renamed"), &KorvellBridgePairedDevice::deviceName),
              1);
}

TEST_F(KorvellBridgePairingTest, ExpiryBadKeysAndBadBodies) {
    const std::string code = pin();
    const auto expiry = server->currentStatus().pairingExpiresAt;
    // A bad key costs no attempt and leaves the PIN working.
    clientPub = "BAAA";
    EXPECT_EQ(pairWith(code).body, (Json{{"ok", false}, {"error", "missing or invalid client_pub"}}));
    clientPub = base64Encode(Bytes(65, 4));
    EXPECT_EQ(pairWith(code).status, 400);
    EXPECT_EQ(server->currentStatus().rejectedPackets, 2u);
    const std::pair<std::string, std::string> bodies[] = {{"[1]", "bad json"},
                                                          {"{", "bad json"},
                                                          {R"({"code":"1"})", "missing device_id"},
                                                          {R"({"device_id":5,"client_pub":"x"})", "missing device_id"}};
    for (const auto& [body, error] : bodies) {
        const auto response = handle(KorvellHTTPRequest::make("POST", "/api/v2/pair", {}, toBytes(body)));
        EXPECT_EQ(response.statusCode, 400);
        EXPECT_EQ(bodyOf(response)["error"], error) << body;
    }
    clientPub = base64Encode(clientKey.publicKey().x963());

    // At exactly the expiry the PIN still pairs; a microsecond later it has expired.
    runtime.advance(expiry - now());
    EXPECT_EQ(pairWith(code).status, 200);
    const std::string next = pin();
    runtime.advance(300s + 1us);
    EXPECT_EQ(pairWith(next).body, (Json{{"ok", false}, {"error", "code expired"}}));
    EXPECT_EQ(pin(), next);
}

}  // namespace
}  // namespace korvell_bridge_server_http_test
}  // namespace orvane
