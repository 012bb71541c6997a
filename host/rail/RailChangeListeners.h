#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orvane {

// The callbacks told that the rail changed, each kept under the random token
// it was added with. A notification calls each callback once, outside the
// lock, so a callback may add or remove listeners. Any thread.
class RailChangeListeners {
  public:
    std::string add(std::function<void()> callback);
    void remove(const std::string& token);
    bool empty() const;
    void notify() const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::function<void()>> listeners_;  // guarded by lock_
};

}  // namespace orvane
