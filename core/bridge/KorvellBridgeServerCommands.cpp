// The companion's HTTP commands: pointer, keys, text and shortcuts
// (/api/v2/cmd), window focus and close, and the game pad with rumble.
// Pointer and button commands go through the same translator as the
// realtime channel, under the same lock, so held buttons agree between the
// two; everything else is made here. Numbers that are not finite as 32-bit
// floats count as unparsable, and long texts go as several events that the
// wire carries whole.

#include <algorithm>

#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellCommandRequests.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

using Json = json::Json;
using Packet = KorvellRealtimePacket;
using Requests = KorvellCommandRequests;

// Pointer commands stand for one 120 Hz frame of motion.
constexpr uint16_t commandFrameMs = 8;
// A pinch command's step: d of 1 zooms by 5 %.
constexpr float zoomStep = 0.05f;
constexpr uint16_t defaultRumbleMs = 120;

std::optional<Json> bodyObject(const KorvellHTTPRequest& request) {
    if (request.body.empty()) return std::nullopt;
    auto parsed = json::parseJsonText(toString(request.body));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

const std::string* firstItem(const KorvellHTTPRequest& request, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const std::string* value = request.queryItem(name)) return value;
    }
    return nullptr;
}

// A JSON integer clamped into [low, high]; `fallback` for anything else.
int64_t clampedInteger(const Json& object, const char* key, int64_t fallback, int64_t low, int64_t high) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (found->is_number_unsigned()) return static_cast<int64_t>(std::min(found->get<uint64_t>(), uint64_t(high)));
    if (found->is_number_integer()) return std::clamp(found->get<int64_t>(), low, high);
    return fallback;
}

}  // namespace

void KorvellBridgeServer::translateLocked(const KorvellRealtimePacket& packet, Effects& effects) {
    for (InputEvent& event : state_.translator.translate(packet)) effects.events.push_back(std::move(event));
}

void KorvellBridgeServer::releaseAllForCommandLocked(Effects& effects) {
    effects.gamepadReleased = state_.translator.isGamepadActive();
    state_.lastGamepadInputNs = 0;
    for (InputEvent& event : state_.translator.releaseAllHeldControls()) effects.events.push_back(std::move(event));
}

