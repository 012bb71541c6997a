#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"

namespace orvane {

// Who holds a place while waiting to be let in, and who gives a place up when
// there is no room: the one admission rule behind the host's waiting tables,
// the server gate's connections before their hello (ControlGate), the
// sessions awaiting activation (PendingSessionTable) and the seat bridge's
// connections before their auth (SeatGuestBridgeServer).
//
// Each entry has the source it came from (the peer's address, or "usb-N"),
// the moment it was last heard from, and whether it is kept. A source holds
// at most `perSourceLimit` places (mayAdmit()). Beyond `capacity` the entry
// silent for longest goes, across every source (among entries heard at the
// same moment, the one filed first), but never a kept one (a hello that
// arrived and is being checked), nor one silent for less than
// `minimumSilence`; when only the newcomer could go, the newcomer is
// refused. Entries that are never heard from again therefore go oldest
// first.
//
// A plain table: its updates return the IDs to close, which the owner closes
// outside its lock. Not thread-safe. Every update is O(log n).
class AdmissionLedger {
  public:
    struct Params {
        size_t capacity = 8;
        size_t perSourceLimit = 4;
        // How long an entry must have said nothing before a newcomer may take
        // its place. Zero lets the longest silent go however briefly it was
        // silent; the seat bridge asks 1 s, within which its agent speaks.
        std::chrono::nanoseconds minimumSilence{};
    };

    explicit AdmissionLedger(Params params);

    // False when `source` already holds its share of places.
    bool mayAdmit(const std::string& source) const;
    // Files `id`, heard at `now`, then takes out entries beyond capacity and
    // returns them, oldest silence first. `id` itself is among them when
    // nothing else could go: it was refused and is not filed.
    [[nodiscard]] std::vector<std::string> admit(const std::string& id, std::string source, MonotonicTime now);
    // Files `id` without trimming; the next admit() trims for every entry.
    void addWithoutTrim(const std::string& id, std::string source, MonotonicTime now);
    // The peer sent something: its silence starts again.
    void heard(const std::string& id, MonotonicTime now);
    // From now on `id` is never evicted (it only leaves through remove()).
    void keep(const std::string& id);
    void remove(const std::string& id);
    // Every ID, in filing order; the ledger is empty afterwards.
    [[nodiscard]] std::vector<std::string> takeAll();

    size_t size() const { return entries_.size(); }
    bool contains(const std::string& id) const { return entries_.contains(id); }
    bool isKept(const std::string& id) const {
        const auto found = entries_.find(id);
        return found != entries_.end() && found->second.kept;
    }
    // The IDs in filing order.
    std::vector<std::string> order() const;
    size_t capacity() const { return params_.capacity; }
    size_t perSourceLimit() const { return params_.perSourceLimit; }
    std::chrono::nanoseconds minimumSilence() const { return params_.minimumSilence; }

  private:
    // Silence ranks by the moment last heard, then by filing order.
    using SilenceKey = std::pair<int64_t, uint64_t>;
    struct Entry {
        std::string source;
        SilenceKey silence;
        bool kept = false;
    };
    // The entry silent for longest that may go at `now`; nothing when all
    // are kept or none has been silent for `minimumSilence`.
    std::optional<std::string> longestSilent(MonotonicTime now) const;

    const Params params_;
    std::unordered_map<std::string, Entry> entries_;
    std::map<SilenceKey, std::string> evictable_;
    std::map<uint64_t, std::string> filed_;
    std::unordered_map<std::string, size_t> perSource_;
    uint64_t nextFiling_ = 0;
};

}  // namespace orvane
