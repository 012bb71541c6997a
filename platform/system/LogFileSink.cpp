#include "platform/system/LogFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/store/AtomicFile.h"

namespace orvane {

LogFileSink::LogFileSink(Options options) : options_(std::move(options)) {}

LogFileSink::~LogFileSink() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

std::filesystem::path LogFileSink::fileOfAge(int age) const {
    if (age == 0) return options_.file;
    auto aged = options_.file;
    aged += "." + std::to_string(age);
    return aged;
}

void LogFileSink::write(const LogRecord& record) {
    std::string line = formatLogLine(record);
    if (line.size() > options_.maxLineBytes) {
        line.resize(options_.maxLineBytes);
        line += "…";
    }
    line += '\n';
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && size_ > 0 && size_ + line.size() > options_.maxBytes) rollOverLocked();
    if (fd_ < 0 && !openLocked()) return;
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(fd_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    size_ += written;
}

bool LogFileSink::openLocked() {
    // A failure shows up as a failed open below.
    (void)AtomicFile::createFolders(options_.file.parent_path());
    fd_ = ::open(options_.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        closeLocked();
        return false;
    }
    size_ = static_cast<uint64_t>(status.st_size);
    return true;
}

void LogFileSink::rollOverLocked() {
    closeLocked();
    std::error_code ignored;
    std::filesystem::remove(fileOfAge(options_.keptFiles), ignored);
    for (int age = options_.keptFiles - 1; age >= 0; --age) {
        std::filesystem::rename(fileOfAge(age), fileOfAge(age + 1), ignored);
    }
    if (options_.keptFiles <= 0) std::filesystem::remove(options_.file, ignored);
    // Should the current file not move (a read-only folder), starting it
    // afresh still keeps the bound.
    if (std::filesystem::exists(options_.file, ignored) && openLocked()) {
        if (::ftruncate(fd_, 0) == 0) size_ = 0;
    }
}

void LogFileSink::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

}  // namespace orvane
