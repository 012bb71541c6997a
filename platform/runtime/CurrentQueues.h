#pragma once

#include <string_view>

namespace orvane {

// The queues the calling thread is inside: the queue whose task it runs, plus
// every queue it entered through sync(). SerialQueue::isCurrent() of both
// runtimes is "my identity is on this thread's stack". Identities are opaque
// pointers chosen by each runtime.
class CurrentQueues {
  public:
    enum class Kind { ordinary, blocking };

    static bool contains(const void* queue);
    static bool empty();
    // True when the thread is inside no ordinary queue: waiting here holds up
    // nothing but blocking queues, whose tasks may wait.
    static bool allowWaiting();

    // Marks the calling thread as inside `queue` for the scope's lifetime.
    class Scope {
      public:
        explicit Scope(const void* queue, Kind kind = Kind::ordinary);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

// Names the calling thread for debuggers and `top -H`. Linux keeps 15
// characters, so a dotted label is cut to its last part
// ("com.vardel.orvane.control" names the thread "control").
void setCurrentThreadName(std::string_view name);

}  // namespace orvane
