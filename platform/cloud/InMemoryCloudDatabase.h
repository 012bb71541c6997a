#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/CloudDatabase.h"

namespace orvane {

// A private cloud database in memory, for tests: records by name, a
// scriptable account status and failures, and a count of every call so a
// test can tell that the database was never asked. Completions run inline.
class InMemoryCloudDatabase final : public CloudDatabase {
  public:
    void accountStatus(StatusCompletion completion) override;
    void save(std::vector<CloudRecord> records, SaveCompletion completion) override;
    void query(std::string recordType, QueryCompletion completion) override;

    // Scripting.
    void setAccountStatus(std::expected<CloudAccountStatus, CloudError> status);
    void failSaves(std::optional<CloudError> error);
    // Stores a record as it is (its modification date included).
    void put(CloudRecord record);
    // A match that reads back as a failure.
    void addUnreadableMatch(std::string recordType, CloudError error);
    // The time stamped on saved records.
    void setNow(std::chrono::system_clock::time_point now);

    // Inspection.
    size_t callCount() const;
    std::optional<CloudRecord> record(const std::string& recordName) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, CloudRecord> records_;
    std::vector<std::pair<std::string, CloudError>> unreadable_;
    std::expected<CloudAccountStatus, CloudError> status_ = CloudAccountStatus::available;
    std::optional<CloudError> saveError_;
    std::chrono::system_clock::time_point now_{};
    size_t calls_ = 0;
};

}  // namespace orvane
