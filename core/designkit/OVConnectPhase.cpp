#include "core/designkit/OVConnectPhase.h"

namespace orvane {

namespace {

struct PhaseRow {
    std::string_view raw;
    std::string_view capsule;
    std::optional<int> race;
};

const PhaseRow& row(OVConnectPhase phase) {
    static constexpr std::array<PhaseRow, 7> table{{
        {"usb", "USB 数据线直连", std::nullopt},
        {"lan", "局域网直连", 0},
        {"ipv6", "IPv6 直连", 1},
        {"stun", "STUN 探测", 2},
        {"punch", "IPv4 打洞", 3},
        {"relay", "加密中继", 4},
        {"handshake", "建立加密通道", std::nullopt},
    }};
    return table[static_cast<size_t>(phase)];
}

}  // namespace

std::string_view toString(OVConnectPhase phase) { return row(phase).raw; }

std::optional<OVConnectPhase> ovConnectPhaseFromString(std::string_view raw) {
    for (const auto phase : allOVConnectPhases) {
        if (toString(phase) == raw) return phase;
    }
    return std::nullopt;
}

std::string_view capsuleTitle(OVConnectPhase phase) { return row(phase).capsule; }

std::optional<int> raceIndex(OVConnectPhase phase) { return row(phase).race; }

std::optional<std::string> explanation(OVConnectPhase phase, std::string_view noun) {
    switch (phase) {
        case OVConnectPhase::usb: return "正在通过 USB 数据线直连 " + std::string(noun);
        case OVConnectPhase::lan: return "正在同一网络内寻找 " + std::string(noun);
        case OVConnectPhase::ipv6: return "正在尝试 IPv6 公网直连";
        case OVConnectPhase::stun: return "正在确认双方的公网地址";
        case OVConnectPhase::punch: return "正在穿透路由器，可能需要几秒";
        case OVConnectPhase::relay: return "直连不可用，正在接入加密中继";
        case OVConnectPhase::handshake: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<OVConnectPhase> inferConnectPhase(std::optional<std::string_view> diagnosticStage) {
    if (!diagnosticStage || diagnosticStage->empty()) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, OVConnectPhase>, 4> keywords{{
        {"STUN", OVConnectPhase::stun},
        {"信令", OVConnectPhase::stun},
        {"打洞", OVConnectPhase::punch},
        {"中继", OVConnectPhase::relay},
    }};
    for (const auto& [word, phase] : keywords) {
        if (diagnosticStage->find(word) != std::string_view::npos) return phase;
    }
    return std::nullopt;
}

}  // namespace orvane
