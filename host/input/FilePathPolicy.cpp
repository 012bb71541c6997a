#include "host/input/FilePathPolicy.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/common/TextUtilities.h"
#include "core/endpoints/BeaconTokenFile.h"
#include "platform/store/UserFolders.h"

namespace orvane {

namespace {

// System locations, refused outside the home folder. The Mac's own list,
// then what Linux keeps out of reach besides: process and kernel views,
// runtime sockets and the boot files.
constexpr std::array<std::string_view, 15> systemPrefixes = {
    "/system", "/library",     "/etc",          "/private/etc", "/usr", "/bin", "/sbin", "/dev",
    "/var",    "/private/var", "/applications", "/proc",        "/sys", "/run", "/boot"};

// Credential and settings locations inside the home folder. "/.local" is
// where the data the Mac keeps in "~/Library" lives here.
constexpr std::array<std::string_view, 14> homeSuffixes = {
    "/library", "/.ssh",      "/.gnupg",  "/.aws",          "/.kube",    "/.config", "/.zshrc",
    "/.zshenv", "/.zprofile", "/.bashrc", "/.bash_profile", "/.profile", "/.netrc",  "/.local"};

std::vector<std::string_view> splitComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string joinComponents(const std::vector<std::string_view>& parts, size_t count) {
    if (count == 0) return "/";
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
        joined += '/';
        joined += parts[i];
    }
    return joined;
}

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

std::string appended(std::string base, std::string_view rest) {
    if (rest.empty()) return base;
    if (base != "/") base += '/';
    base += rest;
    return base;
}

std::string lowered(std::string_view text) { return asciiLowercased(text); }

// Opens one path one component at a time, never following a link; for
// kernels without openat2.
std::expected<FileDescriptor, int> openWalking(const std::string& path, int flags) {
    const auto parts = splitComponents(path);
    if (parts.empty()) {
        const int fd = ::open("/", flags);
        if (fd < 0) return std::unexpected(errno);
        return FileDescriptor(fd);
    }
    FileDescriptor dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        FileDescriptor next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        dir = std::move(next);
    }
    const std::string last(parts.back());
    const int fd = ::openat(dir.get(), last.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno);
    return FileDescriptor(fd);
}

}  // namespace

bool pathIsUnder(std::string_view path, std::string_view prefix) {
    if (prefix == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(prefix)) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

FilePathPolicy::FilePathPolicy(Places places) {
    home_ = resolved(places.home.lexically_normal().string());
    if (home_.size() > 1 && home_.back() == '/') home_.pop_back();
    homeLowered_ = lowered(home_);
    for (const auto& path : places.extraBlocked) {
        if (path.is_absolute()) blockedAnywhere_.push_back(lowered(resolved(path.lexically_normal().string())));
    }
    transferFolder_ = resolved(places.transferFolder.lexically_normal().string());
    uploadFolders_.push_back(transferFolder_);
    for (const auto& path : places.uploadFolders) {
        if (path.is_absolute()) uploadFolders_.push_back(resolved(path.lexically_normal().string()));
    }
    for (const auto& path : places.volumes) {
        if (!path.is_absolute()) continue;
        volumes_.push_back(resolved(path.lexically_normal().string()));
        volumesLowered_.push_back(lowered(volumes_.back()));
    }
}

std::optional<FilePathPolicy::Places> FilePathPolicy::placesFromEnvironment(const AppFolders::EnvironmentLookup& lookup,
                                                                            const std::filesystem::path& mountTable) {
    auto folders = UserFolders::fromEnvironment(lookup);
    if (!folders) return std::nullopt;
    Places places{.home = folders->home()};
    for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        if (auto value = lookup(variable); value && !value->empty() && value->front() == '/')
            places.extraBlocked.emplace_back(*value);
    }
    if (auto app = AppFolders::fromEnvironment(lookup)) {
        places.extraBlocked.push_back(app->dataFolder());
        places.extraBlocked.push_back(app->logFolder());
        places.extraBlocked.push_back(app->configFolder());
    }
    places.extraBlocked.push_back(folders->home() / BeaconTokenFile::fileName);
    using Kind = UserFolders::Kind;
    for (Kind kind : {Kind::desktop, Kind::downloads, Kind::documents, Kind::pictures, Kind::videos, Kind::music,
                      Kind::publicShare})
        places.uploadFolders.push_back(folders->folder(kind));
    places.transferFolder = folders->folder(Kind::downloads) / transferFolderName;
    // A volume on the root's or the home's own file system is not removable.
    struct stat root {
    }, home{};
    const bool haveRoot = ::stat("/", &root) == 0;
    const bool haveHome = ::stat(folders->home().c_str(), &home) == 0;
    for (const auto& volume : UserFolders::mountedVolumes(mountTable)) {
        struct stat info {};
        if (::stat(volume.mountPoint.c_str(), &info) != 0) continue;
        if ((haveRoot && info.st_dev == root.st_dev) || (haveHome && info.st_dev == home.st_dev)) continue;
        places.volumes.push_back(volume.mountPoint);
    }
    return places;
}

