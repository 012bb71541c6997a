#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Why a persistence operation failed. Every store operation that touches the
// disk hands one of these back instead of dropping the failure.
enum class StoreErrorKind {
    system,        // a system call failed; `code` holds its errno value
    noHomeFolder,  // neither the XDG variable nor HOME names an absolute folder
    malformed,     // a file's contents are not what the store expects
    refused,       // a name or value cannot be stored safely
};

struct StoreError {
    StoreErrorKind kind = StoreErrorKind::system;
    int code = 0;             // errno for `system`, else 0
    std::string description;  // e.g. "rename /x/defaults.json: Permission denied"

    bool operator==(const StoreError&) const = default;

    // A failed system call on `path`: "<operation> <path>: <errno text>".
    static StoreError fromErrno(std::string_view operation, const std::filesystem::path& path, int errnoValue);
    static StoreError make(StoreErrorKind kind, std::string description);

    bool isNotFound() const { return kind == StoreErrorKind::system && code == ENOENT; }
};

// The text a log line or a caller shows for the error.
inline const std::string& message(const StoreError& error) { return error.description; }

}  // namespace orvane
