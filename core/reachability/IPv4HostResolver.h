#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"

namespace orvane {

// Host names to dotted IPv4 addresses, with answers kept for ten minutes so
// that a STUN probe every few seconds costs no name lookups. Literals are
// returned unchanged without a lookup. Failed lookups are not kept. The cache
// never holds more than maxEntries + 1 answers: storing into a fuller one
// empties it first. Thread-safe; resolve() blocks for the lookup, so callers
// run it on a queue that may block.
class IPv4HostResolver {
  public:
    static constexpr std::chrono::seconds answerLifetime{600};
    static constexpr size_t maxEntries = 64;

    // The system's lookup (getaddrinfo, IPv4, datagram): the first IPv4 answer.
    using Lookup = std::function<std::optional<std::string>(const std::string& host)>;
    static std::optional<std::string> systemLookup(const std::string& host);

    explicit IPv4HostResolver(Lookup lookup = systemLookup) : lookup_(std::move(lookup)) {}

    // The process-wide resolver every punch socket shares.
    static IPv4HostResolver& shared();

    // `now` is the monotonic time of the caller's clock.
    std::optional<std::string> resolve(std::string_view host, MonotonicTime now);

    size_t cachedCount() const;

  private:
    struct Entry {
        std::string address;
        MonotonicTime expiry;
    };

    const Lookup lookup_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> cache_;  // by lower-case host
};

}  // namespace orvane
