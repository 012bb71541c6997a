#include "host/input/MacFileService.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/common/TextUtilities.h"
#include "core/common/Utf8.h"
#include "core/control/ControlFraming.h"
#include "core/crypto/SecureRandom.h"
#include "platform/media/ImageDestination.h"
#include "platform/store/MimeTypes.h"

namespace orvane {

// The control connection's largest frame is sized for the largest upload.
static_assert(MacFileService::maxUploadBytes == ControlFraming::largestUploadBytes);

namespace {

constexpr std::string_view blockedReadError = "出于安全策略，禁止远端读取系统或敏感路径：";
constexpr std::string_view missingError = "文件不存在：";
constexpr std::string_view folderError = "无法直接读取文件夹：";
constexpr std::string_view notRegularError = "仅支持读取常规文件（已拒绝设备/管道文件）：";
constexpr std::string_view unreadableError = "没有读取权限：";
constexpr std::string_view readFailedError = "读取文件失败：";
constexpr std::string_view changedWhileReadError = "读取文件失败：文件在读取过程中被修改，请重试";
constexpr std::string_view uploadTooLargeError = "上传文件超过 95 MB 安全上限";
constexpr std::string_view uploadNameError = "文件名含有控制字符或文字方向控制符，已拒绝上传";
constexpr std::string_view destinationError =
    "目标目录不在允许写入的个人目录范围内（支持桌面/下载/文稿/图片/影片/外接卷）";
constexpr std::string_view createFolderError = "无法创建目标目录：";
constexpr std::string_view resolvedDestinationError = "目标目录解析后超出安全范围";
constexpr std::string_view writeFailedError = "写入文件失败：";
constexpr std::string_view octetStream = "application/octet-stream";

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (path.size() == 1) return "/";
    return std::string(path.substr(slash + 1));
}

// The extension after the last dot of a name, none for a leading or
// trailing dot.
std::string_view extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::optional<std::string> parentDirectoryPath(const std::string& standardized) {
    if (standardized == "/") return std::nullopt;
    const size_t slash = standardized.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : standardized.substr(0, slash);
}

std::string joinPath(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::string errorText(int error) { return std::strerror(error); }

int64_t roundedSeconds(const struct timespec& time) {
    const double seconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    if (!std::isfinite(seconds)) return 0;
    constexpr double limit = 4.611686018427387904e18;  // 2^62
    return static_cast<int64_t>(std::clamp(std::round(seconds), -limit, limit));
}

json::Date dateOf(const struct timespec& time) {
    return json::Date(std::chrono::duration_cast<json::Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                                       std::chrono::nanoseconds(time.tv_nsec)));
}

std::string formatMiB(int64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'048'576.0); }

// Makes every missing folder of a resolved path, one component at a time
// from the root, never following a link; the last folder opened for reading.
std::expected<FileDescriptor, int> makeDirectories(const std::string& path) {
    FileDescriptor dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        FileDescriptor next(::openat(dir.get(), name.c_str(), flags));
        if (!next && errno == ENOENT) {
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            next = FileDescriptor(::openat(dir.get(), name.c_str(), flags));
        }
        if (!next) return std::unexpected(errno);
        dir = std::move(next);
    }
    return dir;
}

bool writeAll(int fd, const Bytes& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(fd, data.data() + written, data.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<size_t>(put);
    }
    return ::fsync(fd) == 0;
}

}  // namespace

struct MacFileService::Item {
    std::string name;
    bool isDirectory = false;
    int64_t sizeBytes = 0;
    struct timespec modified {};
    bool hasModified = false;
    bool isLink = false;
};

MacFileService::MacFileService(Options options) : options_(std::move(options)) {}

