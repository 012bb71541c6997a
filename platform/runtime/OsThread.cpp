#include "platform/runtime/OsThread.h"

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

OsThread::OsThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    thread_ = std::thread([name = name_, body = std::move(body)] {
        setCurrentThreadName(name);
        body();
    });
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
