#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

class NetContext;

// One watch on a descriptor; after cancel() its handler never starts again.
class DescriptorWatch {
  public:
    virtual ~DescriptorWatch() = default;
    virtual void cancel() = 0;
};

// Tells when a non-blocking descriptor someone else owns (a connected stream
// socket handed over by its maker) can be read or written without blocking:
// the read and write sources of a descriptor. A watch is level-triggered:
// its handler runs on `queue` when the descriptor is ready, and again after
// each run for as long as it stays ready, until cancel(). The watcher never
// reads, writes or closes the descriptor; it must stay open while watched.
class DescriptorWatcher {
  public:
    enum class Readiness { readable, writable };

    virtual ~DescriptorWatcher() = default;
    virtual std::shared_ptr<DescriptorWatch> watch(int fd, Readiness readiness, std::shared_ptr<SerialQueue> queue,
                                                   std::function<void()> handler) = 0;
};

// On a NetIo context: the system's poller waits for the descriptor.
std::shared_ptr<DescriptorWatcher> makeAsioDescriptorWatcher(std::shared_ptr<NetContext> context);

// For tests on virtual time: looks at every watched descriptor with a
// zero-timeout poll() each `interval` of the runtime's time, so nothing ever
// waits on the system.
std::shared_ptr<DescriptorWatcher> makePolledDescriptorWatcher(
    Runtime& runtime, std::chrono::nanoseconds interval = std::chrono::milliseconds(1));

}  // namespace orvane
