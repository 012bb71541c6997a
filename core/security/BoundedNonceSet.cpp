#include "core/security/BoundedNonceSet.h"

#include <algorithm>

namespace orvane {

BoundedNonceSet::BoundedNonceSet(int capacity) : capacity_(static_cast<size_t>(std::max(capacity, 0))) {
    members_.reserve(capacity_);
    order_.reserve(capacity_);
}

bool BoundedNonceSet::insert(const std::string& nonce) {
    if (!members_.insert(nonce).second) return false;
    order_.push_back(nonce);
    if (members_.size() <= capacity_) return true;

    members_.erase(order_[head_]);
    ++head_;
    // Dropping the consumed prefix only every `capacity` evictions keeps the
    // cost of the erase at O(1) per insertion.
    if (head_ >= capacity_) {
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return true;
}

}  // namespace orvane
