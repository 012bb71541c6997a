#include "host/app/HostLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <ctime>
#include <utility>

#include "core/common/TextUtilities.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

HostLog::HostLog(Options options) : options_(std::move(options)) {}

void HostLog::append(std::string_view message) {
    std::string line = "[" + hostLogTime(options_.now()) + "] ";
    line.append(message);
    writeToFile(line + "\n");
    if (options_.echo) options_.echo(escapeControlCharacters(line));
    recent_.push_back({.id = ++sequence_, .text = std::move(line)});
    while (recent_.size() > capacity) recent_.pop_front();
}

std::string HostLog::logText() const {
    std::string text;
    for (size_t at = 0; at < recent_.size(); ++at) {
        if (at > 0) text += '\n';
        text += recent_[at].text;
    }
    return text;
}

void HostLog::writeToFile(std::string_view bytes) {
    if (!folderMade_) {
        // Once per run, like the folder of the file's first line; a failure
        // shows up as a failed open below.
        (void)AtomicFile::createFolders(options_.file.parent_path());
        folderMade_ = true;
    }
    const int fd = ::open(options_.file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        (void)AtomicFile::write(options_.file, {data, bytes.size()});
        return;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    ::close(fd);
}

std::string hostLogTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace orvane
