#include "core/reachability/RendezvousSettings.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/TextUtilities.h"

namespace orvane {

RendezvousSettings RendezvousSettings::forRendezvousHost(const std::optional<std::string>& rendezvousHost,
                                                         std::vector<STUNServer> publicSTUNServers) {
    RendezvousSettings settings;
    const std::string host = rendezvousHost ? std::string(trimmedWhitespaceAndNewlines(*rendezvousHost)) : "";
    if (!host.empty()) {
        settings.signalBaseURL = fmt::format("http://{}:{}", host, signalPort);
        settings.relayEndpoint = fmt::format("{}:{}", host, relayPort);
        settings.stunServers.push_back({host, stunPort});
        settings.stunServers.push_back({host, secondSTUNPort});
    }
    for (auto& server : publicSTUNServers) settings.stunServers.push_back(std::move(server));
    return settings;
}

std::vector<STUNServer> RendezvousSettings::publicSTUNServers(const std::optional<std::string>& setting) {
    std::vector<STUNServer> servers;
    const std::string_view text = setting ? std::string_view(*setting) : std::string_view();
    size_t start = 0;
    while (start <= text.size() && servers.size() < maxPublicSTUNServers) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = trimmedWhitespaceAndNewlines(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        const size_t colon = entry.rfind(':');
        if (colon == std::string_view::npos) {
            servers.push_back({std::string(entry), stunPort});
            continue;
        }
        const auto port = parseDecimalInt64(entry.substr(colon + 1));
        const std::string_view host = entry.substr(0, colon);
        if (host.empty() || !port || *port < 1 || *port > 65535) continue;
        servers.push_back({std::string(host), static_cast<uint16_t>(*port)});
    }
    return servers;
}

}  // namespace orvane
