#include "core/security/BoundedNonceSet.h"

#include <algorithm>

namespace orvane {

BoundedNonceSet::BoundedNonceSet(int capacity) : members_(static_cast<size_t>(std::max(capacity, 0))) {}

bool BoundedNonceSet::insert(const std::string& nonce) {
    if (!members_.insert(nonce, {})) return false;
    members_.trimToCapacity();
    return true;
}

}  // namespace orvane
