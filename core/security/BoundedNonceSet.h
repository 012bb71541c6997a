#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane {

// A first-in-first-out set of nonce strings that remembers at most `capacity`
// of them: the punch coordinator uses one (capacity 512) to ignore a signalled
// request it has already seen. When full, inserting a new nonce forgets the
// oldest, so a nonce older than the last `capacity` insertions is accepted
// again; the caller's other checks (timestamps, MACs) cover that horizon.
//
// Eviction is constant time on average: the insertion order is consumed from
// `head` and compacted once `capacity` slots are consumed. A plain value with
// no lock; the owner serialises access.
class BoundedNonceSet {
  public:
    // A negative capacity counts as 0 (nothing is remembered).
    explicit BoundedNonceSet(int capacity);

    // False when `nonce` is already a member; otherwise true, after evicting
    // the oldest member when the set would exceed its capacity.
    [[nodiscard]] bool insert(const std::string& nonce);

    [[nodiscard]] bool contains(const std::string& nonce) const { return members_.contains(nonce); }
    size_t count() const { return members_.size(); }
    size_t capacity() const { return capacity_; }

  private:
    size_t capacity_;
    std::unordered_set<std::string> members_;
    std::vector<std::string> order_;  // slots before head_ are already evicted
    size_t head_ = 0;
};

}  // namespace orvane
