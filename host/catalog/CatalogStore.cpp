#include "host/catalog/CatalogStore.h"

#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"

namespace orvane {
namespace {

const Logger storeLogger{"AppCatalog"};

}  // namespace

CatalogStore::CatalogStore(std::optional<std::filesystem::path> dataFolder) : dataFolder_(std::move(dataFolder)) {}

std::optional<std::filesystem::path> CatalogStore::stagedWindowsFile() const {
    if (!dataFolder_) return std::nullopt;
    return *dataFolder_ / CatalogFiles::stagedWindowsFileName;
}

std::optional<std::filesystem::path> CatalogStore::lastWorkspaceFile() const {
    if (!dataFolder_) return std::nullopt;
    return *dataFolder_ / CatalogFiles::lastWorkspaceFileName;
}

std::optional<Bytes> CatalogStore::readFile(const std::optional<std::filesystem::path>& file) const {
    if (!file) return std::nullopt;
    auto bytes = AtomicFile::read(*file, CatalogFiles::maxFileBytes);
    if (!bytes) {
        if (!bytes.error().isNotFound()) {
            storeLogger.warning("{}: not read: {}", file->filename().string(), bytes.error().description);
        }
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::optional<std::vector<StagedWindowRecord>> CatalogStore::loadStagedWindows() const {
    const auto file = stagedWindowsFile();
    auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    auto records = CatalogFiles::decodeStagedWindows(*bytes);
    if (!records) {
        // Left in place: the next write replaces it.
        storeLogger.warning("{}: not loaded: {}", file->filename().string(), records.error());
        return std::nullopt;
    }
    return std::move(*records);
}

std::optional<SuspendedWorkspaceEnvelope> CatalogStore::loadSuspendedWorkspace(double nowSeconds,
                                                                               double maxAgeSeconds) const {
    const auto file = lastWorkspaceFile();
    auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    auto envelope = CatalogFiles::decodeSuspendedWorkspace(*bytes);
    if (!envelope) storeLogger.warning("{}: not loaded: {}", file->filename().string(), envelope.error());
    if (envelope && !envelope->windows.empty() && nowSeconds - envelope->savedAt <= maxAgeSeconds) {
        return std::move(*envelope);
    }
    (void)AtomicFile::remove(*file);
    return std::nullopt;
}

void CatalogStore::writeStagedWindows(const std::vector<StagedWindowRecord>& records) const {
    const auto file = stagedWindowsFile();
    if (!file) return;
    if (records.empty()) {
        (void)AtomicFile::remove(*file);
    } else if (auto bytes = CatalogFiles::encode(records)) {
        (void)AtomicFile::write(*file, *bytes);
    }
}

void CatalogStore::writeSuspendedWorkspace(const std::optional<SuspendedWorkspaceEnvelope>& envelope) const {
    const auto file = lastWorkspaceFile();
    if (!file) return;
    if (!envelope) {
        (void)AtomicFile::remove(*file);
    } else if (auto bytes = CatalogFiles::encode(*envelope)) {
        (void)AtomicFile::write(*file, *bytes);
    }
}

}  // namespace orvane
