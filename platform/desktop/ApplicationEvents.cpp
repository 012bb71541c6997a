#include "platform/desktop/ApplicationEvents.h"

#include <vector>

namespace orvane {

ApplicationEvents::ObserverToken ApplicationEvents::addWillTerminateObserver(std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void ApplicationEvents::removeObserver(ObserverToken token) {
    std::lock_guard guard(mutex_);
    observers_.erase(token);
}

void ApplicationEvents::postWillTerminate() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard guard(mutex_);
        observers.reserve(observers_.size());
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

}  // namespace orvane
