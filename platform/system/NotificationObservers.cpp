#include "platform/system/NotificationObservers.h"

#include <vector>

namespace orvane {

NotificationObservers::Token NotificationObservers::add(const std::string& name,
                                                        DistributedNotificationCenter::Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_[token] = Observer{name, std::move(handler)};
    return token;
}

std::optional<std::string> NotificationObservers::remove(Token token) {
    std::lock_guard lock(mutex_);
    const auto found = observers_.find(token);
    if (found == observers_.end()) return std::nullopt;
    std::string name = std::move(found->second.name);
    observers_.erase(found);
    return name;
}

void NotificationObservers::deliver(const DistributedNotification& notification) const {
    std::vector<Token> tokens;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : observers_) {
            if (observer.name == notification.name) tokens.push_back(token);
        }
    }
    for (const Token token : tokens) {
        DistributedNotificationCenter::Handler handler;
        {
            std::lock_guard lock(mutex_);
            const auto found = observers_.find(token);
            if (found == observers_.end()) continue;
            handler = found->second.handler;
        }
        handler(notification);
    }
}

}  // namespace orvane
