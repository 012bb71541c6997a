#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/session/HostSessionInterface.h"

namespace orvane {

// The sessions admitted but not yet active, oldest first, keyed by session ID,
// each with the source it came from (the peer's address, or "usb-N"). A plain
// table: its updates return the sessions to close, which the server closes
// after releasing its lock. Not thread-safe.
//
// A source holds at most `perSourceLimit` of the eight places: a connection
// beyond that is refused before a session is made for it (mayAdmit()), and a
// ninth session closes the oldest session of the source holding the most
// places, so that one address flooding the door only ever displaces its own
// handshakes, never another client's.
class PendingSessionTable {
  public:
    // A ninth pending session closes one: eight clients may be in their
    // handshake at once, and a flood of connections costs eight.
    static constexpr size_t limit = 8;
    // The default of HostServer::Options::pendingSessionsPerSource.
    static constexpr size_t defaultPerSourceLimit = 4;

    explicit PendingSessionTable(size_t perSourceLimit = defaultPerSourceLimit);

    // False when `source` already holds its share of places.
    bool mayAdmit(const std::string& source) const;
    // Files `session`, then takes out sessions beyond the limit (each the
    // oldest of the source holding the most places) and returns them.
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> admit(
        std::shared_ptr<HostSessionInterface> session, std::string source = {});
    // Files `session` without trimming (single-UDP peers have a bound of
    // their own); the next admit() trims for every transport.
    void addWithoutTrim(std::shared_ptr<HostSessionInterface> session, std::string source = {});
    // Removes the session and every occurrence of its ID from the order.
    void remove(const std::string& sessionID);
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> takeAll();

    size_t size() const { return sessions_.size(); }
    bool contains(const std::string& sessionID) const { return sessions_.contains(sessionID); }
    const std::deque<std::string>& order() const { return order_; }
    size_t perSourceLimit() const { return perSourceLimit_; }

  private:
    struct Filed {
        std::shared_ptr<HostSessionInterface> session;
        std::string source;
    };
    // The oldest session of the source with the most places (the oldest
    // session overall among sources holding as many).
    std::string nextToEvict() const;

    const size_t perSourceLimit_;
    std::unordered_map<std::string, Filed> sessions_;
    std::unordered_map<std::string, size_t> perSource_;
    std::deque<std::string> order_;
};

}  // namespace orvane
