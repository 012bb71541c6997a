#include "host/rail/RailChangeListeners.h"

#include <utility>
#include <vector>

#include "core/crypto/SecureRandom.h"

namespace orvane {

std::string RailChangeListeners::add(std::function<void()> callback) {
    std::string token = randomUUIDString();
    std::lock_guard guard(lock_);
    listeners_[token] = std::move(callback);
    return token;
}

void RailChangeListeners::remove(const std::string& token) {
    std::lock_guard guard(lock_);
    listeners_.erase(token);
}

bool RailChangeListeners::empty() const {
    std::lock_guard guard(lock_);
    return listeners_.empty();
}

void RailChangeListeners::notify() const {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard guard(lock_);
        for (const auto& [token, callback] : listeners_) callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) {
        if (callback) callback();
    }
}

}  // namespace orvane
