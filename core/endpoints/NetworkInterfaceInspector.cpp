#include "core/endpoints/NetworkInterfaceInspector.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/common/TextUtilities.h"
#include "platform/net/InterfaceNameClass.h"

namespace orvane {

namespace {

constexpr std::array<std::string_view, 6> excludedPrefixes = {"utun", "awdl", "llw", "anpi", "lo", "ap"};
constexpr std::string_view reservedLAN = "192.168.71.";
// tentative, duplicated, detached, deprecated, and 0x1000: never published.
constexpr uint32_t unusableIPv6Flags = 0x101e;

bool isExcluded(const std::string& classed) {
    return std::any_of(excludedPrefixes.begin(), excludedPrefixes.end(),
                       [&](std::string_view prefix) { return classed.starts_with(prefix); });
}

// Scores by interface family: en0, en1, other en, pdp_ip, bridge, the rest.
int familyScore(const std::string& classed, const std::array<int, 6>& scores) {
    if (classed == "en0") return scores[0];
    if (classed == "en1") return scores[1];
    if (classed.starts_with("en")) return scores[2];
    if (classed.starts_with("pdp_ip")) return scores[3];
    if (classed.starts_with("bridge")) return scores[4];
    return scores[5];
}

constexpr std::array<int, 6> lanScores = {100, 90, 80, 40, 30, 20};
constexpr std::array<int, 6> stableIPv6Scores = {150, 140, 130, 90, 80, 70};
constexpr std::array<int, 6> temporaryIPv6Scores = {100, 90, 80, 40, 30, 20};

bool isPrivateIPv4(uint32_t value) {
    return (value >> 24) == 10 || (value >> 20) == (0xAC10u >> 4) || (value >> 16) == 0xC0A8;
}

bool isOverlayIPv4(uint32_t value) {
    return (value >> 24) == 100 && ((value >> 16) & 0xFF) >= 64 && ((value >> 16) & 0xFF) <= 127;
}

struct ScanState {
    std::vector<NetworkInterfaceInspector::LANIPv4Entry> lan;
    std::map<std::string, std::pair<std::string, int>> bestIPv6;  // interface -> (address, score)
    std::set<std::string> reservedLANInterfaces;
    std::optional<std::pair<std::string, int>> overlay;
};

void scanIPv4(const InterfaceAddress& entry, const std::string& classed, ScanState& state) {
    in_addr raw{};
    if (::inet_pton(AF_INET, entry.address.c_str(), &raw) != 1) return;
    const uint32_t value = ntohl(raw.s_addr);
    if (isOverlayIPv4(value)) {
        const int score = classed.starts_with("utun") ? 100 : 40;
        if (!state.overlay || score > state.overlay->second) state.overlay = {entry.address, score};
        return;
    }
    if (!isPrivateIPv4(value) || isExcluded(classed)) return;
    state.lan.push_back({entry.address, familyScore(classed, lanScores), entry.interfaceName});
    if (entry.address.starts_with(reservedLAN)) state.reservedLANInterfaces.insert(entry.interfaceName);
}

void scanIPv6(const InterfaceAddress& entry, const std::string& classed, ScanState& state) {
    if (isExcluded(classed)) return;
    in6_addr raw{};
    if (::inet_pton(AF_INET6, entry.address.c_str(), &raw) != 1) return;
    const uint8_t* bytes = raw.s6_addr;
    if ((bytes[0] & 0xE0) != 0x20) return;  // global unicast 2000::/3 only
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) return;  // documentation
    if (entry.ipv6Flags & unusableIPv6Flags) return;
    const bool temporary = (entry.ipv6Flags & InterfaceList::ipv6Temporary) != 0;
    int score = familyScore(classed, temporary ? temporaryIPv6Scores : stableIPv6Scores);
    if (entry.ipv6Flags & InterfaceList::ipv6Secured) score += 10;
    auto found = state.bestIPv6.find(entry.interfaceName);
    if (found != state.bestIPv6.end() && found->second.second >= score) return;
    state.bestIPv6[entry.interfaceName] = {entry.address, score};
}

std::vector<std::string> preferredIPv6s(const ScanState& state) {
    struct Candidate {
        std::string interfaceName, address;
        int score;
    };
    std::vector<Candidate> candidates;
    for (const auto& [name, best] : state.bestIPv6) {
        const int bonus = state.reservedLANInterfaces.contains(name) ? 40 : 0;
        candidates.push_back({name, best.first, best.second + bonus});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.interfaceName < b.interfaceName;
    });
    std::vector<std::string> taken;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        if (taken.size() == 3) break;
        if (seen.insert(asciiLowercased(candidate.address)).second) taken.push_back(candidate.address);
    }
    return taken;
}

}  // namespace

