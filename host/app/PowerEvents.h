#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Runtime.h"

namespace orvane {

// The machine's sleep and wake, from logind's PrepareForSleep signal on the
// system bus. While awake it holds a "delay" sleep inhibitor, so that the
// sleep handler (which may wait up to 1.2 s for sessions to close) finishes
// before the machine sleeps; the inhibitor is released once the handler
// returned and taken again on wake. Without a system bus or logind it says
// so through onLog and does nothing else.
//
// The bus is served on a runtime thread of its own; the handlers run there
// and may wait.
class PowerEvents {
  public:
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
        std::function<void(const std::string& line)> onLog;
    };

    PowerEvents(Runtime& runtime, Handlers handlers);
    ~PowerEvents();

    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    bool isWatching() const { return watching_; }

  private:
    struct Bus;
    void serve();

    Runtime& runtime_;
    Handlers handlers_;
    std::unique_ptr<Bus> bus_;
    std::atomic<bool> stop_{false};
    bool watching_ = false;
    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
