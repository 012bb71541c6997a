#include "platform/net/ScriptedTcpConnector.h"

#include <atomic>

namespace orvane {

struct ScriptedTcpConnector::Attempt final : TcpConnectAttempt {
    ScriptedTcpConnector* owner = nullptr;  // outlives its attempts in a test
    std::shared_ptr<SerialQueue> queue;
    Completion completion;
    std::shared_ptr<TimerSource> timer;
    std::atomic<bool> finished{false};

    void finish(TcpConnectOutcome outcome) {
        if (finished.exchange(true)) return;
        if (timer) timer->cancel();
        queue->async([completion = std::move(completion), outcome] { completion(outcome); });
    }
    void cancel() override {
        if (finished.load()) return;
        {
            std::lock_guard guard(owner->mutex_);
            ++owner->cancelled_;
        }
        finish(TcpConnectOutcome::cancelled());
    }
};

void ScriptedTcpConnector::script(const std::string& host, uint16_t port, std::optional<Answer> answer) {
    std::lock_guard guard(mutex_);
    scripts_[host + ":" + std::to_string(port)] = answer;
}

std::shared_ptr<TcpConnectAttempt> ScriptedTcpConnector::connect(std::string host, uint16_t port,
                                                                 std::shared_ptr<SerialQueue> queue,
                                                                 Completion completion) {
    const std::string key = host + ":" + std::to_string(port);
    std::optional<Answer> answer;
    {
        std::lock_guard guard(mutex_);
        attempts_.push_back(key);
        if (auto found = scripts_.find(key); found != scripts_.end()) answer = found->second;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->owner = this;
    attempt->queue = queue;
    attempt->completion = std::move(completion);
    if (answer) {
        attempt->timer = runtime_.makeTimer(queue);
        attempt->timer->setHandler([weak = std::weak_ptr(attempt), outcome = answer->outcome] {
            if (auto alive = weak.lock()) alive->finish(outcome);
        });
        attempt->timer->schedule(answer->delay);
    }
    return attempt;
}

std::vector<std::string> ScriptedTcpConnector::attempts() const {
    std::lock_guard guard(mutex_);
    return attempts_;
}

size_t ScriptedTcpConnector::cancelledCount() const {
    std::lock_guard guard(mutex_);
    return cancelled_;
}

}  // namespace orvane
