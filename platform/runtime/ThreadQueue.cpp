#include "platform/runtime/ThreadQueue.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/runtime/CurrentQueues.h"

namespace orvane {

namespace {

// Where a sync() caller and the queue's worker meet.
struct SyncGate {
    enum class State { waitingForQueue, queueHeld, discarded, callerDone };

    void set(State next) {
        std::lock_guard lock(mutex);
        state = next;
        changed.notify_all();
    }

    State waitWhile(State current) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return state != current; });
        return state;
    }

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waitingForQueue;
};

// Owned by the gate task only: if the worker discards the task unrun (runtime
// shutting down), the caller is told so instead of waiting forever.
struct SyncTicket {
    explicit SyncTicket(std::shared_ptr<SyncGate> gate) : gate(std::move(gate)) {}
    ~SyncTicket() {
        if (!entered) {
            gate->set(SyncGate::State::discarded);
        }
    }
    SyncTicket(const SyncTicket&) = delete;
    SyncTicket& operator=(const SyncTicket&) = delete;

    std::shared_ptr<SyncGate> gate;
    bool entered = false;
};

}  // namespace

ThreadQueue::ThreadQueue(std::shared_ptr<ThreadQueueWorker> worker, std::shared_ptr<DeadlineScheduler> deadlines,
                         std::string label, QualityOfService qos)
    : worker_(std::move(worker)), deadlines_(std::move(deadlines)), label_(std::move(label)), qos_(qos) {}

ThreadQueue::~ThreadQueue() { worker_->release(); }

void ThreadQueue::async(Task task) { worker_->post(std::move(task)); }

void ThreadQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    postAfter(*deadlines_, shared_from_this(), delay, std::move(task));
}

bool ThreadQueue::isCurrent() const { return CurrentQueues::contains(worker_.get()); }

void ThreadQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    auto gate = std::make_shared<SyncGate>();
    worker_->post([ticket = std::make_shared<SyncTicket>(gate)] {
        ticket->entered = true;
        ticket->gate->set(SyncGate::State::queueHeld);
        ticket->gate->waitWhile(SyncGate::State::queueHeld);
    });
    // A stopped queue runs nothing any more, so the task may run here at once.
    if (gate->waitWhile(SyncGate::State::waitingForQueue) == SyncGate::State::discarded) {
        runHere(task);
        return;
    }
    struct ReleaseQueue {
        SyncGate& gate;
        ~ReleaseQueue() { gate.set(SyncGate::State::callerDone); }
    } release{*gate};
    runHere(task);
}

void ThreadQueue::runHere(const Task& task) const {
    CurrentQueues::Scope scope(worker_.get(), worker_->kind());
    task();
}

}  // namespace orvane
