#include "host/rail/SharedRailStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

#include "platform/store/AtomicFile.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog sharedStateLog{"com.vardel.orvane.mac", "WindowRail"};

// The bytes of a regular file of ours, at most maxBytes, opened without
// following a link or waiting on a pipe; the refusal's reason otherwise
// (empty for a missing file, which is simply no state yet).
std::expected<std::string, std::string> readOwnSmallFile(const std::filesystem::path& file, size_t maxBytes) {
    struct stat folder {};
    if (::lstat(file.parent_path().c_str(), &folder) != 0) return std::unexpected(std::string());
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0) {
        return std::unexpected("the folder is not ours alone");
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::unexpected(std::string());
        return std::unexpected(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat info {};
    std::string text;
    std::string refusal;
    if (::fstat(fd, &info) != 0) {
        refusal = "cannot stat";
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        refusal = "not our file";
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        refusal = "larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        text.resize(maxBytes + 1);
        size_t filled = 0;
        for (;;) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                refusal = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            filled += static_cast<size_t>(got);
            if (filled == text.size()) {
                refusal = "larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
        }
        text.resize(filled);
    }
    ::close(fd);
    if (!refusal.empty()) return std::unexpected(refusal);
    return text;
}

}  // namespace

SharedRailStateFile::SharedRailStateFile(std::filesystem::path folder,
                                         std::shared_ptr<DistributedNotificationCenter> center)
    : folder_(std::move(folder)), center_(std::move(center)) {}

std::filesystem::path SharedRailStateFile::path() const {
    if (folder_.empty()) return {};
    return folder_ / Payload::stateFileName;
}

std::optional<SharedRailStateFile::Payload> SharedRailStateFile::read() const {
    const auto file = path();
    if (file.empty()) return std::nullopt;
    auto text = readOwnSmallFile(file, Payload::maxFileBytes);
    if (!text) {
        if (!text.error().empty()) sharedStateLog.log("[WindowRail] shared rail state ignored: {}", text.error());
        return std::nullopt;
    }
    auto payload = Payload::decodedText(*text);
    if (!payload) sharedStateLog.log("[WindowRail] shared rail state ignored: not a rail state");
    return payload;
}

void SharedRailStateFile::write(const Payload& payload) const {
    const auto text = payload.encodedText();
    if (!text) return;
    (void)AtomicFile::write(path(), asBytes(*text), AtomicFile::privateFileMode);
    if (center_) center_->post(std::string(Payload::notificationName));
}

}  // namespace orvane
