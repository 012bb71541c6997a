#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/security/AdmissionLedger.h"
#include "host/session/HostSessionInterface.h"

namespace orvane {

// The sessions admitted but not yet active, oldest first, keyed by session ID,
// each with the source it came from (the peer's address, or "usb-N"): TCP
// sessions whose hello the gate let through, on their way to activation, and
// USB and single-UDP sessions, which check their own hello. A plain table on
// the server's one admission rule (AdmissionLedger): its updates return the
// sessions to close, which the server closes after releasing its lock. Not
// thread-safe.
//
// A ninth session closes the oldest one; a source holds at most
// `perSourceLimit` of the eight places (mayAdmit()), which the USB door
// checks before it makes a session.
class PendingSessionTable {
  public:
    // A ninth pending session closes one: eight clients may be in their
    // handshake at once.
    static constexpr size_t limit = 8;
    // The default of HostServer::Options::pendingSessionsPerSource.
    static constexpr size_t defaultPerSourceLimit = 4;

    explicit PendingSessionTable(size_t perSourceLimit = defaultPerSourceLimit);

    // False when `source` already holds its share of places.
    bool mayAdmit(const std::string& source) const { return ledger_.mayAdmit(source); }
    // Files `session`, then takes out the oldest sessions beyond the limit
    // and returns them.
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> admit(
        std::shared_ptr<HostSessionInterface> session, std::string source = {});
    // Files `session` without trimming (single-UDP peers have a bound of
    // their own); the next admit() trims for every transport.
    void addWithoutTrim(std::shared_ptr<HostSessionInterface> session, std::string source = {});
    // Removes the session.
    void remove(const std::string& sessionID);
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> takeAll();

    size_t size() const { return sessions_.size(); }
    bool contains(const std::string& sessionID) const { return sessions_.contains(sessionID); }
    // Session IDs, oldest first.
    std::vector<std::string> order() const { return ledger_.order(); }
    size_t perSourceLimit() const { return ledger_.perSourceLimit(); }

  private:
    AdmissionLedger ledger_;
    std::unordered_map<std::string, std::shared_ptr<HostSessionInterface>> sessions_;
};

}  // namespace orvane