std::optional<std::string> FilePathPolicy::standardized(std::string_view clientPath) const {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(clientPath);
    std::string path;
    if (trimmed == "~") {
        path = home_;
    } else if (trimmed.starts_with("~/")) {
        path = home_ + std::string(trimmed.substr(1));
    } else {
        path = std::string(trimmed);
    }
    if (path.empty() || path.front() != '/' || path.size() > maxPathBytes) return std::nullopt;
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string_view> kept;
    for (std::string_view part : splitComponents(path)) {
        if (part.size() > maxComponentBytes) return std::nullopt;
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return joinComponents(kept, kept.size());
}

FilePathPolicy::Places FilePathPolicy::refusingEverything() {
    // No home and no transfer folder to show or make; "/" blocks the rest.
    return {.home = "/nonexistent", .extraBlocked = {"/"}};
}

std::string FilePathPolicy::resolved(const std::string& standardizedPath) {
    if (auto whole = realPath(standardizedPath)) return *whole;
    const auto parts = splitComponents(standardizedPath);
    for (size_t count = parts.size(); count-- > 0;) {
        auto prefix = realPath(joinComponents(parts, count));
        if (!prefix) continue;
        std::string rest;
        for (size_t i = count; i < parts.size(); ++i) {
            if (!rest.empty()) rest += '/';
            rest += parts[i];
        }
        return appended(*prefix, rest);
    }
    return standardizedPath;
}

std::optional<std::string> FilePathPolicy::resolve(std::string_view clientPath) const {
    auto path = standardized(clientPath);
    if (!path) return std::nullopt;
    return resolved(*path);
}

bool FilePathPolicy::underVolume(std::string_view loweredPath) const {
    for (const auto& volume : volumesLowered_) {
        if (pathIsUnder(loweredPath, volume)) return true;
    }
    return false;
}

bool FilePathPolicy::isBlocked(std::string_view resolvedPath) const {
    const std::string path = lowered(resolvedPath);
    // A home under /var, or a volume under /run/media, stays usable.
    const bool inHome = homeLowered_ != "/" && pathIsUnder(path, homeLowered_);
    if (!inHome && !underVolume(path)) {
        for (std::string_view prefix : systemPrefixes) {
            if (pathIsUnder(path, prefix)) return true;
        }
    }
    if (homeLowered_ != "/") {
        for (std::string_view suffix : homeSuffixes) {
            if (pathIsUnder(path, homeLowered_ + std::string(suffix))) return true;
        }
    }
    for (const auto& blocked : blockedAnywhere_) {
        if (pathIsUnder(path, blocked)) return true;
    }
    return false;
}

bool FilePathPolicy::isAllowedWriteDirectory(std::string_view resolvedPath) const {
    if (isBlocked(resolvedPath)) return false;
    for (const auto& folder : uploadFolders_) {
        if (pathIsUnder(resolvedPath, folder)) return true;
    }
    for (const auto& volume : volumes_) {
        if (pathIsUnder(resolvedPath, volume)) return true;
    }
    return false;
}

std::expected<FileDescriptor, int> FilePathPolicy::openResolved(const std::string& resolvedPath, int flags) {
    flags |= O_NONBLOCK | O_CLOEXEC;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, resolvedPath.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
    return openWalking(resolvedPath, flags);
}

std::optional<std::string> FilePathPolicy::pathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

std::expected<Bytes, int> FilePathPolicy::readAll(int fd, uint64_t maxBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return std::unexpected(E2BIG);
    Bytes bytes(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;  // truncated since fstat: what is there
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace orvane
