#include "core/endpoints/PathCandidate.h"

#include <fmt/format.h>

#include <set>

#include "core/common/TextUtilities.h"
#include "core/endpoints/NetworkInterfaceInspector.h"

namespace orvane {

namespace {

// Trimmed, without enclosing brackets; empty when nothing is left.
std::string normalisedHost(std::string_view host) {
    std::string_view text = trimmedWhitespaceAndNewlines(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

}  // namespace

std::string PathCandidate::id() const { return fmt::format("{}-{}:{}", toString(kind), host, port); }

std::vector<PathCandidate> NetworkInterfaceInspector::candidates(const HostEndpointRecord& record) {
    std::vector<PathCandidate> candidates;
    std::set<std::string> taken;
    const auto add = [&](NetworkPathKind kind, std::string_view rawHost) {
        if (candidates.size() >= maxPathCandidates) return;
        std::string host = normalisedHost(rawHost);
        if (host.empty() || !taken.insert(asciiLowercased(host)).second) return;
        candidates.push_back(
            {.kind = kind, .host = std::move(host), .port = record.controlPort, .mediaPort = record.mediaPort});
    };
    for (const auto& address : record.allLANIPv4s()) add(NetworkPathKind::lan, address);
    if (record.bonjourHostName) add(NetworkPathKind::lan, *record.bonjourHostName);
    for (const auto& address : record.allPublicIPv6s()) add(NetworkPathKind::ipv6Direct, address);
    if (record.tailscaleIPv4) add(NetworkPathKind::tailscale, *record.tailscaleIPv4);
    return candidates;
}

}  // namespace orvane
