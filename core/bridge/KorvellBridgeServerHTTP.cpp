// The companion HTTP API: authentication, the route table and the documents
// the routes answer with. Pairing and the command routes have files of their
// own.

#include <algorithm>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellHTTPRequestParser.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/Utf8.h"
#include "core/common/UnicodeText.h"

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

}  // namespace

// Authentication's view of the server: each call one short locked step.
class KorvellBridgeServer::AuthenticationState final : public KorvellAuthenticationState {
  public:
    explicit AuthenticationState(KorvellBridgeServer& server) : server_(server) {}

    std::optional<std::string> secretForDevice(std::string_view deviceID) override {
        std::lock_guard guard(server_.lock_);
        const auto found = server_.state_.devicesByID.find(deviceID);
        if (found == server_.state_.devicesByID.end()) return std::nullopt;
        return found->second.record.secretBase64;
    }
    bool rememberHTTPNonce(std::string_view deviceID, std::string_view nonce, double nowSeconds) override {
        std::lock_guard guard(server_.lock_);
        return server_.state_.httpNonces.remember(deviceID, nonce, nowSeconds);
    }
    void touchDevice(std::string_view deviceID, double nowSeconds) override {
        std::lock_guard guard(server_.lock_);
        const auto found = server_.state_.devicesByID.find(deviceID);
        if (found != server_.state_.devicesByID.end()) found->second.record.lastSeen = nowSeconds;
    }

  private:
    KorvellBridgeServer& server_;
};

std::optional<KorvellHTTPRequest> KorvellBridgeServer::tryParseHTTPRequest(ByteView bytes) {
    return KorvellHTTPRequestParser::tryParse(bytes);
}

KorvellHTTPResponse KorvellBridgeServer::handleHTTPRequest(const KorvellHTTPRequest& request, KorvellBridgeTrack track,
                                                           bool isAWDL, WallTime now) {
    if (request.method == "POST" && request.path == "/api/v2/pair") return handlePairRequest(request.body, track, now);
    const auto auth = authenticateHTTP(request, now);
    if (request.method == "GET" && (request.path == "/api/v2/ping" || request.path == "/api/v2/status")) {
        if (!auth && KorvellHTTPAuthentication::claimsSigner(request)) return unauthorized();
        return statusResponse(auth, track, isAWDL, now);
    }
    if (!auth) return unauthorized();
    return routeAuthenticated(request, *auth);
}

std::optional<KorvellAuthenticatedHTTP> KorvellBridgeServer::authenticateHTTP(const KorvellHTTPRequest& request,
                                                                              WallTime now) {
    AuthenticationState state(*this);
    return KorvellHTTPAuthentication::authenticate(request, KorvellWallTime(now.time_since_epoch()), state);
}

KorvellHTTPResponse KorvellBridgeServer::unauthorized() {
    countRejected();
    return KorvellHTTPAuthentication::unauthorizedResponse();
}

KorvellHTTPResponse KorvellBridgeServer::routeAuthenticated(const KorvellHTTPRequest& request,
                                                            const KorvellAuthenticatedHTTP& auth) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (get && path == "/api/v2/ed") return editingStateResponse(request, auth);
    if ((get || post) && path == "/api/v2/cmd") return handleCommandRequest(request, auth);
    if (get && path == "/api/v2/windows/rail") return windowListResponse(auth);
    if ((get || post) && (path == "/api/v2/windows/activate" || path == "/api/v2/windows/focus")) {
        return handleWindowRequest(request, auth, false);
    }
    if ((get || post) && path == "/api/v2/windows/close") return handleWindowRequest(request, auth, true);
    if (get && path == "/api/v2/clipboard") return clipboardReadResponse(auth);
    if (post && path == "/api/v2/clipboard") return clipboardWriteResponse(request, auth);
    if (get && path == "/api/v2/devices") return deviceListResponse(auth);
    if (post && path == "/api/v2/paste") return pasteResponse(request, auth);
    if ((get || post) && path == "/api/v2/gamepad") return handleGamepadRequest(request, auth);
    if ((post && path == "/api/v2/sensory/config") ||
        (get && (path == "/api/v2/vol" || path == "/api/v2/nowplaying" || path == "/api/v2/apps"))) {
        return KorvellHTTPResponse::jsonResponse(okDocument(), 200,
                                                 KorvellHTTPAuthentication::serverProofHeaders(auth));
    }
    return KorvellHTTPResponse::errorResponse(404, "not found");
}

std::pair<uint16_t, uint16_t> KorvellBridgeServer::trackPortsLocked(KorvellBridgeTrack track) const {
    return listeners_->ports(track);
}

