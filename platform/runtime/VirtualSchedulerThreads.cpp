// The runtime-thread half of VirtualScheduler: starting, resuming, waiting,
// notifying, joining and ending the threads made by startThread and the
// runners of blocking queues.

#include <algorithm>
#include <string>
#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/VirtualBlockingQueue.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/runtime/VirtualThread.h"
#include "platform/runtime/WaitRules.h"

namespace orvane {

namespace {

thread_local VirtualThreadState* currentRuntimeThread = nullptr;

}  // namespace

std::shared_ptr<VirtualThreadState> VirtualScheduler::startThread(std::string name, std::function<void()> body) {
    return startThread(std::move(name), std::move(body), nullptr);
}

std::shared_ptr<VirtualThreadState> VirtualScheduler::startThread(std::string name, std::function<void()> body,
                                                                  std::shared_ptr<VirtualLane> lane) {
    auto state = std::make_shared<VirtualThreadState>();
    state->scheduler = this;
    state->self = state;
    state->name = std::move(name);
    state->body = std::move(body);
    state->lane = std::move(lane);
    for (auto& ended : takeEndedRunners()) {
        ended->thread.join();
    }
    Lock lock(mutex_);
    if (state->lane) {
        state->lane->runner = state;
    }
    std::erase_if(threads_, [](const auto& thread) { return thread->joined; });
    if (stopped_) {
        state->phase = VirtualThreadState::Phase::finished;
        return state;
    }
    state->thread = ReusableOsThread([this, raw = state.get()] { threadMain(raw); });
    state->id = state->thread.get_id();
    state->readySequence = nextSequence_++;
    ready_.emplace(state->readySequence, ReadyItem{nullptr, {}, state});
    threads_.push_back(state);
    return state;
}

// Runners of released blocking queues that have ended; the caller joins them
// outside the lock.
std::vector<std::shared_ptr<VirtualThreadState>> VirtualScheduler::takeEndedRunners() {
    Lock lock(mutex_);
    std::vector<std::shared_ptr<VirtualThreadState>> ended;
    std::erase_if(threads_, [&](const auto& thread) {
        if (!thread->lane || thread->phase != VirtualThreadState::Phase::finished) {
            return false;
        }
        ended.push_back(thread);
        return true;
    });
    return ended;
}

void VirtualScheduler::threadMain(VirtualThreadState* thread) {
    currentRuntimeThread = thread;
    setCurrentThreadName(thread->name);
    std::function<void()> body;
    bool run = false;
    {
        Lock lock(mutex_);
        const auto me = std::this_thread::get_id();
        changed_.wait(lock, [&] { return thread->phase == VirtualThreadState::Phase::running && batonOwner_ == me; });
        run = !thread->abandoned;
        body = std::move(thread->body);
        thread->body = nullptr;
    }
    if (run) {
        body();
    }
    body = nullptr;
    currentRuntimeThread = nullptr;  // the OS thread may go on to serve another runtime
    Lock lock(mutex_);
    thread->phase = VirtualThreadState::Phase::finished;
    changed_.notify_all();
}

// Hands the baton to `thread` and waits until it waits again or ends.
void VirtualScheduler::resumeThread(Lock& lock, VirtualThreadState& thread) {
    const auto savedOwner = batonOwner_;
    const int savedDepth = batonDepth_;
    thread.phase = VirtualThreadState::Phase::running;
    batonOwner_ = thread.id;
    batonDepth_ = 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return thread.phase != VirtualThreadState::Phase::running; });
    batonOwner_ = savedOwner;
    batonDepth_ = savedDepth;
}

// The thread's own baton depth (the syncs it is inside) is kept across the
// pause: resumeThread hands the baton over at depth 1.
void VirtualScheduler::suspend(Lock& lock, VirtualThreadState& thread) {
    const int depth = batonDepth_;
    changed_.notify_all();
    const auto me = std::this_thread::get_id();
    changed_.wait(lock, [&] { return thread.phase == VirtualThreadState::Phase::running && batonOwner_ == me; });
    batonDepth_ = depth;
}

