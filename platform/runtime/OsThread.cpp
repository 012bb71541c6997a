#include "platform/runtime/OsThread.h"

#include <system_error>
#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

OsThread::OsThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    try {
        thread_ = std::thread([name = name_, body = std::move(body)] {
            setCurrentThreadName(name);
            body();
        });
    } catch (const std::system_error& error) {
        // Out of tasks (a process or cgroup limit): this one job does not
        // run, the process goes on; joining the handle returns at once.
        Logger{"Runtime"}.error("thread '{}' not started: no thread could be made ({})", name_, error.what());
    }
}

OsThread::~OsThread() { join(); }

void OsThread::join() {
    std::lock_guard lock(joinMutex_);
    if (!thread_.joinable()) {
        return;
    }
    ORVANE_CHECK(thread_.get_id() != std::this_thread::get_id()) << "thread '" << name_ << "' joined itself";
    thread_.join();
}

}  // namespace orvane
