#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <limits>

#include "core/common/Bytes.h"
#include "platform/store/StoreError.h"

namespace orvane {

// Whole-file reads and crash-safe whole-file writes. A reader sees either the
// old contents or the new ones, never a mix, and a write that returned success
// survives a power cut: the bytes go to a temporary file in the same folder,
// which is flushed, renamed over the target, and the folder is flushed so the
// rename itself is durable.
//
// Folders this type creates are private to the user (0700); folders that
// already exist keep their mode. Nothing here logs: every failure reaches the
// caller with the errno text of the call that failed.
struct AtomicFile {
    // Files hold private state by default (0600); pass another mode for files
    // other users may read.
    static constexpr mode_t privateFileMode = 0600;
    static constexpr mode_t privateFolderMode = 0700;

    // Replaces `file` with `bytes`, creating missing parent folders. The file
    // gets exactly `mode` (the umask does not apply). On failure the old file,
    // if any, is untouched and no temporary file is left behind.
    static std::expected<void, StoreError> write(const std::filesystem::path& file, ByteView bytes,
                                                 mode_t mode = privateFileMode);

    // The whole contents of `file`. A missing file is an error for which
    // `isNotFound()` holds; a file longer than `maxBytes`, and anything that
    // is not a regular file (a FIFO, a device, whatever a link points at),
    // is `refused` without waiting or reading further: the files read here
    // may have been put in place by someone else.
    static std::expected<Bytes, StoreError> read(const std::filesystem::path& file, size_t maxBytes);

    // Removes `file` and flushes its folder. A missing file is success.
    static std::expected<void, StoreError> remove(const std::filesystem::path& file);

    // Renames `from` over `to` within one folder, replacing an older `to`, and
    // flushes the folder. A missing `from` is an error for which `isNotFound()`
    // holds, and `to` is then untouched.
    static std::expected<void, StoreError> rename(const std::filesystem::path& from, const std::filesystem::path& to);

    // Creates `folder` and every missing folder above it with mode 0700. An
    // existing folder is success; an existing non-folder is an error.
    static std::expected<void, StoreError> createFolders(const std::filesystem::path& folder);
};

}  // namespace orvane
