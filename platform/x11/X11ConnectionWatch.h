#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/Runtime.h"
#include "platform/x11/X11Connection.h"

namespace orvane {

// Notices when the X server of a connection goes away: its socket hangs up
// or fails, or XCB has marked the connection broken. One runtime thread
// polls the socket for that alone and reads nothing from it, so no reply or
// event meant for another reader of the shared connection is taken.
//
// `onLost` runs once, as a task of `queue`, and never after the watch is
// destroyed (the destructor joins the thread).
class X11ConnectionWatch {
  public:
    // How long one poll waits before the thread checks for its stop; the
    // loss is seen within this of the socket's hang-up.
    static constexpr std::chrono::milliseconds pollInterval{100};

    X11ConnectionWatch(Runtime& runtime, std::shared_ptr<X11Connection> connection, std::shared_ptr<SerialQueue> queue,
                       std::function<void()> onLost);
    ~X11ConnectionWatch();
    X11ConnectionWatch(const X11ConnectionWatch&) = delete;
    X11ConnectionWatch& operator=(const X11ConnectionWatch&) = delete;

  private:
    void watch();

    const std::shared_ptr<X11Connection> connection_;
    const std::shared_ptr<SerialQueue> queue_;
    // Shared with the queued task, which must not run once the watch is gone.
    const std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> onLost_;
    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
