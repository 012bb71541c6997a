#include "platform/runtime/CurrentQueues.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {

namespace {

thread_local std::vector<const void*> currentQueueStack;

} // namespace

bool CurrentQueues::contains(const void* queue)
{
    return std::find(currentQueueStack.begin(), currentQueueStack.end(), queue) != currentQueueStack.end();
}

bool CurrentQueues::empty() { return currentQueueStack.empty(); }

CurrentQueues::Scope::Scope(const void* queue) { currentQueueStack.push_back(queue); }

CurrentQueues::Scope::~Scope() { currentQueueStack.pop_back(); }

void setCurrentThreadName(std::string_view name)
{
    constexpr std::size_t linuxLimit = 15;
    if (name.size() > linuxLimit) {
        name = name.substr(name.size() - linuxLimit);
    }
    pthread_setname_np(pthread_self(), std::string(name).c_str());
}

} // namespace orvane
