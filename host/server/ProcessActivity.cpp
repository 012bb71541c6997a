#include "host/server/ProcessActivity.h"

#include <utility>

namespace orvane {

ProcessActivity::Token ProcessActivity::begin(Options, std::string reason) {
    std::lock_guard guard(mutex_);
    const Token token = next_++;
    active_.emplace(token, std::move(reason));
    return token;
}

void ProcessActivity::end(Token token) {
    std::lock_guard guard(mutex_);
    active_.erase(token);
}

std::vector<std::string> ProcessActivity::activeReasons() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> reasons;
    for (const auto& [token, reason] : active_) reasons.push_back(reason);
    return reasons;
}

}  // namespace orvane
