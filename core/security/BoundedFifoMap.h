#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

// String keys with a value each, remembered in insertion order and trimmed to
// a capacity oldest first: the bookkeeping behind BoundedNonceSet and
// PersistentHandshakeNonceStore. A plain value with no lock.
//
// The order list is consumed from a head index, so evicting the oldest is
// constant time on average; the consumed prefix is dropped once it is all of
// the list, or over 1024 slots and more than half of it. Until then a key that
// was evicted and inserted again keeps its old, consumed slot beside its new
// one, and forEachSlot visits both (the nonce store's file shows this).
template <typename Value>
class BoundedFifoMap {
  public:
    explicit BoundedFifoMap(size_t capacity) : capacity_(capacity) {
        values_.reserve(capacity_);
        order_.reserve(capacity_);
    }

    size_t capacity() const { return capacity_; }
    size_t size() const { return values_.size(); }
    bool contains(const std::string& key) const { return values_.contains(key); }

    // False, changing nothing, when `key` is already present; otherwise
    // records it as the newest. Never evicts: see trimToCapacity.
    [[nodiscard]] bool insert(std::string key, Value value) {
        if (!values_.emplace(key, std::move(value)).second) return false;
        order_.push_back(std::move(key));
        return true;
    }

    // Forgets the oldest keys while more than `capacity` are present.
    void trimToCapacity() {
        while (values_.size() > capacity_) evictOldest();
    }

    // Keeps, in their order, only the entries for which keep(key, value)
    // holds, and drops every consumed slot.
    template <typename Keep>
    void retainIf(Keep&& keep) {
        std::unordered_map<std::string, Value> live = std::move(values_);
        std::vector<std::string> slots = std::move(order_);
        values_.clear();
        values_.reserve(capacity_);
        order_.clear();
        order_.reserve(capacity_);
        for (size_t slot = head_; slot < slots.size(); ++slot) {
            if (values_.contains(slots[slot])) continue;  // a repeat of a slot already kept
            auto found = live.find(slots[slot]);
            if (found == live.end() || !keep(std::as_const(found->first), std::as_const(found->second))) continue;
            (void)insert(std::move(slots[slot]), std::move(found->second));
        }
        head_ = 0;
    }

    // Drops the consumed slots; every slot from the head on is live.
    void compact() {
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    // Calls visit(key, value) for every slot of the order list from the very
    // first, consumed ones included, whose key is present, oldest first.
    template <typename Visit>
    void forEachSlot(Visit&& visit) const {
        for (const auto& key : order_) {
            if (auto found = values_.find(key); found != values_.end()) visit(found->first, found->second);
        }
    }

  private:
    void evictOldest() {
        while (head_ < order_.size()) {
            const bool removed = values_.erase(order_[head_]) > 0;
            ++head_;
            if (removed) break;
        }
        if (head_ >= order_.size()) {
            order_.clear();
            head_ = 0;
        } else if (head_ > 1024 && order_.size() < 2 * head_) {
            compact();
        }
    }

    size_t capacity_;
    std::unordered_map<std::string, Value> values_;
    std::vector<std::string> order_;  // slots before head_ are consumed
    size_t head_ = 0;
};

}  // namespace orvane
