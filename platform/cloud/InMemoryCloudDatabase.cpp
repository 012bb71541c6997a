#include "platform/cloud/InMemoryCloudDatabase.h"

namespace orvane {

void InMemoryCloudDatabase::accountStatus(StatusCompletion completion) {
    std::expected<CloudAccountStatus, CloudError> status;
    {
        std::lock_guard guard(mutex_);
        ++calls_;
        status = status_;
    }
    completion(std::move(status));
}

void InMemoryCloudDatabase::save(std::vector<CloudRecord> records, SaveCompletion completion) {
    std::map<std::string, std::expected<void, CloudError>> results;
    std::optional<CloudError> error;
    {
        std::lock_guard guard(mutex_);
        ++calls_;
        error = saveError_;
        if (!error) {
            for (auto& record : records) {
                record.modificationDate = now_;
                results.emplace(record.recordName, std::expected<void, CloudError>{});
                records_[record.recordName] = std::move(record);
            }
        }
    }
    if (error) return completion(std::unexpected(*error));
    completion(std::move(results));
}

void InMemoryCloudDatabase::query(std::string recordType, QueryCompletion completion) {
    std::vector<std::expected<CloudRecord, CloudError>> matches;
    {
        std::lock_guard guard(mutex_);
        ++calls_;
        for (const auto& [name, record] : records_) {
            if (record.recordType == recordType) matches.emplace_back(record);
        }
        for (const auto& [type, error] : unreadable_) {
            if (type == recordType) matches.emplace_back(std::unexpected(error));
        }
    }
    completion(std::move(matches));
}

void InMemoryCloudDatabase::setAccountStatus(std::expected<CloudAccountStatus, CloudError> status) {
    std::lock_guard guard(mutex_);
    status_ = std::move(status);
}

void InMemoryCloudDatabase::failSaves(std::optional<CloudError> error) {
    std::lock_guard guard(mutex_);
    saveError_ = std::move(error);
}

void InMemoryCloudDatabase::put(CloudRecord record) {
    std::lock_guard guard(mutex_);
    records_[record.recordName] = std::move(record);
}

void InMemoryCloudDatabase::addUnreadableMatch(std::string recordType, CloudError error) {
    std::lock_guard guard(mutex_);
    unreadable_.emplace_back(std::move(recordType), std::move(error));
}

void InMemoryCloudDatabase::setNow(std::chrono::system_clock::time_point now) {
    std::lock_guard guard(mutex_);
    now_ = now;
}

size_t InMemoryCloudDatabase::callCount() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::optional<CloudRecord> InMemoryCloudDatabase::record(const std::string& recordName) const {
    std::lock_guard guard(mutex_);
    const auto found = records_.find(recordName);
    if (found == records_.end()) return std::nullopt;
    return found->second;
}

}  // namespace orvane
