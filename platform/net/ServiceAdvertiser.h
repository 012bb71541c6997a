#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// A service announced on the local network (DNS-SD over multicast DNS).
struct ServiceRecord {
    std::string name{};    // instance name shown to browsers, e.g. the host's name
    std::string type{};    // "_orvane._tcp"
    std::string domain{};  // empty: the default domain ("local")
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt{};  // key=value entries, in order
    friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

// Announces one service for as long as it is advertised. Advertising is best
// effort: when the system's responder is missing the advertiser logs it and
// announces the service once the responder appears; a name already taken on
// the network is replaced by an alternative one. Nothing is reported back.
// All members may be called from any thread.
class ServiceAdvertiser {
  public:
    virtual ~ServiceAdvertiser() = default;

    // Announces `record`, replacing what this advertiser announced before.
    virtual void advertise(ServiceRecord record) = 0;
    // Stops announcing. Idempotent; the destructor calls it.
    virtual void withdraw() = 0;
};

}  // namespace orvane
