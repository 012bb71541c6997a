#include "platform/desktop/WorkspaceNotifier.h"

#include <vector>

namespace orvane {

Workspace::ObserverToken WorkspaceNotifier::add(Workspace::Observer observer) {
    std::lock_guard guard(mutex_);
    observers_.emplace(++lastToken_, std::move(observer));
    return lastToken_;
}

void WorkspaceNotifier::remove(Workspace::ObserverToken token) {
    Workspace::Observer dropped;  // released after the lock
    std::lock_guard guard(mutex_);
    if (auto found = observers_.find(token); found != observers_.end()) {
        dropped = std::move(found->second);
        observers_.erase(found);
    }
}

void WorkspaceNotifier::post(WorkspaceNotification notification, int32_t pid) {
    mainQueue_->async([weak = weak_from_this(), notification, pid] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<Workspace::Observer> observers;
        {
            std::lock_guard guard(self->mutex_);
            for (const auto& [token, observer] : self->observers_) observers.push_back(observer);
        }
        for (const auto& observer : observers) observer(notification, pid);
    });
}

}  // namespace orvane
