#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/Geometry.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Keeps the schedule on which a freshly placed window is checked while its
// app settles: the first check a while after the placement, the others at
// fixed gaps after it, until a check says to stop or the schedule ends. What
// a check looks at and what it puts back are the caller's; this class only
// keeps each guarded window's timer and count.
//
// Threads. run() from any thread; every check runs on the guard's queue
// ("com.vardel.orvane.appcatalog.settle"), one window's checks never at
// once. A guard that is destroyed checks nothing more.
class SettleGuard final : public std::enable_shared_from_this<SettleGuard> {
    struct Passkey {};

  public:
    struct Request {
        uint32_t windowID = 0;
        int32_t pid = 0;
        MonotonicTime placedAt{};
        Rect targetBounds{};  // the display the window was placed on
        Rect frame{};         // the frame that was applied
    };
    // One check of one window; false ends its guard.
    using Check = std::function<bool(const Request&)>;
    // The first check's delay after the placement, then each gap after the
    // check before.
    using Schedule = std::array<std::chrono::milliseconds, 4>;

    static std::shared_ptr<SettleGuard> create(Runtime& runtime, Schedule schedule);
    SettleGuard(Passkey, Runtime& runtime, Schedule schedule);

    void run(Request request, Check check);

  private:
    struct Guarded {
        Request request;
        Check check;
        size_t checksDone = 0;
        std::shared_ptr<TimerSource> timer;
    };
    void checkOnce(uint64_t guardID);

    Runtime& runtime_;
    const Schedule schedule_;
    const std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex lock_;
    std::map<uint64_t, Guarded> guards_;  // guarded by lock_
    uint64_t lastGuardID_ = 0;            // guarded by lock_
};

}  // namespace orvane
