#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/AppFolders.h"
#include "platform/store/StoreError.h"

namespace orvane {

// The user's own folders, as the desktop names them on Linux:
// - the personal folders of the XDG user-dirs file
//   ($XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config/user-dirs.dirs),
//   each "$HOME/…" or an absolute path; one that is missing or written
//   otherwise is the usual default under the home folder ("Desktop",
//   "Downloads", …);
// - the folder shared with the maker's sibling apps,
//   $XDG_DATA_HOME/QuenlyEcosystem (default ~/.local/share/QuenlyEcosystem),
//   created private to the user (0700);
// - the mounted volumes a user plugs in, from the mount table: what is
//   mounted under /media, /run/media or /mnt.
//
// Computing paths touches nothing; only createEcosystemFolder makes a folder.
class UserFolders {
  public:
    enum class Kind { desktop, downloads, documents, music, pictures, videos, publicShare, templates };

    static constexpr std::string_view ecosystemFolderName = "QuenlyEcosystem";
    static constexpr std::string_view userDirsFileName = "user-dirs.dirs";
    // The user-dirs file is a handful of lines; anything longer is not one.
    static constexpr size_t maxUserDirsFileBytes = 64 * 1024;

    // A missing or unreadable user-dirs file leaves every folder at its
    // default. noHomeFolder when HOME is not an absolute path.
    static std::expected<UserFolders, StoreError> fromEnvironment(
        const AppFolders::EnvironmentLookup& lookup = AppFolders::processEnvironment);

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path folder(Kind kind) const;
    const std::filesystem::path& ecosystemFolder() const { return ecosystemFolder_; }

    // Makes the ecosystem folder (0700) and any missing parents.
    std::expected<std::filesystem::path, StoreError> createEcosystemFolder() const;

    // The folders a user-dirs file names, by their key without "XDG_" and
    // "_DIR" ("DESKTOP", "DOWNLOAD", …); lines of any other form are skipped.
    static std::map<std::string, std::filesystem::path> parseUserDirs(std::string_view text,
                                                                      const std::filesystem::path& home);

    struct Volume {
        std::filesystem::path mountPoint;
        std::string name;        // the mount point's last component
        std::string device;      // what is mounted ("/dev/sdb1")
        std::string fileSystem;  // "vfat", "ext4", …
        bool readOnly = false;
        bool operator==(const Volume&) const = default;
    };

    // The removable-media mounts of a mount table in the /proc/self/mounts
    // format (octal escapes such as "\040" for a blank undone), in table order.
    static std::vector<Volume> parseMountTable(std::string_view table);
    // The same from the running system's table.
    static std::vector<Volume> mountedVolumes(const std::filesystem::path& table = "/proc/self/mounts");

  private:
    UserFolders(std::filesystem::path home, std::map<std::string, std::filesystem::path> named,
                std::filesystem::path ecosystemFolder);

    std::filesystem::path home_;
    std::map<std::string, std::filesystem::path> named_;
    std::filesystem::path ecosystemFolder_;
};

}  // namespace orvane
