#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/store/AppFolders.h"

namespace orvane {

// MIME types by file-name extension, from the shared-mime-info database
// (the "globs2" file of each mime folder: "weight:type:glob[:flags]"). Only
// globs of the form "*.ext" count. The heaviest glob for an extension wins;
// on a tie the folder read later (the user's own) wins. A glob marked "cs"
// matches its exact case only; the others match any case.
//
// Immutable once loaded; any thread may read it.
class MimeTypes {
  public:
    // A globs2 file is tens of kilobytes; a larger one is skipped.
    static constexpr size_t maxGlobsFileBytes = 4 << 20;

    // Reads <folder>/globs2 for each folder in order, lowest priority first.
    static MimeTypes load(const std::vector<std::filesystem::path>& mimeFolders);

    // The folders of the XDG rules: each of $XDG_DATA_DIRS (default
    // /usr/local/share:/usr/share) last to first, then $XDG_DATA_HOME
    // (default ~/.local/share), each with "/mime" appended.
    static std::vector<std::filesystem::path> systemFolders(
        const AppFolders::EnvironmentLookup& lookup = AppFolders::processEnvironment);

    // The database of the running system, loaded on first use.
    static const MimeTypes& system();

    // "png" or ".PNG" → "image/png"; none for an extension the database does
    // not know.
    std::optional<std::string> typeForExtension(std::string_view extension) const;

    // Adds the lines of one globs2 file (later lines of equal weight win).
    void addGlobs(std::string_view text);

  private:
    struct Entry {
        int weight = 0;
        std::string type;
    };
    std::unordered_map<std::string, Entry> caseSensitive_;
    std::unordered_map<std::string, Entry> anyCase_;  // keys in lower case
};

}  // namespace orvane
