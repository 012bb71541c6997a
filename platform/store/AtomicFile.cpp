#include "platform/store/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, StoreError>;

// Owns a descriptor so that every early return closes it.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close (NFS reports write errors here) is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

fs::path folderOf(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

Result writeAll(int fd, ByteView bytes, const fs::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(StoreError::fromErrno("write", path, errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result syncFolder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(StoreError::fromErrno("open", folder, errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(StoreError::fromErrno("fsync", folder, errno));
    return {};
}

Result makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), AtomicFile::privateFolderMode) == 0) return {};
    const int error = errno;
    if (error != EEXIST) return std::unexpected(StoreError::fromErrno("mkdir", folder, error));
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(StoreError::fromErrno("stat", folder, errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(StoreError::fromErrno("mkdir", folder, ENOTDIR));
    return {};
}

// Writes the bytes to a fresh temporary file next to `file` and returns its path.
std::expected<fs::path, StoreError> writeTemporary(const fs::path& file, ByteView bytes, mode_t mode) {
    // Hidden and unique, so a reader listing the folder never mistakes it for data.
    std::string name = (folderOf(file) / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(StoreError::fromErrno("mkstemp", folderOf(file), errno));
    const fs::path temporary(name);
    auto fail = [&](StoreError error) -> std::expected<fs::path, StoreError> {
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(StoreError::fromErrno("chmod", temporary, errno));
    if (auto written = writeAll(fd.get(), bytes, temporary); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(StoreError::fromErrno("fsync", temporary, errno));
    if (fd.close() != 0) return fail(StoreError::fromErrno("close", temporary, errno));
    return temporary;
}

}  // namespace

Result AtomicFile::createFolders(const fs::path& folder) {
    fs::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || part == "." || part == ".." || prefix == prefix.root_path()) continue;
        if (auto made = makeFolder(prefix); !made) return made;
    }
    return {};
}

Result AtomicFile::write(const fs::path& file, ByteView bytes, mode_t mode) {
    if (!file.has_filename())
        return std::unexpected(StoreError::make(StoreErrorKind::refused, "not a file path: " + file.string()));
    const fs::path folder = folderOf(file);
    if (auto made = createFolders(folder); !made) return made;
    auto temporary = writeTemporary(file, bytes, mode);
    if (!temporary) return std::unexpected(temporary.error());
    if (::rename(temporary->c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary->c_str());
        return std::unexpected(StoreError::fromErrno("rename", file, error));
    }
    return syncFolder(folder);
}

std::expected<Bytes, StoreError> AtomicFile::read(const fs::path& file, size_t maxBytes) {
    // Non-blocking: opening a FIFO must not wait for a writer.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(StoreError::fromErrno("open", file, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(StoreError::fromErrno("fstat", file, errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(StoreError::fromErrno("read", file, EISDIR));
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(StoreError::make(StoreErrorKind::refused, file.string() + " is not a regular file"));
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        return std::unexpected(StoreError::make(
            StoreErrorKind::refused, file.string() + " is larger than " + std::to_string(maxBytes) + " bytes"));
    }
    Bytes contents;
    uint8_t chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(StoreError::fromErrno("read", file, errno));
        }
        if (n == 0) return contents;
        if (static_cast<size_t>(n) > maxBytes - contents.size()) {
            return std::unexpected(StoreError::make(
                StoreErrorKind::refused, file.string() + " is larger than " + std::to_string(maxBytes) + " bytes"));
        }
        contents.insert(contents.end(), chunk, chunk + n);
    }
}

Result AtomicFile::remove(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(StoreError::fromErrno("unlink", file, errno));
    }
    return syncFolder(folderOf(file));
}

Result AtomicFile::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(StoreError::fromErrno("rename", from, errno));
    return syncFolder(folderOf(to));
}

}  // namespace orvane
