#pragma once

#include <functional>
#include <memory>

#include "platform/net/NetworkPath.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Watches the machine's interfaces and reports the network path: once when
// started, then after every change of a link or of an interface address (an
// address change leaves the path equal but may matter to the receiver, which
// re-reads addresses). The update handler (set before start) runs on the
// start queue and never starts after cancel() has returned; it must not hold
// its monitor strongly.
class PathMonitor {
  public:
    using UpdateHandler = std::function<void(const NetworkPath& path)>;

    virtual ~PathMonitor() = default;

    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
    virtual void cancel() = 0;
};

}  // namespace orvane
