#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/common/Bytes.h"
#include "platform/store/StoreError.h"

namespace orvane {

// The host's small settings ("OrvaneHost.hostID", "OrvaneHost.syncNightShift",
// ...) in one JSON object file, normally AppFolders::defaultsFile(). The file
// is read once at construction; every change rewrites it atomically (0600).
//
// Values are JSON strings, booleans and numbers; data is stored as standard
// base64 text. A getter returns nothing when the key is missing or holds a
// value of another type. A setter changes the value in memory even when
// persisting fails; the error then tells the caller that the change will not
// survive a restart.
//
// A file that cannot be read or parsed is logged (tag "Defaults") and read as
// empty; it is left on disk until the next successful write replaces it.
//
// All operations may be called from any thread.
class UserDefaults {
  public:
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();

    // Whether the key holds any value (of any type).
    bool contains(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    // Integers only; a fractional number or one outside int64 gives nothing.
    std::optional<int64_t> integerValue(std::string_view key) const;
    // Any number.
    std::optional<double> doubleValue(std::string_view key) const;
    // A string that decodes as standard base64.
    std::optional<Bytes> dataValue(std::string_view key) const;

    // Keys and strings must be valid UTF-8 (a JSON file can hold nothing
    // else); anything else is refused before the value changes. Non-finite
    // doubles are refused likewise.
    std::expected<void, StoreError> setString(std::string_view key, std::string_view value);
    std::expected<void, StoreError> setBool(std::string_view key, bool value);
    std::expected<void, StoreError> setInteger(std::string_view key, int64_t value);
    std::expected<void, StoreError> setDouble(std::string_view key, double value);
    std::expected<void, StoreError> setData(std::string_view key, ByteView value);
    // Removing a missing key succeeds without writing.
    std::expected<void, StoreError> remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::optional<nlohmann::json> value(std::string_view key) const;
    std::expected<void, StoreError> set(std::string_view key, nlohmann::json value);
    std::expected<void, StoreError> persistLocked() const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::unique_ptr<nlohmann::json> values_;  // a JSON object, never null; guarded by mutex_
};

}  // namespace orvane