bool MacFileService::isImageExtension(std::string_view lowered) {
    static constexpr std::array<std::string_view, 10> extensions = {"png",  "jpg", "jpeg", "heic", "heif",
                                                                    "webp", "gif", "bmp",  "tiff", "tif"};
    return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

bool MacFileService::isVideoExtension(std::string_view lowered) {
    static constexpr std::array<std::string_view, 5> extensions = {"mp4", "mov", "m4v", "mkv", "webm"};
    return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

std::string MacFileService::mimeType(std::string_view extension) {
    struct Row {
        std::string_view type;
        std::initializer_list<std::string_view> extensions;
    };
    static const std::array<Row, 25> table = {{
        {"image/png", {"png"}},
        {"image/jpeg", {"jpg", "jpeg"}},
        {"image/heic", {"heic"}},
        {"image/heif", {"heif"}},
        {"image/webp", {"webp"}},
        {"image/gif", {"gif"}},
        {"image/bmp", {"bmp"}},
        {"image/tiff", {"tif", "tiff"}},
        {"image/svg+xml", {"svg"}},
        {"application/pdf", {"pdf"}},
        {"text/plain", {"txt", "log", "md", "markdown", "swift", "py", "c",   "h",    "m",   "mm",  "cpp",
                        "hpp", "rs",  "go", "java",     "kt",    "sh", "zsh", "yaml", "yml", "toml"}},
        {"application/json", {"json"}},
        {"text/html", {"html", "htm"}},
        {"text/css", {"css"}},
        {"text/javascript", {"js", "mjs"}},
        {"application/xml", {"xml"}},
        {"text/csv", {"csv"}},
        {"video/mp4", {"mp4", "m4v"}},
        {"video/quicktime", {"mov"}},
        {"video/webm", {"webm"}},
        {"video/x-matroska", {"mkv"}},
        {"audio/mpeg", {"mp3"}},
        {"audio/wav", {"wav"}},
        {"audio/mp4", {"m4a"}},
        {"application/zip", {"zip"}},
    }};
    const std::string lowered = asciiLowercased(extension);
    if (lowered.empty()) return std::string(octetStream);
    for (const auto& row : table) {
        if (std::find(row.extensions.begin(), row.extensions.end(), lowered) != row.extensions.end())
            return std::string(row.type);
    }
    if (auto type = MimeTypes::system().typeForExtension(lowered)) return *type;
    return std::string(octetStream);
}

std::string MacFileService::sanitizedUploadFileName(std::string_view name, int64_t wallSeconds) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string last;
    for (size_t at = 0; at <= text.size();) {
        const size_t slash = std::min(text.find('/', at), text.size());
        if (slash > at) last = text.substr(at, slash - at);
        at = slash + 1;
    }
    for (size_t found; (found = last.find("..")) != std::string::npos;) last.replace(found, 2, "_");
    std::erase(last, '\0');
    std::string trimmed(trimmedWhitespaceAndNewlines(last));
    const size_t firstKept = trimmed.find_first_not_of('.');
    trimmed = firstKept == std::string::npos ? std::string() : trimmed.substr(firstKept);
    if (trimmed.empty()) return fmt::format("Orvane_{}.bin", wallSeconds);
    return trimmed;
}

bool MacFileService::isBlockedSensitivePath(std::string_view path) const {
    auto resolved = options_.policy.resolve(path);
    return !resolved || options_.policy.isBlocked(*resolved);
}

MacFileService::DebugState MacFileService::debugState() const {
    std::lock_guard guard(cacheLock_);
    return {.thumbnailsMade = thumbnailsMade_, .cachedKeys = thumbnailCache_.size()};
}

// ---- listing ------------------------------------------------------------------------------------

std::vector<MacFileEntry> MacFileService::shortcutRootEntries() {
    const auto& policy = options_.policy;
    (void)makeDirectories(policy.transferFolder());
    const std::array<std::pair<std::string_view, std::string>, 6> candidates = {{
        {"桌面", joinPath(policy.home(), "Desktop")},
        {"下载", joinPath(policy.home(), "Downloads")},
        {"文稿", joinPath(policy.home(), "Documents")},
        {"图片", joinPath(policy.home(), "Pictures")},
        {"主目录", policy.home()},
        {"Orvane 传输", policy.transferFolder()},
    }};
    std::vector<MacFileEntry> entries;
    for (const auto& [label, path] : candidates) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        entries.push_back(
            {.path = path, .name = std::string(label), .isDirectory = true, .modifiedAt = dateOf(info.st_mtim)});
    }
    return entries;
}

