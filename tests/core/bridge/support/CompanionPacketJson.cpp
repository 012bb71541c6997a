#include "tests/core/bridge/support/CompanionPacketJson.h"

#include <type_traits>

#include "core/common/JsonCodingDetail.h"

namespace orvane::testing {

namespace {

using json::Json;
using Packet = KorvellRealtimePacket;

Json pointerJson(const auto& p) {
    using T = std::decay_t<decltype(p)>;
    if constexpr (std::is_same_v<T, Packet::Move>) {
        return {{"type", "move"}, {"dx", p.dx}, {"dy", p.dy}, {"dtMs", p.dtMs}};
    } else if constexpr (std::is_same_v<T, Packet::Scroll>) {
        return {{"type", "scroll"}, {"dx", p.dx}, {"dy", p.dy}, {"phase", p.phase}, {"momentum", p.momentum}};
    } else if constexpr (std::is_same_v<T, Packet::Magnify>) {
        return {{"type", "magnify"}, {"delta", p.delta}, {"phase", p.phase}};
    } else if constexpr (std::is_same_v<T, Packet::Button>) {
        return {{"type", "button"}, {"button", p.button}, {"action", p.action}, {"clickState", p.clickState}};
    } else {
        static_assert(std::is_same_v<T, Packet::WinDrag>);
        return {{"type", "winDrag"}, {"dx", p.dx}, {"dy", p.dy}, {"scale", p.scale}};
    }
}

Json textJson(const auto& p) {
    using T = std::decay_t<decltype(p)>;
    if constexpr (std::is_same_v<T, Packet::TypeDelta>) {
        return {{"type", "typeDelta"}, {"backspaces", p.backspaces}, {"text", p.text}, {"pressReturn", p.pressReturn}};
    } else {
        static_assert(std::is_same_v<T, Packet::KeyCombo>);
        return {{"type", "keyCombo"}, {"spec", p.spec}, {"repeatCount", p.repeatCount}};
    }
}

Json gamepadJson(const Packet::GamepadState& p) {
    return {{"type", "gamepadState"},
            {"profile", p.profile},
            {"flags", p.flags},
            {"buttons", p.buttons},
            {"leftTrigger", p.leftTrigger},
            {"rightTrigger", p.rightTrigger},
            {"leftX", p.leftX},
            {"leftY", p.leftY},
            {"rightX", p.rightX},
            {"rightY", p.rightY},
            {"gyroX", p.gyroX},
            {"gyroY", p.gyroY}};
}

Json ackJson(const Packet::Ack& p) {
    return {{"type", "ack"},
            {"seq", p.seq},
            {"echoClientTimeMs", p.echoClientTimeMs},
            {"frontAppName", p.frontAppName},
            {"frontBundleID", p.frontBundleID},
            {"trusted", p.trusted},
            {"transportWireCode", p.transportWireCode},
            {"frontWindowTitle", p.frontWindowTitle}};
}

}  // namespace

Json companionPacketJson(const KorvellRealtimePacket& packet) {
    return std::visit(
        [](const auto& p) -> Json {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Packet::Move> || std::is_same_v<T, Packet::Scroll> ||
                          std::is_same_v<T, Packet::Magnify> || std::is_same_v<T, Packet::Button> ||
                          std::is_same_v<T, Packet::WinDrag>) {
                return pointerJson(p);
            } else if constexpr (std::is_same_v<T, Packet::TypeDelta> || std::is_same_v<T, Packet::KeyCombo>) {
                return textJson(p);
            } else if constexpr (std::is_same_v<T, Packet::Heartbeat>) {
                return {{"type", "heartbeat"}, {"seq", p.seq}, {"clientTimeMs", p.clientTimeMs}};
            } else if constexpr (std::is_same_v<T, Packet::Ack>) {
                return ackJson(p);
            } else if constexpr (std::is_same_v<T, Packet::GamepadState>) {
                return gamepadJson(p);
            } else if constexpr (std::is_same_v<T, Packet::GamepadRumble>) {
                return {{"type", "gamepadRumble"},
                        {"largeMotor", p.largeMotor},
                        {"smallMotor", p.smallMotor},
                        {"durationMs", p.durationMs}};
            } else {
                static_assert(std::is_same_v<T, Packet::Ignored>);
                return {{"type", "ignored"}, {"typeRaw", p.typeRaw}};
            }
        },
        packet.value);
}

}  // namespace orvane::testing
