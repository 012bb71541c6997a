// The HTTP API on its own: which requests reach which route, what
// authentication refuses and counts, its own nonces, and the documents it
// makes of its neighbours' answers, with recording neighbours instead of the
// server.

#include "core/bridge/KorvellBridgeHTTPAPI.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"
#include "tests/core/bridge/support/BridgePrinting.h"

namespace orvane {
namespace korvell_bridge_httpapi_test {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
using WallTime = KorvellBridgeHTTPAPI::WallTime;

class KorvellBridgeHTTPAPITest : public ::testing::Test {
  protected:
    // A request signed by `deviceID` with `secret`, with the nonce given.
    KorvellHTTPRequest signedRequest(std::string method, std::string target, std::string nonce,
                                     std::string deviceID = "phone-1", std::string body = "") const {
        const int64_t timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        const KorvellRequestFields fields{
            .deviceID = deviceID, .timestamp = timestamp, .method = method, .pathAndQuery = target, .nonce = nonce};
        return KorvellHTTPRequest::make(method, target,
                                        {{"X-QX-Device", deviceID},
                                         {"X-QX-TS", std::to_string(timestamp)},
                                         {"X-QX-Nonce", nonce},
                                         {"X-QX-Sig", KorvellBridgeCrypto::signControlRequest(fields, secret).value()}},
                                        toBytes(body));
    }
    KorvellHTTPResponse handle(const KorvellHTTPRequest& request) {
        return api.handle(request, KorvellBridgeTrack::dev, false, now);
    }
    static Json bodyOf(const KorvellHTTPResponse& response) {
        return Json::parse(toString(response.body), nullptr, false);
    }
    KorvellBridgeHTTPAPI::Route route(std::string name) {
        return [this, name](const KorvellHTTPRequest&, const KorvellAuthenticatedHTTP& auth) {
            routed.push_back(name + ":" + auth.deviceID);
            return KorvellHTTPResponse::jsonResponse({{"route", name}}, 200);
        };
    }

    const WallTime now = WallTime{} + 1'767'225'600s;
    const std::string secret = KorvellBridgeCrypto::generateSecretBase64();
    std::vector<std::string> routed;
    std::vector<std::string> touched;
    std::vector<InputEvent> forwarded;
    std::vector<std::string> clipboardWrites;
    int rejected = 0;
    KorvellBridgeHTTPAPI api{{
        .secretForDevice = [this](std::string_view deviceID) -> std::optional<std::string> {
            if (deviceID != "phone-1") return std::nullopt;
            return secret;
        },
        .touchDevice =
            [this](std::string_view deviceID, double seconds) {
                touched.push_back(std::string(deviceID) + "@" + std::to_string(seconds));
            },
        .devices =
            [] {
                return std::vector<KorvellBridgeHTTPAPI::DeviceEntry>{
                    {.record = {.deviceID = "phone-1", .deviceName = "A", .boundAt = 1, .lastSeen = 2},
                     .isOnline = true},
                    {.record = {.deviceID = "phone-2", .deviceName = "A"}}};
            },
        .countRejected = [this] { ++rejected; },
        .remoteContext = [] { return KorvellBridgeRemoteContext{.hostName = "Studio", .frontAppName = "Mail"}; },
        .ports =
            [](KorvellBridgeTrack track) {
                return track == KorvellBridgeTrack::dev ? std::pair<uint16_t, uint16_t>{7, 8}
                                                        : std::pair<uint16_t, uint16_t>{};
            },
        .addressScan = [] { return HostAddressesSnapshot{.lanIPv4s = {"10.0.0.7"}}; },
        .readClipboard = [] { return std::optional<std::string>("copied"); },
        .writeClipboard = [this](const std::string& text) { clipboardWrites.push_back(text); },
        .forwardInput =
            [this](std::vector<InputEvent> events) { forwarded.insert(forwarded.end(), events.begin(), events.end()); },
        .pair =
            [this](ByteView body, KorvellBridgeTrack, WallTime) {
                routed.push_back("pair:" + toString(body));
                return KorvellHTTPResponse::jsonResponse({{"route", "pair"}}, 200);
            },
        .command = route("command"),
        .focusWindow = route("focus"),
        .closeWindow = route("close"),
        .gamepad = route("gamepad"),
    }};
};

TEST_F(KorvellBridgeHTTPAPITest, RequestsReachTheirRouteOnlyWhenSignedWhereThatIsNeeded) {
    struct Row {
        std::string method;
        std::string target;
        bool sign;
        int status;
        std::string routed;  // empty: no route ran
        int rejected = 0;
    };
    const std::vector<Row> rows = {
        {"POST", "/api/v2/pair", false, 200, "pair:{}"},
        {"GET", "/api/v2/pair", true, 404, ""},
        {"GET", "/api/v2/cmd?c=move", true, 200, "command:phone-1"},
        {"POST", "/api/v2/cmd", true, 200, "command:phone-1"},
        {"GET", "/api/v2/cmd?c=move", false, 401, "", 1},
        {"PUT", "/api/v2/cmd", true, 404, ""},
        {"POST", "/api/v2/windows/activate", true, 200, "focus:phone-1"},
        {"GET", "/api/v2/windows/focus", true, 200, "focus:phone-1"},
        {"POST", "/api/v2/windows/close", true, 200, "close:phone-1"},
        {"GET", "/api/v2/gamepad", true, 200, "gamepad:phone-1"},
        {"POST", "/api/v2/gamepad", false, 401, "", 1},
        {"GET", "/api/v2/vol", true, 200, ""},
        {"GET", "/api/v2/vol", false, 401, "", 1},
        {"GET", "/api/v2/nothing", true, 404, ""},
        {"GET", "/api/v2/ping", false, 200, ""},
    };
    int nonce = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + (row.sign ? " signed" : ""));
        const auto request = row.sign
                                 ? signedRequest(row.method, row.target, std::to_string(++nonce))
                                 : KorvellHTTPRequest::make(row.method, row.target, {}, toBytes(std::string("{}")));
        EXPECT_EQ(handle(request).statusCode, row.status);
        EXPECT_EQ(std::exchange(routed, {}),
                  row.routed.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.routed});
        EXPECT_EQ(std::exchange(rejected, 0), row.rejected);
    }
}

