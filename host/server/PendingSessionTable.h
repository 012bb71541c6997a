#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/session/HostSessionInterface.h"

namespace orvane {

// The sessions admitted but not yet active, oldest first, keyed by session ID.
// A plain table: its updates return the sessions to close, which the server
// closes after releasing its lock. Not thread-safe.
class PendingSessionTable {
  public:
    // A ninth pending session closes the oldest: eight clients may be in
    // their handshake at once, and a flood of connections costs eight.
    static constexpr size_t limit = 8;

    // Files `session`, then takes out the oldest sessions beyond the limit
    // and returns them.
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> admit(
        std::shared_ptr<HostSessionInterface> session);
    // Files `session` without trimming (single-UDP peers have a bound of
    // their own); the next admit() trims for every transport.
    void addWithoutTrim(std::shared_ptr<HostSessionInterface> session);
    // Removes the session and every occurrence of its ID from the order.
    void remove(const std::string& sessionID);
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> takeAll();

    size_t size() const { return sessions_.size(); }
    bool contains(const std::string& sessionID) const { return sessions_.contains(sessionID); }
    const std::deque<std::string>& order() const { return order_; }

  private:
    std::unordered_map<std::string, std::shared_ptr<HostSessionInterface>> sessions_;
    std::deque<std::string> order_;
};

}  // namespace orvane
