#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/RuntimeThread.h"

namespace orvane {

// ThreadRuntime's RuntimeThread: a named std::thread, joined by the handle.
// When no thread can be made, the body never runs and a line is logged.
class OsThread final : public RuntimeThread {
  public:
    OsThread(std::string name, std::function<void()> body);
    ~OsThread() override;

    const std::string& name() const override { return name_; }
    void join() override;

  private:
    const std::string name_;
    std::mutex joinMutex_;
    std::thread thread_;
};

}  // namespace orvane
