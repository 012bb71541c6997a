#include "core/endpoints/BeaconSettings.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/common/TextUtilities.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

namespace {

bool isHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An account name is one path segment: nothing that could start another.
bool isAccountName(std::string_view owner) {
    return !owner.empty() && owner != "." && owner != ".." &&
           std::ranges::all_of(owner, [](char c) { return isHostNameCharacter(c) || c == '_'; });
}

bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::stoul(std::string(text)) <= 65535;
}

struct Authority {
    std::string host;  // without brackets
    bool isIPv6 = false;
};

// "name", "name:port", "[v6]" or "[v6]:port".
std::optional<Authority> parseAuthority(std::string_view text) {
    std::string_view host = text;
    std::string_view port;
    bool isIPv6 = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && (!rest.starts_with(':') || !isPort(rest.substr(1)))) return std::nullopt;
        in6_addr address{};
        if (::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::nullopt;
        isIPv6 = true;
    } else {
        if (const auto colon = text.find(':'); colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (!isPort(port)) return std::nullopt;
        }
        if (host.empty() || !std::ranges::all_of(host, isHostNameCharacter)) return std::nullopt;
    }
    return Authority{std::string(host), isIPv6};
}

bool isLoopback(const Authority& authority) {
    if (authority.isIPv6) return authority.host == "::1";
    if (asciiLowercased(authority.host) == "localhost") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, authority.host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::optional<std::string> withPath(std::string_view host, std::string_view owner, std::string_view path) {
    if (!isAccountName(owner)) return std::nullopt;
    auto base = BeaconSettings::baseURL(host);
    if (!base) return std::nullopt;
    return *base + std::string(path);
}

}  // namespace

BeaconSettings BeaconSettings::fromUserDefaults(const UserDefaults& defaults) {
    BeaconSettings settings;
    settings.owner = defaults.stringValue(ownerKey).value_or("");
    settings.apiHost = defaults.stringValue(apiHostKey).value_or("");
    settings.rawContentHost = defaults.stringValue(rawContentHostKey).value_or("");
    settings.purgeHost = defaults.stringValue(purgeHostKey).value_or("");
    const std::string delivery = defaults.stringValue(deliveryHostsKey).value_or("");
    size_t start = 0;
    for (auto& host : settings.deliveryHosts) {
        if (start > delivery.size()) break;
        const auto comma = std::min(delivery.find(',', start), delivery.size());
        host = std::string(trimmedWhitespaceAndNewlines(std::string_view(delivery).substr(start, comma - start)));
        start = comma + 1;
    }
    return settings;
}

std::optional<std::string> BeaconSettings::baseURL(std::string_view host) {
    std::string_view text = trimmedWhitespaceAndNewlines(host);
    bool plain = false;
    if (text.starts_with("https://")) {
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        text.remove_prefix(7);
        plain = true;
    }
    while (text.ends_with('/')) text.remove_suffix(1);
    const auto authority = parseAuthority(text);
    if (!authority || (plain && !isLoopback(*authority))) return std::nullopt;
    return std::string(plain ? "http://" : "https://") + std::string(text);
}

std::string BeaconSettings::deliveryPath() const {
    return fmt::format("/gh/{}/{}@{}/{}", owner, repository, branch, fileName);
}

std::optional<std::string> BeaconSettings::contentsURL() const {
    return withPath(apiHost, owner, fmt::format("/repos/{}/{}/contents/{}", owner, repository, fileName));
}

std::optional<std::string> BeaconSettings::purgeURL() const { return withPath(purgeHost, owner, deliveryPath()); }

std::vector<std::string> BeaconSettings::mirrorURLs() const {
    std::vector<std::string> urls;
    for (const auto& host : deliveryHosts) {
        if (auto url = withPath(host, owner, deliveryPath())) urls.push_back(std::move(*url));
    }
    const std::string rawPath = fmt::format("/{}/{}/{}/{}", owner, repository, branch, fileName);
    if (auto url = withPath(rawContentHost, owner, rawPath)) urls.push_back(std::move(*url));
    return urls;
}

}  // namespace orvane