DirectoryListing MacFileService::listDirectory(const std::string& path, bool includeThumbnails) {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(path);
    if (trimmed.empty()) return {.directoryPath = "", .parentPath = std::nullopt, .entries = shortcutRootEntries()};
    const auto directory = options_.policy.standardized(trimmed);
    if (!directory) return {.directoryPath = std::string(trimmed)};
    DirectoryListing listing{.directoryPath = *directory, .parentPath = parentDirectoryPath(*directory)};
    const std::string resolvedDirectory = FilePathPolicy::resolved(*directory);
    auto opened = FilePathPolicy::openResolved(resolvedDirectory, O_RDONLY | O_DIRECTORY);
    if (!opened) return listing;
    const int fd = ::dup(opened->get());
    DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
    if (stream == nullptr) {
        if (fd >= 0) ::close(fd);
        return listing;
    }
    std::vector<Item> items;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        // A name that is not UTF-8 cannot travel in the JSON reply.
        if (!utf8::isValid(ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()))) continue;
        Item item{.name = std::string(name)};
        struct stat info {};
        if (::fstatat(opened->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isDirectory = S_ISDIR(info.st_mode);
            item.isLink = S_ISLNK(info.st_mode);
            item.sizeBytes = info.st_size;
            item.modified = info.st_mtim;
            item.hasModified = true;
            struct stat target {};
            if (item.isLink && ::fstatat(opened->get(), entry->d_name, &target, 0) == 0)
                item.isDirectory = S_ISDIR(target.st_mode);
        }
        if (item.isDirectory) item.sizeBytes = 0;
        items.push_back(std::move(item));
    }
    ::closedir(stream);

    auto newer = [](const Item& a, const Item& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        const auto& ta = a.modified;
        const auto& tb = b.modified;
        if (ta.tv_sec != tb.tv_sec) return ta.tv_sec > tb.tv_sec;
        if (ta.tv_nsec != tb.tv_nsec) return ta.tv_nsec > tb.tv_nsec;
        const int folded = ::strcasecmp(a.name.c_str(), b.name.c_str());
        return folded != 0 ? folded < 0 : a.name < b.name;
    };
    const size_t kept = std::min(items.size(), maxEntries);
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept), items.end(), newer);
    items.resize(kept);

    listing.entries.reserve(kept);
    for (const auto& item : items) {
        const std::string extension = asciiLowercased(extensionOf(item.name));
        listing.entries.push_back({
            .path = joinPath(*directory, item.name),
            .name = item.name,
            .isDirectory = item.isDirectory,
            .isImage = !item.isDirectory && isImageExtension(extension),
            .isVideo = !item.isDirectory && isVideoExtension(extension),
            .sizeBytes = item.sizeBytes,
            .modifiedAt = item.hasModified ? dateOf(item.modified) : json::Date{},
        });
    }
    if (includeThumbnails) attachThumbnails(resolvedDirectory, items, listing.entries);
    return listing;
}

void MacFileService::attachThumbnails(const std::string& resolvedDirectory, std::vector<Item>& items,
                                      std::vector<MacFileEntry>& entries) {
    size_t attached = 0;
    for (size_t i = 0; i < entries.size() && attached < maxThumbnails; ++i) {
        auto& entry = entries[i];
        if (!entry.isImage) continue;
        const std::string target = items[i].isLink
                                       ? FilePathPolicy::resolved(joinPath(resolvedDirectory, items[i].name))
                                       : joinPath(resolvedDirectory, items[i].name);
        // A blocked file is listed by name only; its content is never read.
        if (options_.policy.isBlocked(target)) continue;
        const ThumbnailKey key{
            .path = entry.path, .modifiedSeconds = roundedSeconds(items[i].modified), .sizeBytes = entry.sizeBytes};
        auto jpeg = cachedThumbnail(key);
        if (!jpeg) {
            jpeg = makeThumbnail(target, thumbnailPixels, thumbnailQuality, maxPreviewSourceBytes);
            if (jpeg) storeThumbnail(*jpeg, key);
        }
        if (!jpeg) continue;
        entry.thumbnailJPEG = std::move(jpeg);
        ++attached;
    }
}

std::optional<Bytes> MacFileService::cachedThumbnail(const ThumbnailKey& key) {
    std::lock_guard guard(cacheLock_);
    auto found = std::find_if(thumbnailCache_.begin(), thumbnailCache_.end(),
                              [&key](const auto& entry) { return entry.first == key; });
    if (found == thumbnailCache_.end()) return std::nullopt;
    std::rotate(found, found + 1, thumbnailCache_.end());
    return thumbnailCache_.back().second;
}

void MacFileService::storeThumbnail(Bytes jpeg, const ThumbnailKey& key) {
    std::lock_guard guard(cacheLock_);
    std::erase_if(thumbnailCache_, [&key](const auto& entry) { return entry.first == key; });
    thumbnailCache_.emplace_back(key, std::move(jpeg));
    while (thumbnailCache_.size() > thumbnailCacheCapacity) thumbnailCache_.erase(thumbnailCache_.begin());
}

