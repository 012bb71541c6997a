#include "platform/runtime/CurrentQueues.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {

namespace {

struct Entry {
    const void* queue;
    CurrentQueues::Kind kind;
};

thread_local std::vector<Entry> currentQueueStack;

}  // namespace

bool CurrentQueues::contains(const void* queue) {
    return std::any_of(currentQueueStack.begin(), currentQueueStack.end(),
                       [queue](const Entry& entry) { return entry.queue == queue; });
}

bool CurrentQueues::empty() { return currentQueueStack.empty(); }

bool CurrentQueues::allowWaiting() {
    return std::all_of(currentQueueStack.begin(), currentQueueStack.end(),
                       [](const Entry& entry) { return entry.kind == Kind::blocking; });
}

CurrentQueues::Scope::Scope(const void* queue, Kind kind) { currentQueueStack.push_back({queue, kind}); }

CurrentQueues::Scope::~Scope() { currentQueueStack.pop_back(); }

void setCurrentThreadName(std::string_view name) {
    constexpr std::size_t linuxLimit = 15;
    const auto lastDot = name.rfind('.');
    if (lastDot != std::string_view::npos && lastDot + 1 < name.size()) {
        name = name.substr(lastDot + 1);
    }
    pthread_setname_np(pthread_self(), std::string(name.substr(0, linuxLimit)).c_str());
}

}  // namespace orvane
