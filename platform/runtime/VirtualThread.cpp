#include "platform/runtime/VirtualThread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/VirtualScheduler.h"

namespace orvane {

struct ReusableOsThread::Job {
    std::function<void()> body;
    std::thread::id id;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

namespace {

// The idle OS threads, each waiting for its next job. Never destroyed: idle
// threads wait on it until the process exits.
class IdleThreads {
  public:
    static IdleThreads& shared() {
        static IdleThreads* const idle = [] {
            auto* made = new IdleThreads;
            // A forked child has none of the parent's threads.
            ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                             [] {
                                 shared().waiting_.clear();
                                 shared().mutex_.unlock();
                             });
            return made;
        }();
        return *idle;
    }

    void run(const std::shared_ptr<ReusableOsThread::Job>& job) {
        std::unique_lock lock(mutex_);
        if (!waiting_.empty()) {
            Worker* worker = waiting_.back();
            waiting_.pop_back();
            worker->job = job;
            job->id = worker->id;
            worker->wake.notify_one();
            return;
        }
        auto* worker = new Worker;
        worker->job = job;
        std::thread thread([this, worker] { serve(worker); });
        worker->id = thread.get_id();
        job->id = worker->id;
        thread.detach();
    }

  private:
    struct Worker {
        std::thread::id id;
        std::condition_variable wake;
        std::shared_ptr<ReusableOsThread::Job> job;  // guarded by mutex_
    };

    // Enough for the runtime threads of a few runtimes at once; more end.
    static constexpr size_t maxWaiting = 16;
    static constexpr auto maxIdle = std::chrono::seconds(10);

    void serve(Worker* worker) {
        std::unique_lock lock(mutex_);
        while (worker->job) {
            auto job = std::move(worker->job);
            lock.unlock();
            job->body();
            job->body = nullptr;  // its captures are released before the job counts as done
            {
                std::lock_guard doneLock(job->mutex);
                job->finished = true;
            }
            job->done.notify_all();
            job.reset();
            lock.lock();
            if (waiting_.size() >= maxWaiting) {
                break;
            }
            waiting_.push_back(worker);
            if (!worker->wake.wait_for(lock, maxIdle, [&] { return worker->job != nullptr; })) {
                std::erase(waiting_, worker);
            }
        }
        lock.unlock();
        delete worker;
    }

    std::mutex mutex_;
    std::vector<Worker*> waiting_;
};

}  // namespace

ReusableOsThread::ReusableOsThread(std::function<void()> body) : job_(std::make_shared<Job>()) {
    job_->body = std::move(body);
    IdleThreads::shared().run(job_);
}

void ReusableOsThread::join() {
    if (!job_) {
        return;
    }
    {
        std::unique_lock lock(job_->mutex);
        job_->done.wait(lock, [&] { return job_->finished; });
    }
    job_.reset();
}

std::thread::id ReusableOsThread::get_id() const { return job_ ? job_->id : std::thread::id(); }

VirtualThreadHandle::VirtualThreadHandle(std::shared_ptr<VirtualScheduler> scheduler,
                                         std::shared_ptr<VirtualThreadState> state)
    : scheduler_(std::move(scheduler)), state_(std::move(state)) {}

VirtualThreadHandle::~VirtualThreadHandle() { join(); }

const std::string& VirtualThreadHandle::name() const { return state_->name; }

void VirtualThreadHandle::join() { scheduler_->join(*state_); }

VirtualSignal::VirtualSignal(std::shared_ptr<VirtualScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

void VirtualSignal::notify() { scheduler_->notify(*this); }

WaitResult VirtualSignal::wait() { return scheduler_->wait(this, std::nullopt); }

WaitResult VirtualSignal::waitUntil(MonotonicTime deadline) { return scheduler_->wait(this, toMonotonicNs(deadline)); }

WaitResult VirtualSignal::waitFor(std::chrono::nanoseconds timeout) {
    return scheduler_->wait(this, deadlineAfter(scheduler_->clock(), timeout));
}

}  // namespace orvane
