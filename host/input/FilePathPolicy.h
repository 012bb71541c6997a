#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/FileDescriptor.h"
#include "platform/store/AppFolders.h"

namespace orvane {

// The one path policy of the remote file service and of files put on the
// clipboard: which paths a client may name, how they are resolved, which are
// out of reach, which folders take uploads, and how a checked path is opened
// so that what is read is what was checked.
//
// A client's path is a string it chose, so every step distrusts it:
// - only "~" and "~/" are expanded (never "~user"); nothing is percent-
//   decoded; a path that is then not absolute, holds a NUL, has a component
//   over 255 bytes or is over 4096 bytes is refused outright;
// - the path is standardised and the longest prefix that exists is resolved
//   (links followed, as realpath does), the rest appended, so a missing file
//   inside a blocked folder is still seen as inside it;
// - the resolved path is tested against the blocked lists, compared without
//   regard to case (a case-folding file system would otherwise let "~/.SSH"
//   through);
// - the resolved path is opened without following any link (openat2 with
//   RESOLVE_NO_SYMLINKS, else one O_NOFOLLOW step per component) and without
//   blocking, and the type and size come from fstat of that descriptor: a
//   link or FIFO swapped in after the test changes nothing and stalls nothing.
//
// The policy holds only paths computed at construction; every member is const
// and may be called from any thread.
class FilePathPolicy {
  public:
    static constexpr size_t maxPathBytes = 4096;
    static constexpr size_t maxComponentBytes = 255;
    static constexpr std::string_view transferFolderName = "OrvaneTransfers";

    struct Places {
        std::filesystem::path home;
        // Folders and files blocked wherever the home is (the XDG folders,
        // the host's own data, log and config folders, the beacon token).
        std::vector<std::filesystem::path> extraBlocked{};
        // The personal folders uploads may go to; the transfer folder is one.
        std::vector<std::filesystem::path> uploadFolders{};
        std::filesystem::path transferFolder{};
        // Mount points of removable volumes (never the root's or the home's
        // file system); uploads may go there and reads are not refused by the
        // system list there.
        std::vector<std::filesystem::path> volumes{};
    };

    // The places of this user: HOME, XDG, the app folders, user folders and
    // the mount table. None when HOME is not absolute.
    static std::optional<Places> placesFromEnvironment(
        const AppFolders::EnvironmentLookup& lookup = AppFolders::processEnvironment,
        const std::filesystem::path& mountTable = "/proc/self/mounts");
    // Places that put every path out of reach and take no upload anywhere:
    // what a process without a home folder judges paths by.
    static Places refusingEverything();

    explicit FilePathPolicy(Places places);

    const std::string& home() const { return home_; }
    const std::string& transferFolder() const { return transferFolder_; }

    // Trimmed, "~" expanded, checked for the refusals above, standardised
    // (".", ".." and repeated slashes folded). None when refused.
    std::optional<std::string> standardized(std::string_view clientPath) const;
    // The standardised path with the longest existing prefix resolved.
    static std::string resolved(const std::string& standardizedPath);
    // Both steps; none when refused.
    std::optional<std::string> resolve(std::string_view clientPath) const;

    // Whether a resolved path is out of reach of reads and writes.
    bool isBlocked(std::string_view resolvedPath) const;
    // Whether uploads may go into a resolved folder.
    bool isAllowedWriteDirectory(std::string_view resolvedPath) const;

    // Opens a resolved path without following links, O_NONBLOCK and
    // O_CLOEXEC added to `flags`. The errno on failure.
    static std::expected<FileDescriptor, int> openResolved(const std::string& resolvedPath, int flags);
    // The path a descriptor names now, from /proc/self/fd.
    static std::optional<std::string> pathOfDescriptor(int fd);

    // Reads a regular file opened through openResolved, at most maxBytes
    // (more gives E2BIG). Reads from the descriptor, never a mapping: a file
    // truncated meanwhile gives fewer bytes, not a fault.
    static std::expected<Bytes, int> readAll(int fd, uint64_t maxBytes);

  private:
    bool underVolume(std::string_view lowered) const;

    std::string home_;
    std::string homeLowered_;
    std::vector<std::string> blockedAnywhere_;  // lowered
    std::vector<std::string> uploadFolders_;    // resolved
    std::vector<std::string> volumes_;          // resolved
    std::vector<std::string> volumesLowered_;
    std::string transferFolder_;
};

// Whether `path` equals `prefix` or lies under it.
bool pathIsUnder(std::string_view path, std::string_view prefix);

}  // namespace orvane