TEST_F(KorvellBridgeHTTPAPITest, AuthenticationTouchesTheDeviceAndRefusesAReplayUntilTheNoncesAreForgotten) {
    const auto ping = signedRequest("GET", "/api/v2/status", "n-1");
    const auto signedAnswer = handle(ping);
    ASSERT_EQ(signedAnswer.statusCode, 200);
    EXPECT_TRUE(signedAnswer.headers.contains("X-QX-Server-Proof"));
    const Json document = bodyOf(signedAnswer);
    EXPECT_EQ(document["front_app_name"], "Mail");
    EXPECT_EQ(document["tcp_port"], 7);
    EXPECT_EQ(document["udp_port"], 8);
    EXPECT_EQ(document["endpoints"],
              (Json::array({{{"transport", "lan"}, {"host", "10.0.0.7"}, {"interface", "en0"}}})));
    EXPECT_EQ(touched, std::vector<std::string>{"phone-1@1767225600.000000"});

    EXPECT_EQ(handle(ping).statusCode, 401) << "a nonce serves once";
    EXPECT_EQ(handle(signedRequest("GET", "/api/v2/status", "n-2", "ghost")).statusCode, 401) << "not paired";
    EXPECT_EQ(handle(KorvellHTTPRequest::make("GET", "/api/v2/status", {{"X-QX-Device", ""}}, {})).statusCode, 401)
        << "a claimed signer must sign";
    EXPECT_EQ(rejected, 3);
    EXPECT_EQ(touched.size(), 1u);

    api.forgetNonces();
    EXPECT_EQ(handle(ping).statusCode, 200);
    const Json anonymous = bodyOf(handle(KorvellHTTPRequest::make("GET", "/api/v2/ping", {}, {})));
    EXPECT_FALSE(anonymous.contains("front_app_name"));
    EXPECT_FALSE(anonymous.contains("endpoints"));
}

TEST_F(KorvellBridgeHTTPAPITest, DocumentsAreMadeOfTheNeighboursAnswers) {
    const Json devices = bodyOf(handle(signedRequest("GET", "/api/v2/devices", "n-1")));
    EXPECT_EQ(devices["devices"][0]["is_online"], true);
    EXPECT_EQ(devices["devices"][0]["last_seen"], 2);
    EXPECT_EQ(devices["devices"][1]["is_online"], false) << "online goes by device, not by name";
    EXPECT_EQ(bodyOf(handle(signedRequest("GET", "/api/v2/clipboard", "n-2")))["text"], "copied");
    EXPECT_EQ(handle(signedRequest("POST", "/api/v2/clipboard", "n-3", "phone-1", R"({"text":"hi"})")).statusCode, 200);
    EXPECT_EQ(clipboardWrites, std::vector<std::string>{"hi"});
    EXPECT_EQ(handle(signedRequest("POST", "/api/v2/paste", "n-4")).statusCode, 200);
    EXPECT_EQ(forwarded, std::vector{InputEvent::quickAction(QuickMacAction::paste)});
}

}  // namespace
}  // namespace korvell_bridge_httpapi_test
}  // namespace orvane
