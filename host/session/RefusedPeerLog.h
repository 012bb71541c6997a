#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"

namespace orvane {

// What a refused peer leaves behind in the log: one line per refused
// handshake or frame, with the peer's address and the reason, and at most
// one line per address in each 10 s window. The first refusal of a window is
// logged; the rest are counted, and the first line of a later window says how
// many were held back. Shared by every session of the host, and keyed by
// address alone (each new connection has a new port), so 10,000 refused
// hellos from one address in a second leave a single line.
//
// Memory is bounded: at most `maxPeers` entries are kept; when full,
// addresses quiet for a whole window are forgotten, and should all be
// recent, further addresses share the last entry ("other addresses").
//
// Every member may be called from any thread.
class RefusedPeerLog {
  public:
    struct Params {
        std::chrono::nanoseconds window = std::chrono::seconds(10);
        size_t maxPeers = 1024;
    };
    static constexpr std::string_view loggerTag = "Refused";
    static constexpr std::string_view otherPeers = "other addresses";

    explicit RefusedPeerLog(const Clock& clock) : RefusedPeerLog(clock, Params{}) {}
    RefusedPeerLog(const Clock& clock, Params params);

    // `peer` is the address (without port) or another label of the path
    // ("usb-3"); `reason` says what was refused and why.
    void refused(std::string_view peer, std::string_view reason);

    size_t rememberedPeers() const;

  private:
    struct Entry {
        int64_t windowStartNs = 0;
        uint64_t suppressed = 0;
    };
    void forgetQuietPeers(int64_t nowNs);

    const Clock& clock_;
    const Params params_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> peers_;  // guarded by mutex_
};

}  // namespace orvane
