#include "core/bridge/KorvellBridgeHTTPAPI.h"

#include <utility>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/UnicodeText.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

namespace Constants = KorvellBridgeConstants;
using Json = json::Json;

constexpr std::string_view companionVersion = "1.0.0-ov-bridge";
constexpr std::string_view frontBundleID = "com.vardel.orvane.bridge";
// A clipboard text longer than this many UTF-8 bytes is cut to
// clipboardCutCharacters user-perceived characters.
constexpr size_t clipboardMaxBytes = 262'144;
constexpr size_t clipboardCutCharacters = 65'536;

Json capabilities() {
    return Json::array({"trackpad", "keyboard", "shortcuts", "gamepad", "rumble", "windows", "clipboard"});
}

Json okDocument() { return Json{{"ok", true}}; }

std::string frontAppName(const KorvellBridgeRemoteContext& context) {
    return context.frontAppName.empty() ? context.bridgeDisplayName() : context.frontAppName;
}

// The body as a JSON object, or nothing.
std::optional<Json> bodyObject(ByteView body) {
    auto parsed = json::parseJsonText(toString(body));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> stringField(const std::optional<Json>& object, const char* key) {
    if (!object) return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

KorvellHTTPResponse signedJson(const Json& document, const KorvellAuthenticatedHTTP& auth) {
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

}  // namespace

// Authentication's view: the devices are the neighbours', the nonces ours.
class KorvellBridgeHTTPAPI::AuthenticationState final : public KorvellAuthenticationState {
  public:
    explicit AuthenticationState(KorvellBridgeHTTPAPI& api) : api_(api) {}

    std::optional<std::string> secretForDevice(std::string_view deviceID) override {
        return api_.neighbours_.secretForDevice(deviceID);
    }
    bool rememberHTTPNonce(std::string_view deviceID, std::string_view nonce, double nowSeconds) override {
        std::lock_guard guard(api_.lock_);
        return api_.nonces_.remember(deviceID, nonce, nowSeconds);
    }
    void touchDevice(std::string_view deviceID, double nowSeconds) override {
        api_.neighbours_.touchDevice(deviceID, nowSeconds);
    }

  private:
    KorvellBridgeHTTPAPI& api_;
};

KorvellBridgeHTTPAPI::KorvellBridgeHTTPAPI(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

KorvellHTTPResponse KorvellBridgeHTTPAPI::handle(const KorvellHTTPRequest& request, KorvellBridgeTrack track,
                                                 bool isAWDL, WallTime now) {
    if (request.method == "POST" && request.path == "/api/v2/pair") return neighbours_.pair(request.body, track, now);
    const auto auth = authenticate(request, now);
    if (request.method == "GET" && (request.path == "/api/v2/ping" || request.path == "/api/v2/status")) {
        if (!auth && KorvellHTTPAuthentication::claimsSigner(request)) return unauthorized();
        return statusResponse(auth, track, isAWDL, now);
    }
    if (!auth) return unauthorized();
    return routeAuthenticated(request, *auth);
}

void KorvellBridgeHTTPAPI::forgetNonces() {
    std::lock_guard guard(lock_);
    nonces_.clear();
}

std::optional<KorvellAuthenticatedHTTP> KorvellBridgeHTTPAPI::authenticate(const KorvellHTTPRequest& request,
                                                                           WallTime now) {
    AuthenticationState state(*this);
    return KorvellHTTPAuthentication::authenticate(request, KorvellWallTime(now.time_since_epoch()), state);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::unauthorized() {
    neighbours_.countRejected();
    return KorvellHTTPAuthentication::unauthorizedResponse();
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::routeAuthenticated(const KorvellHTTPRequest& request,
                                                             const KorvellAuthenticatedHTTP& auth) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (get && path == "/api/v2/ed") return editingStateResponse(request, auth);
    if ((get || post) && path == "/api/v2/cmd") return neighbours_.command(request, auth);
    if (get && path == "/api/v2/windows/rail") return windowListResponse(auth);
    if ((get || post) && (path == "/api/v2/windows/activate" || path == "/api/v2/windows/focus")) {
        return neighbours_.focusWindow(request, auth);
    }
    if ((get || post) && path == "/api/v2/windows/close") return neighbours_.closeWindow(request, auth);
    if (get && path == "/api/v2/clipboard") return clipboardReadResponse(auth);
    if (post && path == "/api/v2/clipboard") return clipboardWriteResponse(request, auth);
    if (get && path == "/api/v2/devices") return deviceListResponse(auth);
    if (post && path == "/api/v2/paste") return pasteResponse(request, auth);
    if ((get || post) && path == "/api/v2/gamepad") return neighbours_.gamepad(request, auth);
    if ((post && path == "/api/v2/sensory/config") ||
        (get && (path == "/api/v2/vol" || path == "/api/v2/nowplaying" || path == "/api/v2/apps"))) {
        return signedJson(okDocument(), auth);
    }
    return KorvellHTTPResponse::errorResponse(404, "not found");
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::statusResponse(const std::optional<KorvellAuthenticatedHTTP>& auth,
                                                         KorvellBridgeTrack track, bool isAWDL, WallTime now) {
    const KorvellBridgeRemoteContext context = neighbours_.remoteContext();
    const auto [tcpPort, udpPort] = neighbours_.ports(track);
    const std::string displayName = context.bridgeDisplayName();
    Json document{{"ok", true},
                  {"mac_name", displayName},
                  {"host_name", displayName},
                  {"protocol_version", Constants::protocolVersion},
                  {"protocol_rev", Constants::protocolRevision},
                  {"companion_version", companionVersion},
                  {"tcp_port", tcpPort},
                  {"udp_port", udpPort},
                  {"trusted", true},
                  {"screen_recording_granted", true},
                  {"transport", isAWDL ? "awdl" : "lan"},
                  {"server_time", std::chrono::duration<double>(now.time_since_epoch()).count()},
                  {"session_mode", "desktop"},
                  {"mode", "desktop"},
                  {"platform", context.platformWireValue()},
                  {"capabilities", capabilities()}};
    if (!auth) return KorvellHTTPResponse::jsonResponse(document, 200);
    document["front_app_name"] = frontAppName(context);
    document["front_bundle_id"] = frontBundleID;
    document["front_window_title"] = context.frontWindowTitle;
    document["secure_input"] = false;
    const HostAddressesSnapshot addresses = neighbours_.addressScan();
    if (!addresses.lanIPv4s.empty()) {
        Json endpoints = Json::array();
        for (const std::string& address : addresses.lanIPv4s) {
            endpoints.push_back({{"transport", "lan"}, {"host", address}, {"interface", "en0"}});
        }
        document["endpoints"] = std::move(endpoints);
    }
    return signedJson(document, *auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::editingStateResponse(const KorvellHTTPRequest& request,
                                                               const KorvellAuthenticatedHTTP& auth) {
    const std::string* selection = request.queryItem("sel");
    const bool sel = selection && *selection == "1";
    const Json document{{"ok", true},
                        {"editable", !sel},
                        {"has_selection", false},
                        {"role", sel ? "sel" : "AXTextArea"},
                        {"pid", 1},
                        {"app_name", frontAppName(neighbours_.remoteContext())},
                        {"secure", false}};
    return signedJson(document, auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::windowListResponse(const KorvellAuthenticatedHTTP& auth) {
    const KorvellBridgeRemoteContext context = neighbours_.remoteContext();
    Json list = Json::array();
    for (const auto& window : context.windows) {
        list.push_back({{"id", window.id},
                        {"bundle_id", window.bundleID},
                        {"app_name", window.appName},
                        {"window_title", window.windowTitle},
                        {"same_app_index", 0},
                        {"same_app_count", 1}});
    }
    const Json document{
        {"ok", true}, {"windows", std::move(list)}, {"active_index", context.activeWindowIndex}, {"locked", false}};
    return signedJson(document, auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::deviceListResponse(const KorvellAuthenticatedHTTP& auth) {
    Json devices = Json::array();
    for (const DeviceEntry& device : neighbours_.devices()) {
        devices.push_back({{"device_id", device.record.deviceID},
                           {"name", device.record.deviceName},
                           {"bound_at", device.record.boundAt},
                           {"last_seen", device.record.lastSeen},
                           {"transport", "lan"},
                           {"is_online", device.isOnline}});
    }
    const Json document{{"ok", true}, {"devices", std::move(devices)}};
    return signedJson(document, auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::clipboardReadResponse(const KorvellAuthenticatedHTTP& auth) {
    const std::string text = neighbours_.readClipboard().value_or("");
    const Json document{{"ok", true}, {"text", text}, {"has_text", !text.empty()}};
    return signedJson(document, auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::clipboardWriteResponse(const KorvellHTTPRequest& request,
                                                                 const KorvellAuthenticatedHTTP& auth) {
    std::optional<std::string> text = stringField(bodyObject(request.body), "text");
    if (!text) {
        if (!utf8::isValid(request.body)) return KorvellHTTPResponse::errorResponse(400, "invalid clipboard payload");
        text = toString(request.body);
    }
    if (text->size() > clipboardMaxBytes) text = std::string(unicodeCharacterPrefix(*text, clipboardCutCharacters));
    neighbours_.writeClipboard(*text);
    const Json document{{"ok", true}, {"length", text->size()}};
    return signedJson(document, auth);
}

KorvellHTTPResponse KorvellBridgeHTTPAPI::pasteResponse(const KorvellHTTPRequest& request,
                                                        const KorvellAuthenticatedHTTP& auth) {
    std::optional<std::string> text = stringField(bodyObject(request.body), "text");
    if (!text || text->empty()) {
        text = utf8::isValid(request.body) ? toString(request.body) : std::string();
    }
    // A long text goes as several events, each of which the wire carries whole.
    neighbours_.forwardInput(text->empty() ? std::vector{InputEvent::quickAction(QuickMacAction::paste)}
                                           : InputEvent::unicodeTextEvents(*text));
    return signedJson(okDocument(), auth);
}

}  // namespace orvane
