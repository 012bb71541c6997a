#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/endpoints/CloudKitEndpointSyncInterface.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/EntitlementLookup.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// Keeps one record per host in the user's private cloud database: identity,
// ports and current addresses, never the pairing secret, the punch port or
// the reachability servers. A client signed in to the same account lists the
// records to find its hosts.
//
// Whether the cloud is used at all is the process's signing entitlements'
// decision; without them every call ends at once, and the database is never
// opened. On Linux no process has them, so nothing is ever sent: the rest
// runs in tests against InMemoryCloudDatabase. No error reaches the caller
// and nothing is logged.
class CloudKitEndpointSync final : public CloudKitEndpointSyncInterface {
  public:
    static constexpr std::string_view recordType = "OrvaneHostEndpoint";
    static constexpr std::string_view recordNamePrefix = "host-";
    static constexpr std::string_view containerIdentifiersEntitlement =
        "com.apple.developer.icloud-container-identifiers";
    static constexpr std::string_view servicesEntitlement = "com.apple.developer.icloud-services";
    static constexpr uint16_t defaultControlPort = 9470;
    static constexpr uint16_t defaultMediaPort = 9471;

    // Opens the private database of a container ("" for the default one).
    using DatabaseOpener = std::function<std::shared_ptr<CloudDatabase>(const std::string& containerIdentifier)>;

    struct Dependencies {
        std::shared_ptr<const EntitlementLookup> entitlements;
        DatabaseOpener openPrivateDatabase;
        const Clock& clock;  // for a record that carries no date at all
    };

    CloudKitEndpointSync(std::optional<std::string> containerIdentifier, Dependencies dependencies);

    using PublishCompletion = std::function<void(bool saved)>;
    using FetchCompletion = std::function<void(std::vector<HostEndpointRecord> records)>;

    // Saves the record; `done` gets true only when the database confirms it.
    void publish(HostEndpointRecord record, PublishCompletion done);
    void publish(HostEndpointRecord record, std::function<void()> done) override;
    // Client side: every host record of the account, newest first; empty on
    // any failure.
    void fetchAll(FetchCompletion done);

    // The cloud fields of a record: the five plain ones always, the others
    // only when present and not empty (texts as stored, not trimmed).
    static std::map<std::string, CloudValue> sanitizedEndpointFields(const HostEndpointRecord& record);
    // A stored record read back, or nothing when hostID or hostName is not
    // text; `now` dates a record that carries no date at all.
    static std::optional<HostEndpointRecord> decodeRecord(const CloudRecord& stored,
                                                          std::chrono::system_clock::time_point now);

  private:
    // The database to use, or nothing when the process may not use the cloud.
    std::shared_ptr<CloudDatabase> availableDatabase() const;
    // Runs `next` with the database once the account is available; else `fail`.
    void withAvailableAccount(std::function<void(std::shared_ptr<CloudDatabase>)> next,
                              std::function<void()> fail) const;

    const std::optional<std::string> containerIdentifier_;
    const Dependencies dependencies_;
};

}  // namespace orvane
