#pragma once

#include <memory>
#include <string>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

class VirtualScheduler;

// A SerialQueue of a VirtualRuntime: posting hands the task to the shared
// VirtualScheduler, which runs it in global sequence order.
class VirtualQueue final : public SerialQueue, public std::enable_shared_from_this<VirtualQueue> {
  public:
    VirtualQueue(std::shared_ptr<VirtualScheduler> scheduler, std::string label, QualityOfService qos);

    const std::string& label() const override { return label_; }
    QualityOfService qualityOfService() const override { return qos_; }
    void async(Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;

    // How many contexts are inside this queue right now; the scheduler keeps
    // it (under its lock) to catch a sync that would deadlock.
    int runningDepth = 0;

  protected:
    void runSync(const Task& task) override;

  private:
    const std::shared_ptr<VirtualScheduler> scheduler_;
    const std::string label_;
    const QualityOfService qos_;
};

}  // namespace orvane
