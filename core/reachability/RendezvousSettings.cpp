#include "core/reachability/RendezvousSettings.h"

#include <fmt/format.h>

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

}  // namespace orvane