void VirtualScheduler::makeThreadReady(VirtualThreadState& thread, bool byNotify, std::optional<uint64_t> sequence) {
    if (thread.waitingOn != nullptr) {
        thread.waitingOn->waiter = nullptr;
        thread.waitingOn = nullptr;
    }
    thread.phase = VirtualThreadState::Phase::ready;
    thread.wokenByNotify = byNotify;
    thread.readySequence = sequence ? *sequence : nextSequence_++;
    ready_.emplace(thread.readySequence, ReadyItem{nullptr, {}, thread.self.lock()});
}

WaitResult VirtualScheduler::wait(VirtualSignal* signal, std::optional<uint64_t> deadlineNs) {
    VirtualThreadState* thread = currentRuntimeThread;
    ORVANE_CHECK(thread != nullptr && thread->scheduler == this)
        << "only threads started by this VirtualRuntime may wait on its signals or sleep: its runtime threads and "
           "the tasks of its blocking queues, not the thread that drives it";
    checkMayWait("thread '" + thread->name + "'");
    Lock lock(mutex_);
    if (thread->abandoned) {
        return stoppedWaitResult();
    }
    if (signal != nullptr && signal->notified) {
        signal->notified = false;
        return WaitResult::notified;
    }
    if (deadlineNs && *deadlineNs <= clock_.monotonicNs()) {
        return WaitResult::timedOut;
    }
    if (signal != nullptr) {
        ORVANE_CHECK(signal->waiter == nullptr)
            << "thread '" << thread->name << "' waits on a signal another thread waits on";
        signal->waiter = thread;
    }
    const uint64_t number = ++thread->waitNumber;
    thread->phase = VirtualThreadState::Phase::waiting;
    thread->waitingOn = signal;
    if (deadlineNs) {
        deadlines_.add(*deadlineNs, [this, weak = thread->self, number] {
            Lock timeoutLock(mutex_);
            auto waiting = weak.lock();
            if (waiting && waiting->phase == VirtualThreadState::Phase::waiting && waiting->waitNumber == number) {
                makeThreadReady(*waiting, false);
            }
        });
    }
    suspend(lock, *thread);
    if (thread->abandoned) {
        return stoppedWaitResult();
    }
    return thread->wokenByNotify ? WaitResult::notified : WaitResult::timedOut;
}

void VirtualScheduler::notify(VirtualSignal& signal) {
    Lock lock(mutex_);
    if (signal.waiter != nullptr) {
        makeThreadReady(*signal.waiter, true);
    } else {
        signal.notified = true;
    }
}

void VirtualScheduler::join(VirtualThreadState& thread) {
    Lock lock(mutex_);
    if (thread.joined) {
        return;
    }
    if (thread.phase != VirtualThreadState::Phase::finished) {
        ORVANE_CHECK(currentRuntimeThread != &thread) << "thread '" << thread.name << "' joined itself";
        acquireBaton(lock);
        while (thread.phase == VirtualThreadState::Phase::ready) {
            ready_.erase(thread.readySequence);
            resumeThread(lock, thread);
        }
        releaseBaton();
        ORVANE_CHECK(thread.phase == VirtualThreadState::Phase::finished)
            << "joining thread '" << thread.name
            << "' while it waits for a deadline or a notify that nothing sends; notify it after asking it to stop";
    }
    thread.joined = true;
    lock.unlock();
    if (thread.thread.joinable()) {
        thread.thread.join();
    }
}

// Called with the baton held at shutdown: every thread that has not ended is
// resumed once more; its waits now answer `stopped`, so it returns (one that
// never started skips its body, an idle runner finds its lane closed). Hands
// back the threads so that the caller joins the runners outside the lock.
std::vector<std::shared_ptr<VirtualThreadState>> VirtualScheduler::endThreads(Lock& lock) {
    for (auto& thread : threads_) {
        thread->abandoned = true;
        if (thread->waitingOn != nullptr) {
            thread->waitingOn->waiter = nullptr;
            thread->waitingOn = nullptr;
        }
    }
    for (auto& thread : threads_) {
        while (thread->phase == VirtualThreadState::Phase::ready ||
               thread->phase == VirtualThreadState::Phase::waiting) {
            resumeThread(lock, *thread);
        }
    }
    return std::exchange(threads_, {});
}

}  // namespace orvane
