#pragma once

// A runtime that hands every request to another one and notes each queue
// made through it (label and quality of service), so a test can check which
// queues a component made and how.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Runtime.h"

namespace orvane::testing {

class RecordingRuntime final : public Runtime {
  public:
    struct MadeQueue {
        std::string label;
        QualityOfService qos;
        bool blocking = false;
    };

    explicit RecordingRuntime(Runtime& inner) : inner_(inner) {}

    const Clock& clock() const override { return inner_.clock(); }
    std::shared_ptr<SerialQueue> mainQueue() override { return inner_.mainQueue(); }
    std::shared_ptr<SerialQueue> makeQueue(std::string label, QualityOfService qos) override {
        note(label, qos, false);
        return inner_.makeQueue(std::move(label), qos);
    }
    std::shared_ptr<BlockingQueue> makeBlockingQueue(std::string label, QualityOfService qos) override {
        note(label, qos, true);
        return inner_.makeBlockingQueue(std::move(label), qos);
    }
    std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<SerialQueue> queue) override {
        return inner_.makeTimer(std::move(queue));
    }
    std::unique_ptr<RuntimeThread> startThread(std::string name, std::function<void()> body) override {
        return inner_.startThread(std::move(name), std::move(body));
    }
    std::shared_ptr<ThreadSignal> makeSignal() override { return inner_.makeSignal(); }
    void concurrentPerform(std::size_t count, std::size_t width,
                           const std::function<void(std::size_t index)>& body) override {
        inner_.concurrentPerform(count, width, body);
    }
    void concurrentPerformAfter(std::size_t width, const std::function<std::size_t()>& prepare,
                                const std::function<void(std::size_t index)>& body) override {
        inner_.concurrentPerformAfter(width, prepare, body);
    }

    std::vector<MadeQueue> queues() const {
        std::lock_guard guard(mutex_);
        return queues_;
    }

  private:
    void note(const std::string& label, QualityOfService qos, bool blocking) {
        std::lock_guard guard(mutex_);
        queues_.push_back({label, qos, blocking});
    }

    Runtime& inner_;
    mutable std::mutex mutex_;
    std::vector<MadeQueue> queues_;
};

}  // namespace orvane::testing
