#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/Workspace.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The workspace notifications of the simulated desktop: who listens, and how
// a notification reaches them: as a task of the main queue, never on the
// poster's thread, so that a poster may hold its own lock. Observers added
// or removed meanwhile are honoured when the task runs. Every member may be
// called from any thread.
class WorkspaceNotifier : public std::enable_shared_from_this<WorkspaceNotifier> {
  public:
    explicit WorkspaceNotifier(std::shared_ptr<SerialQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    Workspace::ObserverToken add(Workspace::Observer observer);
    // Removing an unknown token does nothing.
    void remove(Workspace::ObserverToken token);
    void post(WorkspaceNotification notification, int32_t pid);

  private:
    const std::shared_ptr<SerialQueue> mainQueue_;
    std::mutex mutex_;
    std::map<Workspace::ObserverToken, Workspace::Observer> observers_;
    Workspace::ObserverToken lastToken_ = 0;
};

}  // namespace orvane