std::optional<Bytes> MacFileService::makeThumbnail(const std::string& resolvedPath, uint32_t maxPixels, double quality,
                                                   int64_t maxSourceBytes) {
    auto file = FilePathPolicy::openResolved(resolvedPath, O_RDONLY);
    if (!file) return std::nullopt;
    auto bytes = FilePathPolicy::readAll(file->get(), static_cast<uint64_t>(maxSourceBytes));
    if (!bytes) return std::nullopt;
    {
        std::lock_guard guard(cacheLock_);
        ++thumbnailsMade_;
    }
    auto jpeg = makeJpegThumbnail(*bytes, maxPixels, quality);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
}

// ---- reading ------------------------------------------------------------------------------------

FileReadResult MacFileService::readFileData(const std::string& path, std::optional<int64_t> maxDimensionPx) {
    const auto& policy = options_.policy;
    auto refused = [](std::string_view text, std::string name, std::string type) {
        return FileReadResult{.fileName = name, .mimeType = std::move(type), .error = std::string(text) + name};
    };
    const auto resolved = policy.resolve(path);
    // A path the policy cannot place (relative, "~user", too long) is out of
    // reach like a blocked one; "missing" would tell what exists where.
    if (!resolved)
        return refused(blockedReadError, lastComponent(trimmedWhitespaceAndNewlines(path)), std::string(octetStream));
    const std::string fileName = lastComponent(*resolved);
    if (policy.isBlocked(*resolved)) return refused(blockedReadError, fileName, std::string(octetStream));
    if (options_.afterPathCheck) options_.afterPathCheck(*resolved);
    auto file = FilePathPolicy::openResolved(*resolved, O_RDONLY);
    if (!file) {
        // A link or a missing component where the check saw none counts as missing.
        return refused(file.error() == EACCES ? unreadableError : missingError, fileName, std::string(octetStream));
    }
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return refused(notRegularError, fileName, std::string(octetStream));
    if (S_ISDIR(info.st_mode)) return refused(folderError, fileName, std::string(octetStream));
    if (!S_ISREG(info.st_mode)) return refused(notRegularError, fileName, std::string(octetStream));

    const int64_t size = info.st_size;
    if (options_.afterSizeCheck) options_.afterSizeCheck(*resolved);
    // What was read is the file only when its size held from the check to
    // the end of the read: a file cut or grown meanwhile would go out as
    // short or torn data under the file's name.
    auto sizeHeld = [&](const Bytes& read) {
        struct stat after {};
        return static_cast<int64_t>(read.size()) == size && ::fstat(file->get(), &after) == 0 && after.st_size == size;
    };
    const std::string extension = asciiLowercased(extensionOf(fileName));
    if (maxDimensionPx && *maxDimensionPx > 0 && isImageExtension(extension)) {
        if (size > maxPreviewSourceBytes) {
            return {.fileName = fileName,
                    .mimeType = "image/jpeg",
                    .error = "图片文件过大（" + formatMiB(size) + " MB），无法生成预览。"};
        }
        const auto pixels = static_cast<uint32_t>(std::clamp(*maxDimensionPx, minPreviewPixels, maxPreviewPixels));
        auto bytes = FilePathPolicy::readAll(file->get(), static_cast<uint64_t>(maxPreviewSourceBytes));
        if (bytes && !sizeHeld(*bytes)) {
            return {.fileName = fileName, .mimeType = "image/jpeg", .error = std::string(changedWhileReadError)};
        }
        if (bytes) {
            {
                std::lock_guard guard(cacheLock_);
                ++thumbnailsMade_;
            }
            if (auto preview = makeJpegThumbnail(*bytes, pixels, previewQuality))
                return {.fileName = fileName, .mimeType = "image/jpeg", .data = std::move(*preview)};
        }
        (void)::lseek(file->get(), 0, SEEK_SET);
    }
    const std::string type = mimeType(extension);
    if (size > maxReadBytes) return {.fileName = fileName, .mimeType = type, .error = oversizedReadError(40, size)};
    if (size == 0) return {.fileName = fileName, .mimeType = type, .data = Bytes{}};
    auto bytes = FilePathPolicy::readAll(file->get(), static_cast<uint64_t>(maxReadBytes));
    if (!bytes)
        return {
            .fileName = fileName, .mimeType = type, .error = std::string(readFailedError) + errorText(bytes.error())};
    if (!sizeHeld(*bytes)) return {.fileName = fileName, .mimeType = type, .error = std::string(changedWhileReadError)};
    return {.fileName = fileName, .mimeType = type, .data = std::move(*bytes)};
}

