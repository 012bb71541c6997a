#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/MacFileServiceInterface.h"
#include "host/input/FilePathPolicy.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Lets the client browse folders, fetch a file or a JPEG preview of an image,
// and upload a file, under FilePathPolicy: system and credential locations are
// never read or written, and uploads go only into the user's personal folders
// and removable volumes. Every operation runs on the caller's thread (the
// session's file queue) and returns a plain value; refusals come back as the
// error texts the client shows. Only the thumbnail cache is shared, under its
// own lock, which is never held while a file is read or decoded.
//
// Listing shows the names of any folder (listing "/etc" works) but never
// reads a blocked file: a blocked entry gets no thumbnail. Thumbnails,
// previews and whole-file reads all go through the policy's non-following
// open and read from that descriptor.
//
// An upload is written to a temporary file inside the checked destination
// folder's descriptor (O_TMPFILE, else an O_EXCL name), synced, then linked
// under its name without ever replacing a file: a name taken meanwhile moves
// the upload to the next numbered name.
class MacFileService final : public MacFileServiceInterface {
  public:
    static constexpr size_t maxEntries = 200;
    static constexpr size_t maxThumbnails = 60;
    static constexpr uint32_t thumbnailPixels = 180;
    static constexpr double thumbnailQuality = 0.78;
    static constexpr size_t thumbnailCacheCapacity = 300;
    static constexpr int64_t maxPreviewSourceBytes = 209'715'200;  // 200 MiB
    static constexpr int64_t minPreviewPixels = 64;
    static constexpr int64_t maxPreviewPixels = 8192;
    static constexpr double previewQuality = 0.88;
    static constexpr int64_t maxUploadBytes = 99'614'720;  // 95 MiB
    static constexpr int maxNumberedNames = 9999;

    struct Options {
        FilePathPolicy policy;
        const Clock& clock;
        // Where a saved file is shown when the client asks; both optional.
        std::shared_ptr<Workspace> workspace{};
        std::shared_ptr<SerialQueue> mainQueue{};
        // Test hook: called just before an upload is linked under `name` in
        // the destination folder's descriptor.
        std::function<void(int directoryFd, const std::string& name)> beforeLink{};
        // Test hook: called between a read's path checks and its open.
        std::function<void(const std::string& resolvedPath)> afterPathCheck{};
        // Test hook: called once a read has taken the file's size, before
        // the first byte is read.
        std::function<void(const std::string& resolvedPath)> afterSizeCheck{};
    };

    explicit MacFileService(Options options);

    DirectoryListing listDirectory(const std::string& path, bool includeThumbnails) override;
    FileReadResult readFileData(const std::string& path, std::optional<int64_t> maxDimensionPx) override;
    FileSaveResult saveUploadedFile(const std::string& destinationDirectory, const std::string& fileName,
                                    const Bytes& data, bool openAfterSave) override;

    // Whether a client's path is out of reach (refused paths count as blocked).
    bool isBlockedSensitivePath(std::string_view path) const;
    const FilePathPolicy& policy() const { return options_.policy; }

    static bool isImageExtension(std::string_view loweredExtension);
    static bool isVideoExtension(std::string_view loweredExtension);
    static std::string mimeType(std::string_view extension);
    static std::string sanitizedUploadFileName(std::string_view name, int64_t wallSeconds);

    // What a test checks of the cache: thumbnails decoded so far, keys held.
    struct DebugState {
        uint64_t thumbnailsMade = 0;
        size_t cachedKeys = 0;
    };
    DebugState debugState() const;

  private:
    struct ThumbnailKey {
        std::string path;
        int64_t modifiedSeconds = 0;
        int64_t sizeBytes = 0;
        bool operator==(const ThumbnailKey&) const = default;
    };
    struct Item;

    std::vector<MacFileEntry> shortcutRootEntries();
    void attachThumbnails(const std::string& resolvedDirectory, std::vector<Item>& items,
                          std::vector<MacFileEntry>& entries);
    std::optional<Bytes> cachedThumbnail(const ThumbnailKey& key);
    void storeThumbnail(Bytes jpeg, const ThumbnailKey& key);
    std::optional<Bytes> makeThumbnail(const std::string& resolvedPath, uint32_t maxPixels, double quality,
                                       int64_t maxSourceBytes);
    FileSaveResult writeUpload(int directoryFd, const std::string& directory, const std::string& name,
                               const Bytes& data);

    Options options_;
    mutable std::mutex cacheLock_;
    std::vector<std::pair<ThumbnailKey, Bytes>> thumbnailCache_;  // least recently used first
    uint64_t thumbnailsMade_ = 0;
};

}  // namespace orvane
