#pragma once

#include <cstddef>
#include <string>

#include "core/security/BoundedFifoMap.h"

namespace orvane {

// A first-in-first-out set of nonce strings that remembers at most `capacity`
// of them: the punch coordinator uses one (capacity 512) to ignore a signalled
// request it has already seen. When full, inserting a new nonce forgets the
// oldest, so a nonce older than the last `capacity` insertions is accepted
// again; the caller's other checks (timestamps, MACs) cover that horizon.
//
// Eviction is constant time on average (see BoundedFifoMap). A plain value
// with no lock; the owner serialises access.
class BoundedNonceSet {
  public:
    // A negative capacity counts as 0 (nothing is remembered).
    explicit BoundedNonceSet(int capacity);

    // False when `nonce` is already a member; otherwise true, after evicting
    // the oldest member when the set would exceed its capacity.
    [[nodiscard]] bool insert(const std::string& nonce);

    [[nodiscard]] bool contains(const std::string& nonce) const { return members_.contains(nonce); }
    size_t count() const { return members_.size(); }
    size_t capacity() const { return members_.capacity(); }

  private:
    struct Member {};
    BoundedFifoMap<Member> members_;
};

}  // namespace orvane