HostAddressesSnapshot NetworkInterfaceInspector::scan(const InterfaceList& interfaces, std::string_view hostName) {
    ScanState state;
    for (const auto& entry : interfaces.addresses()) {
        if (!entry.isUp || !entry.isRunning || entry.isLoopback) continue;
        const std::string classed = interfaceClassName(entry.interfaceName);
        if (entry.family == AF_INET) scanIPv4(entry, classed, state);
        if (entry.family == AF_INET6) scanIPv6(entry, classed, state);
    }
    return HostAddressesSnapshot{
        .lanIPv4s = selectPreferredLANIPv4s(std::move(state.lan)),
        .publicIPv6s = preferredIPv6s(state),
        .tailscaleIPv4 = state.overlay ? std::optional<std::string>(state.overlay->first) : std::nullopt,
        .bonjourHostName = bonjourHostName(hostName),
    };
}

std::vector<std::string> NetworkInterfaceInspector::selectPreferredLANIPv4s(std::vector<LANIPv4Entry> entries) {
    std::vector<LANIPv4Entry> kept;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
                 [](const LANIPv4Entry& entry) { return !entry.ip.starts_with(reservedLAN); });
    if (kept.empty()) kept = std::move(entries);
    std::stable_sort(kept.begin(), kept.end(), [](const LANIPv4Entry& a, const LANIPv4Entry& b) {
        return a.score != b.score ? a.score > b.score : a.ifName < b.ifName;
    });
    std::vector<std::string> ordered;
    for (auto& entry : kept) {
        if (std::find(ordered.begin(), ordered.end(), entry.ip) == ordered.end()) ordered.push_back(entry.ip);
    }
    return ordered;
}

std::optional<std::string> NetworkInterfaceInspector::bonjourHostName(std::string_view hostName) {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(hostName);
    if (trimmed.empty() || trimmed.find(' ') != std::string_view::npos) return std::nullopt;
    if (asciiLowercased(trimmed).ends_with(".local")) return std::string(trimmed);
    if (trimmed.find('.') == std::string_view::npos) return std::string(trimmed) + ".local";
    return std::nullopt;
}

std::optional<std::string> NetworkInterfaceInspector::interfaceName(std::string_view localIPv6,
                                                                    const InterfaceList& interfaces) {
    std::string_view text = trimmedWhitespaceAndNewlines(localIPv6);
    if (text.empty()) return std::nullopt;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    text = text.substr(0, text.find('%'));
    in6_addr wanted{};
    if (::inet_pton(AF_INET6, std::string(text).c_str(), &wanted) != 1) return std::nullopt;
    for (const auto& entry : interfaces.addresses()) {
        if (entry.family != AF_INET6 || isExcluded(interfaceClassName(entry.interfaceName))) continue;
        in6_addr address{};
        if (::inet_pton(AF_INET6, entry.address.c_str(), &address) != 1) continue;
        if (std::equal(std::begin(address.s6_addr), std::end(address.s6_addr), std::begin(wanted.s6_addr))) {
            return entry.interfaceName;
        }
    }
    return std::nullopt;
}

std::string NetworkInterfaceInspector::systemHostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

HostAddressesSnapshot NetworkInterfaceInspector::currentAllHostAddresses() {
    return scan(sources_.interfaces(), sources_.hostName());
}

std::optional<std::string> NetworkInterfaceInspector::currentBonjourHostName() {
    return bonjourHostName(sources_.hostName());
}

NetworkInterfaceInspector::PrimaryAddresses NetworkInterfaceInspector::currentHostAddresses() {
    const auto snapshot = currentAllHostAddresses();
    return {snapshot.primaryLANIPv4(), snapshot.primaryPublicIPv6(), snapshot.tailscaleIPv4};
}

std::optional<std::string> NetworkInterfaceInspector::interfaceName(std::string_view localIPv6) {
    return interfaceName(localIPv6, sources_.interfaces());
}

}  // namespace orvane
