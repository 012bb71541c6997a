#include "host/app/HostLog.h"

#include <fmt/format.h>
#include <ctime>
#include <utility>

#include "core/common/Log.h"

namespace orvane {

HostLog::HostLog(Options options) : options_(std::move(options)) {}

void HostLog::append(std::string_view message) {
    Log::write(LogLevel::notice, loggerTag, message);
    std::string line = "[" + hostLogTime(options_.now()) + "] ";
    line.append(message);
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

std::string hostLogTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace orvane
