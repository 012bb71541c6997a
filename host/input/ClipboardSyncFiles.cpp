// The file side of ClipboardSync: the desktop's files put on the pasteboard,
// one by one or together, and the paste sequence for several files.

#include "host/input/ClipboardSync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "core/common/TextUtilities.h"
#include "platform/media/ImageSource.h"

namespace orvane {

namespace {

// The image-file extensions put on the pasteboard as images too.
constexpr std::array<std::string_view, 11> imageFileExtensions = {"jpg",  "jpeg", "png",  "gif", "bmp", "webp",
                                                                  "heic", "heif", "tiff", "tif", "avif"};

std::string loweredExtension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return asciiLowercased(name.substr(dot + 1));
}

bool isImageFile(std::string_view path) {
    const std::string extension = loweredExtension(path);
    return std::find(imageFileExtensions.begin(), imageFileExtensions.end(), extension) != imageFileExtensions.end();
}

}  // namespace

std::vector<std::string> ClipboardSync::normalizedFilePaths(const std::vector<std::string>& paths) const {
    std::vector<std::string> kept;
    if (!policy_) return kept;
    for (const auto& path : paths) {
        auto resolved = policy_->resolve(path);
        if (!resolved || policy_->isBlocked(*resolved)) continue;
        // Only files and folders: a FIFO or device named by the client is
        // left out, whatever its name.
        struct stat info {};
        if (::lstat(resolved->c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) continue;
        if (std::find(kept.begin(), kept.end(), *resolved) != kept.end()) continue;
        kept.push_back(std::move(*resolved));
    }
    return kept;
}

bool ClipboardSync::writeFilePaths(const std::vector<std::string>& paths) {
    std::vector<PasteboardItem> items;
    for (const auto& path : paths) {
        PasteboardItem item;
        const std::string url = fileURL(path);
        item.representations.emplace_back(std::string(pasteboard_type::fileURL), Bytes(url.begin(), url.end()));
        items.push_back(std::move(item));
    }
    pasteboard_->clearContents();
    const bool written = pasteboard_->writeItems(std::move(items));
    if (written) writeFilenamesList(paths);
    lastObservedChangeCount_ = pasteboard_->changeCount();
    std::lock_guard guard(stateLock_);
    lastAppliedImageDigest_.reset();
    lastAppliedImagePixelSize_.reset();
    suppressLocalImagePollUntil_ = now() + filesImagePollPause;
    return written;
}

void ClipboardSync::applyRemoteFiles(const std::vector<std::string>& paths, std::function<void(bool)> completion) {
    auto normalized = normalizedFilePaths(paths);
    if (normalized.empty()) {
        if (completion) completion(false);
        return;
    }
    applyNormalizedFiles(std::move(normalized), std::move(completion));
}

void ClipboardSync::applyNormalizedFiles(std::vector<std::string> paths, std::function<void(bool)> completion) {
    if (paths.size() == 1) return applySingleFile(std::move(paths.front()), std::move(completion));
    mainQueue_->async([weak = weak_from_this(), paths = std::move(paths), completion = std::move(completion)] {
        auto self = weak.lock();
        const bool written = self && self->writeFilePaths(paths);
        if (completion) completion(written);
    });
}

void ClipboardSync::applySingleFile(std::string path, std::function<void(bool)> completion) {
    if (!isImageFile(path)) {
        mainQueue_->async([weak = weak_from_this(), path = std::move(path), completion = std::move(completion)] {
            auto self = weak.lock();
            const bool written = self && self->writeFilePaths({path});
            if (completion) completion(written);
        });
        return;
    }
    imagePrepQueue_->async([weak = weak_from_this(), mainQueue = mainQueue_, path = std::move(path),
                            completion = std::move(completion)]() mutable {
        // Read through the same non-following open the checks assumed: a
        // link or FIFO put there since gives no data, never a stall.
        std::optional<Bytes> data;
        std::optional<Bytes> png;
        if (auto file = FilePathPolicy::openResolved(path, O_RDONLY)) {
            struct stat info {};
            if (::fstat(file->get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
                static_cast<uint64_t>(info.st_size) <= maxImageBytes) {
                if (auto bytes = FilePathPolicy::readAll(file->get(), maxImageBytes)) data = std::move(*bytes);
            }
        }
        std::optional<PreparedImage> image;
        auto self = weak.lock();
        if (self && data && !data->empty()) {
            if (loweredExtension(path) == "png") {
                auto properties = readImageProperties(*data);
                if (properties && properties->format == ImageFormat::png) png = std::move(*data);
            } else {
                png = convertImageDataToPNG(*data);
            }
            if (png) image = self->prepareImage(std::move(*png));
        }
        self.reset();
        mainQueue->async([weak, path = std::move(path), image = std::move(image), completion = std::move(completion)] {
            auto self = weak.lock();
            bool written = false;
            if (self) {
                if (image) written = self->writeImageToPasteboard(*image, path);
                if (!written) written = self->writeFilePaths({path});
            }
            if (completion) completion(written);
        });
    });
}

void ClipboardSync::applyRemoteFilesAndPaste(const std::vector<std::string>& paths, bool autoPaste,
                                             std::function<void()> injectPaste) {
    auto normalized = normalizedFilePaths(paths);
    if (normalized.empty()) return;
    if (normalized.size() == 1 || !autoPaste) {
        applyNormalizedFiles(std::move(normalized), [mainQueue = mainQueue_, autoPaste, injectPaste](bool written) {
            if (written && autoPaste && injectPaste) mainQueue->asyncAfter(pasteAfterAllFiles, injectPaste);
        });
        return;
    }
    mainQueue_->async([weak = weak_from_this(), paths = std::move(normalized), injectPaste = std::move(injectPaste)] {
        auto self = weak.lock();
        if (!self) return;
        // A file manager takes every file of one paste; other apps one each.
        const auto front = self->workspace_ ? self->workspace_->frontmostApplication() : std::nullopt;
        if (front && front->isFileManager()) {
            if (self->writeFilePaths(paths) && injectPaste)
                self->mainQueue_->asyncAfter(pasteAfterAllFiles, injectPaste);
            return;
        }
        self->pasteEachFile(paths, 0, injectPaste);
    });
}

// One file at a time into an app that takes one pasted file per paste; the
// sequence keeps the object alive to its end and finishes with all files on
// the pasteboard, without pasting them again.
void ClipboardSync::pasteEachFile(std::vector<std::string> paths, size_t index, std::function<void()> injectPaste) {
    if (index >= paths.size()) {
        mainQueue_->async([self = shared_from_this(), paths = std::move(paths)] { (void)self->writeFilePaths(paths); });
        return;
    }
    auto path = paths[index];
    applySingleFile(std::move(path), [self = shared_from_this(), paths = std::move(paths), index,
                                      injectPaste = std::move(injectPaste)](bool written) mutable {
        if (!written) return self->pasteEachFile(std::move(paths), index + 1, std::move(injectPaste));
        self->mainQueue_->asyncAfter(pasteBeforeEachFile, [self, paths = std::move(paths), index,
                                                           injectPaste = std::move(injectPaste)]() mutable {
            if (injectPaste) injectPaste();
            const auto pause = index + 1 < paths.size() ? pauseAfterPaste : pauseAfterLastPaste;
            self->mainQueue_->asyncAfter(
                pause, [self, paths = std::move(paths), index, injectPaste = std::move(injectPaste)]() mutable {
                    self->pasteEachFile(std::move(paths), index + 1, std::move(injectPaste));
                });
        });
    });
}

}  // namespace orvane
