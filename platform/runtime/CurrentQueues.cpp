#include "platform/runtime/CurrentQueues.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {

namespace {

thread_local std::vector<const void*> currentQueueStack;

}  // namespace

bool CurrentQueues::contains(const void* queue) {
    return std::find(currentQueueStack.begin(), currentQueueStack.end(), queue) != currentQueueStack.end();
}

bool CurrentQueues::empty() { return currentQueueStack.empty(); }

CurrentQueues::Scope::Scope(const void* queue) { currentQueueStack.push_back(queue); }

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
