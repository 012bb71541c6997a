#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/DistributedNotificationCenter.h"

namespace orvane {

// The observers of a notification centre and the delivery of one
// notification to those of its name. Each observer is looked up again right
// before it is called, so one removed by an earlier handler of the same
// notification (or from another thread before its turn) is not called.
// Handlers run on the delivering thread, with no lock held.
class NotificationObservers {
  public:
    using Token = DistributedNotificationCenter::ObserverToken;

    Token add(const std::string& name, DistributedNotificationCenter::Handler handler);
    // The name the token observed, or none for an unknown token.
    std::optional<std::string> remove(Token token);
    void deliver(const DistributedNotification& notification) const;

  private:
    struct Observer {
        std::string name;
        DistributedNotificationCenter::Handler handler;
    };

    mutable std::mutex mutex_;
    std::map<Token, Observer> observers_;
    Token nextToken_ = 1;
};

}  // namespace orvane
