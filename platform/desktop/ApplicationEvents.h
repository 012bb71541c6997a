#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace orvane {

// The application's own lifecycle notifications. The app shell posts
// will-terminate once, on its main queue, when the process is about to quit;
// components that must undo something before the process ends observe it.
// Screen-parameters-changed is posted whenever the displays' arrangement or
// modes changed, for components that map coordinates onto them.
//
// Observers run synchronously on the posting thread, in the order they were
// added, outside the object's lock: an observer may add or remove observers.
// Every member may be called from any thread.
class ApplicationEvents {
  public:
    using ObserverToken = uint64_t;

    enum class Event { willTerminate, screenParametersChanged };

    ObserverToken addWillTerminateObserver(std::function<void()> observer);
    ObserverToken addScreenParametersObserver(std::function<void()> observer);
    // Removing an unknown or removed token does nothing.
    void removeObserver(ObserverToken token);
    void postWillTerminate();
    void postScreenParametersChanged();

  private:
    ObserverToken add(Event event, std::function<void()> observer);
    void post(Event event);

    std::mutex mutex_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, std::pair<Event, std::function<void()>>> observers_;
};

}  // namespace orvane
