#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/cloud/CloudRecord.h"

namespace orvane {

enum class CloudAccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

struct CloudError {
    std::string description{};
    friend bool operator==(const CloudError&, const CloudError&) = default;
};

// The user's private database of one cloud container. Linux has no such
// service: nothing here talks to a real one, and the host reaches this type
// only after EntitlementLookup grants the cloud (which it never does on
// Linux). InMemoryCloudDatabase stands in for it in tests.
//
// Every completion runs exactly once, on any thread.
class CloudDatabase {
  public:
    using StatusCompletion = std::function<void(std::expected<CloudAccountStatus, CloudError>)>;
    // Per record name: saved, or why not. An error of the whole call instead
    // when nothing was attempted.
    using SaveCompletion =
        std::function<void(std::expected<std::map<std::string, std::expected<void, CloudError>>, CloudError>)>;
    // The first batch of matches, each a record or why it could not be read.
    using QueryCompletion =
        std::function<void(std::expected<std::vector<std::expected<CloudRecord, CloudError>>, CloudError>)>;

    virtual ~CloudDatabase() = default;

    virtual void accountStatus(StatusCompletion completion) = 0;
    // Saves every record whole, overwriting the stored copy without a
    // change-tag check, all or nothing.
    virtual void save(std::vector<CloudRecord> records, SaveCompletion completion) = 0;
    // Every record of `recordType` in the default zone.
    virtual void query(std::string recordType, QueryCompletion completion) = 0;
};

}  // namespace orvane
