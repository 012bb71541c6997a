#include "platform/system/SystemLog.h"

#include <algorithm>
#include <mutex>

#include "core/common/Log.h"

namespace orvane {

namespace {

std::mutex& captureLock() {
    static std::mutex lock;
    return lock;
}

// The live captures, oldest first; guarded by captureLock().
std::vector<SystemLog::ScopedCapture*>& captures() {
    static std::vector<SystemLog::ScopedCapture*> list;
    return list;
}

LogLevel loggerLevel(SystemLogLevel level) {
    switch (level) {
        case SystemLogLevel::debug: return LogLevel::debug;
        case SystemLogLevel::info: return LogLevel::info;
        case SystemLogLevel::defaultLevel: return LogLevel::notice;
        case SystemLogLevel::error: return LogLevel::error;
        case SystemLogLevel::fault: return LogLevel::error;
    }
    return LogLevel::notice;
}

}  // namespace

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLog::write(SystemLogLevel level, std::string_view message) const {
    {
        std::lock_guard guard(captureLock());
        if (!captures().empty()) {
            captures().back()->append({subsystem_, category_, level, std::string(message)});
            return;
        }
    }
    Log::write(loggerLevel(level), category_, message);
}

SystemLog::ScopedCapture::ScopedCapture() {
    std::lock_guard guard(captureLock());
    captures().push_back(this);
}

SystemLog::ScopedCapture::~ScopedCapture() {
    std::lock_guard guard(captureLock());
    std::erase(captures(), this);
}

void SystemLog::ScopedCapture::append(Entry entry) { entries_.push_back(std::move(entry)); }

std::vector<SystemLog::Entry> SystemLog::ScopedCapture::entries() const {
    std::lock_guard guard(captureLock());
    return entries_;
}

std::vector<std::string> SystemLog::ScopedCapture::messages() const {
    std::lock_guard guard(captureLock());
    std::vector<std::string> messages;
    for (const auto& entry : entries_) messages.push_back(entry.message);
    return messages;
}

}  // namespace orvane
