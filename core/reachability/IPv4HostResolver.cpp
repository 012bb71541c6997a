#include "core/reachability/IPv4HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "core/common/TextUtilities.h"

namespace orvane {

std::optional<std::string> IPv4HostResolver::systemLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(raw, &::freeaddrinfo);
    for (const addrinfo* entry = raw; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return std::string(text);
    }
    return std::nullopt;
}

IPv4HostResolver& IPv4HostResolver::shared() {
    static IPv4HostResolver resolver;
    return resolver;
}

std::optional<std::string> IPv4HostResolver::resolve(std::string_view host, MonotonicTime now) {
    const std::string text(host);
    in_addr literal{};
    if (::inet_pton(AF_INET, text.c_str(), &literal) == 1) return text;
    const std::string key = asciiLowercased(host);
    {
        std::lock_guard guard(mutex_);
        if (auto found = cache_.find(key); found != cache_.end() && found->second.expiry > now) {
            return found->second.address;
        }
    }
    auto address = lookup_(text);
    if (!address) return std::nullopt;
    std::lock_guard guard(mutex_);
    if (cache_.size() > maxEntries) cache_.clear();
    cache_[key] = Entry{*address, now + answerLifetime};
    return address;
}

size_t IPv4HostResolver::cachedCount() const {
    std::lock_guard guard(mutex_);
    return cache_.size();
}

}  // namespace orvane
