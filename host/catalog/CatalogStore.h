#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "host/catalog/CatalogFiles.h"

namespace orvane {

// Where the catalog's two files live and how they are read and written: the
// staged windows and the suspended virtual workspace, each coded by
// CatalogFiles and written atomically. An empty record removes its file, and
// a file that cannot be read or decoded counts as none (logged once, the
// staged windows' left in place for the next write to replace). When and
// what to write is the catalog's; without a data folder nothing is read or
// written.
//
// Threads. Any thread; it holds no state but the folder.
class CatalogStore {
  public:
    explicit CatalogStore(std::optional<std::filesystem::path> dataFolder);

    std::optional<std::filesystem::path> stagedWindowsFile() const;
    std::optional<std::filesystem::path> lastWorkspaceFile() const;

    std::optional<std::vector<StagedWindowRecord>> loadStagedWindows() const;
    // The suspended workspace when it holds windows and is at most
    // maxAgeSeconds old at nowSeconds (a time in the future passes: the clock
    // may have been set back); any other file found is removed.
    std::optional<SuspendedWorkspaceEnvelope> loadSuspendedWorkspace(double nowSeconds, double maxAgeSeconds) const;

    void writeStagedWindows(const std::vector<StagedWindowRecord>& records) const;
    void writeSuspendedWorkspace(const std::optional<SuspendedWorkspaceEnvelope>& envelope) const;

  private:
    std::optional<Bytes> readFile(const std::optional<std::filesystem::path>& file) const;

    const std::optional<std::filesystem::path> dataFolder_;
};

}  // namespace orvane
