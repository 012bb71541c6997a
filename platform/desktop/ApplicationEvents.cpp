#include "platform/desktop/ApplicationEvents.h"

#include <vector>

namespace orvane {

ApplicationEvents::ObserverToken ApplicationEvents::add(Event event, std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::pair{event, std::move(observer)});
    return token;
}

ApplicationEvents::ObserverToken ApplicationEvents::addWillTerminateObserver(std::function<void()> observer) {
    return add(Event::willTerminate, std::move(observer));
}

ApplicationEvents::ObserverToken ApplicationEvents::addScreenParametersObserver(std::function<void()> observer) {
    return add(Event::screenParametersChanged, std::move(observer));
}

void ApplicationEvents::removeObserver(ObserverToken token) {
    std::lock_guard guard(mutex_);
    observers_.erase(token);
}

void ApplicationEvents::postWillTerminate() { post(Event::willTerminate); }

void ApplicationEvents::postScreenParametersChanged() { post(Event::screenParametersChanged); }

void ApplicationEvents::post(Event event) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [token, entry] : observers_) {
            if (entry.first == event) observers.push_back(entry.second);
        }
    }
    for (const auto& observer : observers) observer();
}

}  // namespace orvane
