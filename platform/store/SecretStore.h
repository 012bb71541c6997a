#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"
#include "platform/store/StoreError.h"

namespace orvane {

// The keychain stand-in: small secrets (the pairing secret) kept one file per
// item, readable by the user alone. An item is named by a service and an
// account, as in a keychain.
//
// The folder is made 0700 and each item file 0600, written atomically. The
// item's file name is the hexadecimal form of its service and account, so no
// name can reach outside the folder ("..", "/" and NUL become plain digits)
// and no two items share a file.
//
// Secrets never appear in errors or logs; this type logs nothing. Every
// failure reaches the caller. All operations may be called from any thread.
class SecretStore {
  public:
    // Longest service plus account, in bytes: their hex form, and the name of
    // the temporary file written beside it, must fit in a 255-byte file name.
    static constexpr size_t maxNameBytes = 100;

    // Normally AppFolders::secretsFolder(). Nothing is created until a write.
    explicit SecretStore(std::filesystem::path folder);

    // The item's bytes; nothing when there is no such item.
    std::expected<std::optional<Bytes>, StoreError> read(std::string_view service, std::string_view account) const;
    // Creates or replaces the item.
    std::expected<void, StoreError> write(std::string_view service, std::string_view account, ByteView secret);
    // Removing a missing item succeeds.
    std::expected<void, StoreError> remove(std::string_view service, std::string_view account);
    // Renames an item in one step, replacing any item already named
    // `toAccount`: for keeping an item aside before it is overwritten. A
    // missing item is an error for which `isNotFound()` holds.
    std::expected<void, StoreError> move(std::string_view service, std::string_view fromAccount,
                                         std::string_view toAccount);

    // "<hex service>.<hex account>.item"; a refused error when the names are too long.
    static std::expected<std::string, StoreError> itemFileName(std::string_view service, std::string_view account);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::expected<std::filesystem::path, StoreError> itemPath(std::string_view service, std::string_view account) const;
    std::expected<void, StoreError> preparePrivateFolder() const;

    const std::filesystem::path folder_;
    mutable std::mutex mutex_;  // one operation on the folder at a time
};

}  // namespace orvane
