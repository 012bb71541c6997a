#include "platform/store/SecretStore.h"

#include <sys/stat.h>

#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

// A secret is a key or a token.
constexpr size_t maxSecretFileBytes = 64 * 1024;

}  // namespace

SecretStore::SecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::expected<std::string, StoreError> SecretStore::itemFileName(std::string_view service, std::string_view account) {
    // 2 × 100 hex digits + 6, and 12 more for the temporary name: 218 of the 255 bytes allowed.
    if (service.size() + account.size() > maxNameBytes)
        return std::unexpected(StoreError::make(StoreErrorKind::refused, "secret item name too long"));
    return toHex(asBytes(service)) + "." + toHex(asBytes(account)) + ".item";
}

std::expected<std::filesystem::path, StoreError> SecretStore::itemPath(std::string_view service,
                                                                       std::string_view account) const {
    auto name = itemFileName(service, account);
    if (!name) return std::unexpected(name.error());
    return folder_ / *name;
}

// A folder that already existed with a looser mode (made by hand, or by an
// older build) is tightened, since it holds nothing but secrets.
std::expected<void, StoreError> SecretStore::preparePrivateFolder() const {
    if (auto made = AtomicFile::createFolders(folder_); !made) return made;
    if (::chmod(folder_.c_str(), AtomicFile::privateFolderMode) != 0)
        return std::unexpected(StoreError::fromErrno("chmod", folder_, errno));
    return {};
}

std::expected<std::optional<Bytes>, StoreError> SecretStore::read(std::string_view service,
                                                                  std::string_view account) const {
    auto path = itemPath(service, account);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    auto bytes = AtomicFile::read(*path, maxSecretFileBytes);
    if (bytes) return std::optional<Bytes>(std::move(*bytes));
    if (bytes.error().isNotFound()) return std::optional<Bytes>();
    return std::unexpected(bytes.error());
}

std::expected<void, StoreError> SecretStore::write(std::string_view service, std::string_view account,
                                                   ByteView secret) {
    auto path = itemPath(service, account);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    if (auto prepared = preparePrivateFolder(); !prepared) return prepared;
    return AtomicFile::write(*path, secret, AtomicFile::privateFileMode);
}

std::expected<void, StoreError> SecretStore::remove(std::string_view service, std::string_view account) {
    auto path = itemPath(service, account);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    return AtomicFile::remove(*path);
}

std::expected<void, StoreError> SecretStore::move(std::string_view service, std::string_view fromAccount,
                                                  std::string_view toAccount) {
    auto from = itemPath(service, fromAccount);
    if (!from) return std::unexpected(from.error());
    auto to = itemPath(service, toAccount);
    if (!to) return std::unexpected(to.error());
    std::lock_guard lock(mutex_);
    return AtomicFile::rename(*from, *to);
}

}  // namespace orvane