KorvellHTTPResponse KorvellBridgeServer::statusResponse(const std::optional<KorvellAuthenticatedHTTP>& auth,
                                                        KorvellBridgeTrack track, bool isAWDL, WallTime now) {
    KorvellBridgeRemoteContext context;
    std::pair<uint16_t, uint16_t> ports;
    {
        std::lock_guard guard(lock_);
        context = state_.remoteContext;
        ports = trackPortsLocked(track);
    }
    const std::string displayName = context.bridgeDisplayName();
    Json document{{"ok", true},
                  {"mac_name", displayName},
                  {"host_name", displayName},
                  {"protocol_version", Constants::protocolVersion},
                  {"protocol_rev", Constants::protocolRevision},
                  {"companion_version", companionVersion},
                  {"tcp_port", ports.first},
                  {"udp_port", ports.second},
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
    const HostAddressesSnapshot addresses = addressScan_();
    if (!addresses.lanIPv4s.empty()) {
        Json endpoints = Json::array();
        for (const std::string& address : addresses.lanIPv4s) {
            endpoints.push_back({{"transport", "lan"}, {"host", address}, {"interface", "en0"}});
        }
        document["endpoints"] = std::move(endpoints);
    }
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::editingStateResponse(const KorvellHTTPRequest& request,
                                                              const KorvellAuthenticatedHTTP& auth) {
    const std::string* selection = request.queryItem("sel");
    const bool sel = selection && *selection == "1";
    KorvellBridgeRemoteContext context;
    {
        std::lock_guard guard(lock_);
        context = state_.remoteContext;
    }
    const Json document{{"ok", true},
                        {"editable", !sel},
                        {"has_selection", false},
                        {"role", sel ? "sel" : "AXTextArea"},
                        {"pid", 1},
                        {"app_name", frontAppName(context)},
                        {"secure", false}};
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::windowListResponse(const KorvellAuthenticatedHTTP& auth) {
    std::vector<KorvellBridgeRemoteContext::WindowEntry> windows;
    int activeIndex = 0;
    {
        std::lock_guard guard(lock_);
        windows = state_.remoteContext.windows;
        activeIndex = state_.remoteContext.activeWindowIndex;
    }
    Json list = Json::array();
    for (const auto& window : windows) {
        list.push_back({{"id", window.id},
                        {"bundle_id", window.bundleID},
                        {"app_name", window.appName},
                        {"window_title", window.windowTitle},
                        {"same_app_index", 0},
                        {"same_app_count", 1}});
    }
    const Json document{{"ok", true}, {"windows", std::move(list)}, {"active_index", activeIndex}, {"locked", false}};
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::deviceListResponse(const KorvellAuthenticatedHTTP& auth) {
    Json devices = Json::array();
    {
        std::lock_guard guard(lock_);
        for (const auto& [deviceID, device] : state_.devicesByID) {
            // Online is the device on the realtime channel, told by its ID:
            // two companions may well share a name.
            const bool online = state_.activeConnectedDeviceName.has_value() && state_.activeUDPDeviceID == deviceID;
            devices.push_back({{"device_id", device.record.deviceID},
                               {"name", device.record.deviceName},
                               {"bound_at", device.record.boundAt},
                               {"last_seen", device.record.lastSeen},
                               {"transport", "lan"},
                               {"is_online", online}});
        }
    }
    const Json document{{"ok", true}, {"devices", std::move(devices)}};
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::clipboardReadResponse(const KorvellAuthenticatedHTTP& auth) {
    std::shared_ptr<const Callbacks> callbacks;
    {
        std::lock_guard guard(lock_);
        callbacks = state_.callbacks;
    }
    std::string text;
    if (callbacks->onReadClipboard) text = callbacks->onReadClipboard().value_or("");
    const Json document{{"ok", true}, {"text", text}, {"has_text", !text.empty()}};
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::clipboardWriteResponse(const KorvellHTTPRequest& request,
                                                                const KorvellAuthenticatedHTTP& auth) {
    std::optional<std::string> text = stringField(bodyObject(request.body), "text");
    if (!text) {
        if (!utf8::isValid(request.body)) return KorvellHTTPResponse::errorResponse(400, "invalid clipboard payload");
        text = toString(request.body);
    }
    if (text->size() > clipboardMaxBytes) text = std::string(unicodeCharacterPrefix(*text, clipboardCutCharacters));
    std::shared_ptr<const Callbacks> callbacks;
    {
        std::lock_guard guard(lock_);
        callbacks = state_.callbacks;
    }
    if (callbacks->onWriteClipboard) callbacks->onWriteClipboard(*text);
    const Json document{{"ok", true}, {"length", text->size()}};
    return KorvellHTTPResponse::jsonResponse(document, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::pasteResponse(const KorvellHTTPRequest& request,
                                                       const KorvellAuthenticatedHTTP& auth) {
    std::optional<std::string> text = stringField(bodyObject(request.body), "text");
    if (!text || text->empty()) {
        text = utf8::isValid(request.body) ? toString(request.body) : std::string();
    }
    Effects effects;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
    }
    // A long text goes as several events, each of which the wire carries whole.
    effects.events = text->empty() ? std::vector{InputEvent::quickAction(QuickMacAction::paste)}
                                   : InputEvent::unicodeTextEvents(*text);
    deliver(effects);
    return KorvellHTTPResponse::jsonResponse(okDocument(), 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

}  // namespace orvane