KorvellHTTPResponse KorvellBridgeServer::handleCommandRequest(const KorvellHTTPRequest& request,
                                                              const KorvellAuthenticatedHTTP& auth) {
    const std::optional<Json> body = request.method == "POST" ? bodyObject(request) : std::nullopt;
    Effects effects;
    std::unique_lock guard(lock_);
    effects.callbacks = state_.callbacks;
    const auto screenshot = [&] {
        if (effects.callbacks->onTriggerScreenshot) {
            effects.screenshot = true;
        } else {
            effects.events.push_back(InputEvent::quickAction(QuickMacAction::screenshot));
        }
    };
    const auto named = [&](std::string_view action, std::optional<std::string_view> argument) {
        if (action == "release_all" || action == "releaseall") return releaseAllForCommandLocked(effects);
        effects.events = Requests::shortcutEvents(action, argument);
    };

    const auto action = body ? body->find("action") : Json::const_iterator{};
    if (body && action != body->end() && action->is_string()) {
        const std::string name = asciiLowercased(action->get_ref<const std::string&>());
        const auto argument = body->find("argument");
        if (name == "screenshot" || name == "capture") {
            screenshot();
        } else if (argument != body->end() && argument->is_string()) {
            named(name, argument->get_ref<const std::string&>());
        } else {
            named(name, std::nullopt);
        }
    } else {
        const std::string c = asciiLowercased(request.queryItem("c") ? *request.queryItem("c") : "");
        if (c.empty()) return KorvellHTTPResponse::errorResponse(400, "missing c");
        const float dx = Requests::decimalNumberOrZero(request.queryItem("dx"));
        const float dy = Requests::decimalNumberOrZero(request.queryItem("dy"));
        const uint8_t button = Requests::mouseButtonCode(request.queryItem("b"));
        if (c == "move" || c == "drag") {
            effects.pointerActivity = true;
            translateLocked({Packet::Move{dx, dy, commandFrameMs}}, effects);
        } else if (c == "scroll") {
            effects.pointerActivity = true;
            effects.events.push_back(InputEvent::scroll(dx, dy, false, 2));
        } else if (c == "zoom") {
            const auto d = request.queryItem("d") ? Requests::decimalNumber(*request.queryItem("d")) : std::nullopt;
            if (d && *d != 0) effects.events.push_back(InputEvent::magnify(*d * zoomStep));
        } else if (c == "click") {
            const std::string* countText = firstItem(request, {"k", "n"});
            const auto count = parseDecimalInt64(countText ? *countText : "1").value_or(1);
            effects.pointerActivity = true;
            translateLocked({Packet::Button{button, 2, static_cast<uint8_t>(std::clamp<int64_t>(count, 1, 255))}},
                            effects);
        } else if (c == "down") {
            effects.pointerActivity = true;
            translateLocked({Packet::Button{button, 0, 1}}, effects);
        } else if (c == "up") {
            translateLocked({Packet::Button{button, 1, 1}}, effects);
        } else if (c == "esc" || c == "ret") {
            effects.events = KorvellInputTranslator::translateKeyCombo(c == "esc" ? "esc" : "return", 1);
        } else if (c == "text") {
            if (const std::string* t = request.queryItem("t"); t && !t->empty()) {
                effects.events = InputEvent::unicodeTextEvents(*t);
            }
        } else if (c == "type") {
            const std::string* b = request.queryItem("b");
            const int64_t backspaces = b ? parseDecimalInt64(*b).value_or(0) : 0;
            const std::string* k = request.queryItem("k");
            effects.events = KorvellInputTranslator::translateTypeDelta(
                static_cast<int>(std::clamp<int64_t>(backspaces, -1, 65'535)),
                request.queryItem("t") ? *request.queryItem("t") : "", k && asciiLowercased(*k) == "return");
        } else if (c == "key") {
            const std::string* spec = firstItem(request, {"a", "arg", "k", "t"});
            effects.events = KorvellInputTranslator::translateKeyCombo(spec ? *spec : "", 1);
        } else if (c == "screenshot" || c == "capture") {
            screenshot();
        } else {
            const std::string* argument = firstItem(request, {"a", "arg", "t"});
            named(c, argument ? std::optional<std::string_view>(*argument) : std::nullopt);
        }
    }
    guard.unlock();
    deliver(effects);
    return KorvellHTTPResponse::jsonResponse({{"ok", true}}, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::handleWindowRequest(const KorvellHTTPRequest& request,
                                                             const KorvellAuthenticatedHTTP& auth, bool close) {
    std::vector<KorvellBridgeRemoteContext::WindowEntry> windows;
    std::shared_ptr<const Callbacks> callbacks;
    {
        std::lock_guard guard(lock_);
        windows = state_.remoteContext.windows;
        callbacks = state_.callbacks;
    }
    const auto id = Requests::resolveWindowID(request, windows);
    if (!id) return KorvellHTTPResponse::errorResponse(400, "missing window id");
    const auto& callback = close ? callbacks->onCloseWindow : callbacks->onFocusWindow;
    if (callback) callback(*id);
    return KorvellHTTPResponse::jsonResponse({{"ok", true}, {"id", *id}}, 200,
                                             KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeServer::handleGamepadRequest(const KorvellHTTPRequest& request,
                                                              const KorvellAuthenticatedHTTP& auth) {
    Effects effects;
    std::optional<std::array<int64_t, 3>> rumble;  // large, small, duration
    const std::optional<Json> body = request.method == "POST" ? bodyObject(request) : std::nullopt;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        if (body) {
            KorvellInputTranslator& translator = state_.translator;
            if (const auto profile = body->find("profile"); profile != body->end()) {
                if (profile->is_number_integer()) {
                    translator.setActiveGamepadProfile(profile->get<int64_t>() == 2 ? GamepadProfile::dualShock4
                                                                                    : GamepadProfile::xbox360);
                } else if (profile->is_string()) {
                    const std::string text = asciiLowercased(profile->get_ref<const std::string&>());
                    const bool ds4 = text.contains("ds4") || text.contains("dualshock") || text == "2";
                    translator.setActiveGamepadProfile(ds4 ? GamepadProfile::dualShock4 : GamepadProfile::xbox360);
                }
            }
            const auto action = body->find("action");
            const std::string actionName = action != body->end() && action->is_string()
                                               ? asciiLowercased(action->get_ref<const std::string&>())
                                               : "";
            const auto connected = body->find("connected");
            if ((connected != body->end() && connected->is_boolean() && !connected->get<bool>()) ||
                actionName == "disconnect" || actionName == "release" || actionName == "release_all") {
                effects.gamepadReleased = translator.isGamepadActive();
                state_.lastGamepadInputNs = 0;
                effects.events = translator.releaseGamepadOnly();
            }
            if (const auto object = body->find("rumble"); object != body->end() && object->is_object()) {
                rumble = {clampedInteger(*object, "large", 0, 0, 255), clampedInteger(*object, "small", 0, 0, 255),
                          clampedInteger(*object, "duration_ms", defaultRumbleMs, 0, 65'535)};
            }
        }
    }
    if (rumble) {
        (void)sendRumble(static_cast<uint8_t>((*rumble)[0]), static_cast<uint8_t>((*rumble)[1]),
                         static_cast<uint16_t>((*rumble)[2]), auth.deviceID);
    }
    deliver(effects);
    bool connected = false;
    GamepadProfile profile = GamepadProfile::xbox360;
    std::string platform;
    {
        std::lock_guard guard(lock_);
        connected = state_.translator.isGamepadActive();
        profile = state_.translator.activeGamepadProfile();
        platform = state_.remoteContext.platformWireValue();
    }
    return KorvellHTTPResponse::jsonResponse({{"ok", true},
                                              {"available", true},
                                              {"ready", true},
                                              {"driver", "orvane_bridge"},
                                              {"connected", connected},
                                              {"profile", profile == GamepadProfile::dualShock4 ? 2 : 1},
                                              {"rumble_supported", true},
                                              {"platform", platform}},
                                             200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

}  // namespace orvane