// ---- uploads ------------------------------------------------------------------------------------

FileSaveResult MacFileService::saveUploadedFile(const std::string& destinationDirectory, const std::string& fileName,
                                                const Bytes& data, bool openAfterSave) {
    const auto& policy = options_.policy;
    auto failed = [](std::string text) { return FileSaveResult{.error = std::move(text)}; };
    if (static_cast<int64_t>(data.size()) > maxUploadBytes) return failed(std::string(uploadTooLargeError));
    // Refused rather than escaped: the name is stored on disk and shown by
    // every file manager, listing and log that meets it, none of which this
    // host can escape. What sanitizing drops (NULs, the blanks at either
    // end, leading folders) is not refused.
    const std::string name = sanitizedUploadFileName(fileName, options_.clock.wallMs() / 1000);
    if (containsLayoutControl(name)) return failed(std::string(uploadNameError));
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(destinationDirectory);
    std::optional<std::string> destination =
        trimmed.empty() ? std::optional<std::string>(policy.transferFolder()) : policy.resolve(trimmed);
    if (!destination || !policy.isAllowedWriteDirectory(*destination)) return failed(std::string(destinationError));
    auto directory = makeDirectories(*destination);
    if (!directory) return failed(std::string(createFolderError) + errorText(directory.error()));
    // The folder that was opened, whatever happened on the way, is checked again.
    const auto opened = FilePathPolicy::pathOfDescriptor(directory->get());
    if (!opened || !policy.isAllowedWriteDirectory(*opened)) return failed(std::string(resolvedDestinationError));
    auto saved = writeUpload(directory->get(), *opened, name, data);
    if (saved.savedPath && openAfterSave && options_.workspace && options_.mainQueue) {
        options_.mainQueue->async([workspace = options_.workspace, path = *saved.savedPath] {
            (void)workspace->activateFileViewerSelecting({path});
        });
    }
    return saved;
}

FileSaveResult MacFileService::writeUpload(int directoryFd, const std::string& directory, const std::string& name,
                                           const Bytes& data) {
    auto failed = [](int error) { return FileSaveResult{.error = std::string(writeFailedError) + errorText(error)}; };
    // The bytes first go to a file without a name (or a private temporary
    // name), so a half-written upload never shows under the real name.
    FileDescriptor file(::openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    std::string temporaryName;
    if (!file) {
        for (int attempt = 0; attempt < 16 && !file; ++attempt) {
            temporaryName = ".orvane-upload-" + randomUUIDString().substr(0, 8);
            file = FileDescriptor(::openat(directoryFd, temporaryName.c_str(),
                                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!file && errno != EEXIST) return failed(errno);
        }
        if (!file) return failed(EEXIST);
    }
    auto discard = [&] {
        if (!temporaryName.empty()) (void)::unlinkat(directoryFd, temporaryName.c_str(), 0);
    };
    if (!writeAll(file.get(), data)) {
        const int error = errno;
        discard();
        return failed(error);
    }
    const std::string_view extension = extensionOf(name);
    const std::string stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    const std::string suffix = extension.empty() ? "" : "." + std::string(extension);
    const std::string procPath = "/proc/self/fd/" + std::to_string(file.get());
    for (int n = 0; n <= maxNumberedNames + 1; ++n) {
        std::string candidate = n == 0 ? name : fmt::format("{} ({}){}", stem, n, suffix);
        if (n == maxNumberedNames + 1) candidate = stem + "_" + randomUUIDString().substr(0, 8) + suffix;
        if (options_.beforeLink) options_.beforeLink(directoryFd, candidate);
        int result;
        if (temporaryName.empty()) {
            result = ::linkat(AT_FDCWD, procPath.c_str(), directoryFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            result = ::renameat2(directoryFd, temporaryName.c_str(), directoryFd, candidate.c_str(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                result = ::linkat(directoryFd, temporaryName.c_str(), directoryFd, candidate.c_str(), 0);
                if (result == 0) discard();
            }
        }
        if (result == 0) {
            (void)::fsync(directoryFd);
            return {.savedPath = joinPath(directory, candidate)};
        }
        if (errno != EEXIST) {
            const int error = errno;
            discard();
            return failed(error);
        }
    }
    discard();
    return failed(EEXIST);
}

}  // namespace orvane
