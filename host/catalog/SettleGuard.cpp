#include "host/catalog/SettleGuard.h"

#include <optional>

namespace orvane {

std::shared_ptr<SettleGuard> SettleGuard::create(Runtime& runtime, Schedule schedule) {
    return std::make_shared<SettleGuard>(Passkey{}, runtime, schedule);
}

SettleGuard::SettleGuard(Passkey, Runtime& runtime, Schedule schedule)
    : runtime_(runtime),
      schedule_(schedule),
      queue_(runtime_.makeQueue("com.vardel.orvane.appcatalog.settle", QualityOfService::utility)) {}

void SettleGuard::run(Request request, Check check) {
    auto timer = runtime_.makeTimer(queue_);
    uint64_t guardID = 0;
    {
        std::lock_guard guard(lock_);
        guardID = ++lastGuardID_;
        guards_[guardID] = Guarded{.request = request, .check = std::move(check), .timer = timer};
    }
    timer->setHandler([weak = weak_from_this(), guardID] {
        if (auto self = weak.lock()) self->checkOnce(guardID);
    });
    timer->schedule(schedule_[0]);
}

void SettleGuard::checkOnce(uint64_t guardID) {
    Request request;
    Check check;
    {
        std::lock_guard guard(lock_);
        auto found = guards_.find(guardID);
        if (found == guards_.end()) return;
        request = found->second.request;
        check = found->second.check;
    }
    // Called outside the lock: a check reads the desktop.
    const bool goOn = check(request);
    std::shared_ptr<TimerSource> timer;
    std::optional<std::chrono::milliseconds> next;
    {
        std::lock_guard guard(lock_);
        auto found = guards_.find(guardID);
        if (found == guards_.end()) return;
        const size_t done = ++found->second.checksDone;
        timer = found->second.timer;
        if (goOn && done < schedule_.size()) {
            next = schedule_[done];
        } else {
            guards_.erase(found);
        }
    }
    if (next) {
        timer->schedule(*next);
    } else {
        timer->cancel();
    }
}

}  // namespace orvane
