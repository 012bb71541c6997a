#include "core/bridge/KorvellBridgeCommands.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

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
    if (request.method != "POST" || request.body.empty()) return std::nullopt;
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

std::optional<GamepadProfile> requestedProfile(const Json& body) {
    const auto profile = body.find("profile");
    if (profile == body.end()) return std::nullopt;
    if (profile->is_number_integer()) {
        return profile->get<int64_t>() == 2 ? GamepadProfile::dualShock4 : GamepadProfile::xbox360;
    }
    if (!profile->is_string()) return std::nullopt;
    const std::string text = asciiLowercased(profile->get_ref<const std::string&>());
    const bool ds4 = text.contains("ds4") || text.contains("dualshock") || text == "2";
    return ds4 ? GamepadProfile::dualShock4 : GamepadProfile::xbox360;
}

bool asksGamepadRelease(const Json& body) {
    const auto action = body.find("action");
    const std::string name =
        action != body.end() && action->is_string() ? asciiLowercased(action->get_ref<const std::string&>()) : "";
    const auto connected = body.find("connected");
    return (connected != body.end() && connected->is_boolean() && !connected->get<bool>()) || name == "disconnect" ||
           name == "release" || name == "release_all";
}

}  // namespace

KorvellBridgeCommands::KorvellBridgeCommands(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

// --- HTTP requests.

KorvellHTTPResponse KorvellBridgeCommands::handleCommand(const KorvellHTTPRequest& request,
                                                         const KorvellAuthenticatedHTTP& auth) {
    const std::optional<Json> body = bodyObject(request);
    Actions actions;
    {
        std::lock_guard guard(lock_);
        const auto action = body ? body->find("action") : Json::const_iterator{};
        if (body && action != body->end() && action->is_string()) {
            const std::string name = asciiLowercased(action->get_ref<const std::string&>());
            const auto argument = body->find("argument");
            if (name == "screenshot" || name == "capture") {
                actions.screenshot = true;
            } else if (argument != body->end() && argument->is_string()) {
                namedCommandLocked(name, argument->get_ref<const std::string&>(), actions);
            } else {
                namedCommandLocked(name, std::nullopt, actions);
            }
        } else if (auto query = queryCommandLocked(request)) {
            actions = std::move(*query);
        } else {
            return KorvellHTTPResponse::errorResponse(400, "missing c");
        }
    }
    neighbours_.perform(std::move(actions));
    return KorvellHTTPResponse::jsonResponse({{"ok", true}}, 200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

std::optional<KorvellBridgeCommands::Actions> KorvellBridgeCommands::queryCommandLocked(
    const KorvellHTTPRequest& request) {
    const std::string c = asciiLowercased(request.queryItem("c") ? *request.queryItem("c") : "");
    if (c.empty()) return std::nullopt;
    Actions actions;
    const float dx = Requests::decimalNumberOrZero(request.queryItem("dx"));
    const float dy = Requests::decimalNumberOrZero(request.queryItem("dy"));
    const uint8_t button = Requests::mouseButtonCode(request.queryItem("b"));
    if (c == "move" || c == "drag") {
        actions.pointerActivity = true;
        translateLocked({Packet::Move{dx, dy, commandFrameMs}}, actions);
    } else if (c == "scroll") {
        actions.pointerActivity = true;
        actions.events.push_back(InputEvent::scroll(dx, dy, false, 2));
    } else if (c == "zoom") {
        const auto d = request.queryItem("d") ? Requests::decimalNumber(*request.queryItem("d")) : std::nullopt;
        if (d && *d != 0) actions.events.push_back(InputEvent::magnify(*d * zoomStep));
    } else if (c == "click") {
        const std::string* countText = firstItem(request, {"k", "n"});
        const auto count = parseDecimalInt64(countText ? *countText : "1").value_or(1);
        actions.pointerActivity = true;
        translateLocked({Packet::Button{button, 2, static_cast<uint8_t>(std::clamp<int64_t>(count, 1, 255))}}, actions);
    } else if (c == "down") {
        actions.pointerActivity = true;
        translateLocked({Packet::Button{button, 0, 1}}, actions);
    } else if (c == "up") {
        translateLocked({Packet::Button{button, 1, 1}}, actions);
    } else if (c == "esc" || c == "ret") {
        actions.events = KorvellInputTranslator::translateKeyCombo(c == "esc" ? "esc" : "return", 1);
    } else if (c == "text") {
        if (const std::string* t = request.queryItem("t"); t && !t->empty()) {
            actions.events = InputEvent::unicodeTextEvents(*t);
        }
    } else if (c == "type") {
        const std::string* b = request.queryItem("b");
        const int64_t backspaces = b ? parseDecimalInt64(*b).value_or(0) : 0;
        const std::string* k = request.queryItem("k");
        actions.events = KorvellInputTranslator::translateTypeDelta(
            static_cast<int>(std::clamp<int64_t>(backspaces, -1, 65'535)),
            request.queryItem("t") ? *request.queryItem("t") : "", k && asciiLowercased(*k) == "return");
    } else if (c == "key") {
        const std::string* spec = firstItem(request, {"a", "arg", "k", "t"});
        actions.events = KorvellInputTranslator::translateKeyCombo(spec ? *spec : "", 1);
    } else if (c == "screenshot" || c == "capture") {
        actions.screenshot = true;
    } else {
        const std::string* argument = firstItem(request, {"a", "arg", "t"});
        namedCommandLocked(c, argument ? std::optional<std::string_view>(*argument) : std::nullopt, actions);
    }
    return actions;
}

void KorvellBridgeCommands::namedCommandLocked(std::string_view action, std::optional<std::string_view> argument,
                                               Actions& actions) {
    if (action == "release_all" || action == "releaseall") return releaseAllLocked(actions);
    actions.events = Requests::shortcutEvents(action, argument);
}

KorvellHTTPResponse KorvellBridgeCommands::handleWindow(const KorvellHTTPRequest& request,
                                                        const KorvellAuthenticatedHTTP& auth, bool close) {
    const auto id = Requests::resolveWindowID(request, neighbours_.windows());
    if (!id) return KorvellHTTPResponse::errorResponse(400, "missing window id");
    (close ? neighbours_.closeWindow : neighbours_.focusWindow)(*id);
    return KorvellHTTPResponse::jsonResponse({{"ok", true}, {"id", *id}}, 200,
                                             KorvellHTTPAuthentication::serverProofHeaders(auth));
}

KorvellHTTPResponse KorvellBridgeCommands::handleGamepad(const KorvellHTTPRequest& request,
                                                         const KorvellAuthenticatedHTTP& auth) {
    Actions actions;
    std::optional<Rumble> rumble;
    const std::optional<Json> body = bodyObject(request);
    if (body) {
        std::lock_guard guard(lock_);
        if (const auto profile = requestedProfile(*body)) translator_.setActiveGamepadProfile(*profile);
        if (asksGamepadRelease(*body)) {
            actions.gamepadReleased = translator_.isGamepadActive();
            lastGamepadInputNs_ = 0;
            actions.events = translator_.releaseGamepadOnly();
        }
        if (const auto object = body->find("rumble"); object != body->end() && object->is_object()) {
            rumble = Rumble{.largeMotor = static_cast<uint8_t>(clampedInteger(*object, "large", 0, 0, 255)),
                            .smallMotor = static_cast<uint8_t>(clampedInteger(*object, "small", 0, 0, 255)),
                            .durationMs = static_cast<uint16_t>(
                                clampedInteger(*object, "duration_ms", defaultRumbleMs, 0, 65'535))};
        }
    }
    if (rumble) neighbours_.sendRumble(*rumble, auth.deviceID);
    neighbours_.perform(std::move(actions));
    const DebugState state = debugState();
    return KorvellHTTPResponse::jsonResponse({{"ok", true},
                                              {"available", true},
                                              {"ready", true},
                                              {"driver", "orvane_bridge"},
                                              {"connected", state.gamepadActive},
                                              {"profile", state.gamepadProfile == GamepadProfile::dualShock4 ? 2 : 1},
                                              {"rumble_supported", true},
                                              {"platform", neighbours_.platformWireValue()}},
                                             200, KorvellHTTPAuthentication::serverProofHeaders(auth));
}

// --- The realtime channel and the owner.

KorvellBridgeCommands::Actions KorvellBridgeCommands::applyPacket(const KorvellRealtimePacket& packet, uint64_t nowNs) {
    Actions actions;
    std::lock_guard guard(lock_);
    lastInputNs_ = nowNs;
    if (std::holds_alternative<Packet::Heartbeat>(packet.value)) return actions;
    if (std::holds_alternative<Packet::GamepadState>(packet.value)) {
        const bool wasActive = translator_.isGamepadActive();
        lastGamepadInputNs_ = nowNs;
        actions.events = translator_.translate(packet);
        const bool isActive = translator_.isGamepadActive();
        if (!isActive) lastGamepadInputNs_ = 0;
        if (wasActive != isActive) actions.gamepadActivity = isActive;
        return actions;
    }
    actions.pointerActivity =
        std::holds_alternative<Packet::Move>(packet.value) || std::holds_alternative<Packet::Scroll>(packet.value) ||
        std::holds_alternative<Packet::Magnify>(packet.value) || std::holds_alternative<Packet::Button>(packet.value);
    actions.events = translator_.translate(packet);
    return actions;
}

KorvellBridgeCommands::Actions KorvellBridgeCommands::releaseStale(uint64_t nowNs, double buttonTimeoutSeconds,
                                                                   double gamepadTimeoutSeconds) {
    // A reference of 0 (no input) or later than now (a clock that went back,
    // a stale caller) never releases anything.
    const auto due = [nowNs](uint64_t referenceNs, double limitSeconds) {
        return referenceNs != 0 && referenceNs <= nowNs &&
               static_cast<double>(nowNs - referenceNs) / 1e9 >= limitSeconds;
    };
    Actions actions;
    std::lock_guard guard(lock_);
    if (translator_.isGamepadActive()) {
        const uint64_t reference = lastGamepadInputNs_ != 0 ? lastGamepadInputNs_ : lastInputNs_;
        if (due(reference, gamepadTimeoutSeconds)) {
            actions.events = translator_.releaseGamepadOnly();
            lastGamepadInputNs_ = 0;
            actions.gamepadReleased = true;
        }
    }
    if (!translator_.heldMouseButtons().empty() && due(lastInputNs_, buttonTimeoutSeconds)) {
        if (translator_.isGamepadActive()) actions.gamepadReleased = true;
        for (InputEvent& event : translator_.releaseAllHeldControls()) actions.events.push_back(std::move(event));
    }
    return actions;
}

KorvellBridgeCommands::Actions KorvellBridgeCommands::releaseAll() {
    Actions actions;
    std::lock_guard guard(lock_);
    releaseAllLocked(actions);
    return actions;
}

void KorvellBridgeCommands::forgetLastInput() {
    std::lock_guard guard(lock_);
    lastInputNs_ = 0;
}

KorvellBridgeCommands::DebugState KorvellBridgeCommands::debugState() const {
    std::lock_guard guard(lock_);
    return {.heldMouseButtons = translator_.heldMouseButtons(),
            .gamepadActive = translator_.isGamepadActive(),
            .gamepadProfile = translator_.activeGamepadProfile(),
            .lastInputNs = lastInputNs_,
            .lastGamepadInputNs = lastGamepadInputNs_};
}

void KorvellBridgeCommands::translateLocked(const KorvellRealtimePacket& packet, Actions& actions) {
    for (InputEvent& event : translator_.translate(packet)) actions.events.push_back(std::move(event));
}

void KorvellBridgeCommands::releaseAllLocked(Actions& actions) {
    actions.gamepadReleased = translator_.isGamepadActive();
    lastGamepadInputNs_ = 0;
    for (InputEvent& event : translator_.releaseAllHeldControls()) actions.events.push_back(std::move(event));
}

}  // namespace orvane
