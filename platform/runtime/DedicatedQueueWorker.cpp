#include "platform/runtime/DedicatedQueueWorker.h"

#include <system_error>
#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger logger{"Runtime"};

// Where a sync() caller and the queue's thread meet.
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

DedicatedQueueWorker::DedicatedQueueWorker(std::string label, CurrentQueues::Kind kind)
    : ThreadQueueWorker(std::move(label), kind) {}

DedicatedQueueWorker::~DedicatedQueueWorker() {
    stop();
    join();
}

bool DedicatedQueueWorker::startLocked() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error& error) {
        // Out of tasks (a process or cgroup limit): this queue's work is
        // refused, the rest of the process goes on.
        logger.error("queue '{}' refused its work: no thread could be made ({})", label(), error.what());
        stopping_ = true;
        exited_ = true;
        return false;
    }
}

bool DedicatedQueueWorker::post(SerialQueue::Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_ || exited_ || !startLocked()) {
        lock.unlock();
        return false;
    }
    tasks_.push_back(std::move(task));
    changed_.notify_one();
    return true;
}

void DedicatedQueueWorker::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (!thread_.joinable()) exited_ = true;
    changed_.notify_one();
}

void DedicatedQueueWorker::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!thread_.joinable()) exited_ = true;
    changed_.notify_one();
}

bool DedicatedQueueWorker::hasExited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

void DedicatedQueueWorker::join() {
    if (!thread_.joinable()) {
        return;
    }
    ORVANE_CHECK(thread_.get_id() != std::this_thread::get_id())
        << "queue '" << label() << "' waited for its own thread to end (runtime destroyed from its task?)";
    thread_.join();
}

void DedicatedQueueWorker::runSync(const SerialQueue::Task& task) {
    auto gate = std::make_shared<SyncGate>();
    const bool posted = post([ticket = std::make_shared<SyncTicket>(gate)] {
        ticket->entered = true;
        ticket->gate->set(SyncGate::State::queueHeld);
        ticket->gate->waitWhile(SyncGate::State::queueHeld);
    });
    // A stopped queue runs nothing any more, so the task may run here at once.
    if (!posted || gate->waitWhile(SyncGate::State::waitingForQueue) == SyncGate::State::discarded) {
        runHere(task);
        return;
    }
    struct ReleaseQueue {
        SyncGate& gate;
        ~ReleaseQueue() { gate.set(SyncGate::State::callerDone); }
    } release{*gate};
    runHere(task);
}

void DedicatedQueueWorker::run() {
    setCurrentThreadName(label());
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || released_ || !tasks_.empty(); });
        if (stopping_ || tasks_.empty()) {
            break;
        }
        SerialQueue::Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        runHere(task);
        task = nullptr;  // captures are released before the lock is taken again
        lock.lock();
    }
    auto discarded = std::move(tasks_);
    tasks_.clear();
    exited_ = true;
    lock.unlock();
}

}  // namespace orvane
