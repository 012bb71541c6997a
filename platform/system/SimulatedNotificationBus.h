#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Runtime.h"
#include "platform/system/DistributedNotificationCenter.h"
#include "platform/system/NotificationObservers.h"

namespace orvane {

// The notifications of one simulated user session: several simulated apps,
// each with its own pid and its own centre, in one process. A post from any
// of them reaches the observers of every centre, with the posting centre's
// pid. Delivery runs on one queue of the runtime ("delivery"), so a test on
// a VirtualRuntime sees it after runUntilIdle(), in posting order.
class SimulatedNotificationBus : public std::enable_shared_from_this<SimulatedNotificationBus> {
  public:
    static std::shared_ptr<SimulatedNotificationBus> make(Runtime& runtime);

    // The centre of the simulated app with `pid` (one per pid; a second call
    // gives the same centre).
    std::shared_ptr<DistributedNotificationCenter> centerForProcess(int32_t pid);

  private:
    class Center;

    explicit SimulatedNotificationBus(Runtime& runtime);

    void post(int32_t pid, const std::string& name);

    std::shared_ptr<SerialQueue> delivery_;
    NotificationObservers observers_;  // of every simulated app
    std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<Center>> centers_;
};

}  // namespace orvane
