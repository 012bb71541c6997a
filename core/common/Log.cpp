#include "core/common/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace orvane {

namespace {

using SinkList = std::vector<std::shared_ptr<LogSink>>;

// Writers take a snapshot of the sink list under the lock and write outside it,
// so a slow sink never holds up registration and no sink runs under our lock.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const SinkList> sinks = std::make_shared<SinkList>();
    std::atomic<LogLevel> minimumLevel{LogLevel::info};
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
    }
    return "unknown";
}

void Log::addSink(std::shared_ptr<LogSink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<SinkList>(*r.sinks);
    next->push_back(std::move(sink));
    r.sinks = std::move(next);
}

void Log::removeSink(const LogSink* sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<SinkList>(*r.sinks);
    std::erase_if(*next, [sink](const auto& each) { return each.get() == sink; });
    r.sinks = std::move(next);
}

void Log::setMinimumLevel(LogLevel level) { registry().minimumLevel.store(level, std::memory_order_relaxed); }

LogLevel Log::minimumLevel() { return registry().minimumLevel.load(std::memory_order_relaxed); }

void Log::write(LogLevel level, std::string_view tag, std::string_view message) {
    if (!isEnabled(level)) return;
    std::shared_ptr<const SinkList> sinks;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        sinks = r.sinks;
    }
    const LogRecord record{level, tag, message};
    for (const auto& sink : *sinks) sink->write(record);
}

void StderrLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    fmt::print(stderr, "{} [{}] {}\n", toString(record.level), record.tag, record.message);
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    entries_.push_back({record.level, std::string(record.tag), std::string(record.message)});
}

std::vector<CapturingLogSink::Entry> CapturingLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view tag) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
        if (tag.empty() || entry.tag == tag) out.push_back(entry.message);
    }
    return out;
}

bool CapturingLogSink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [text](const Entry& entry) { return entry.message.find(text) != std::string::npos; });
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previousLevel_(Log::minimumLevel()) {
    Log::setMinimumLevel(LogLevel::debug);
    Log::addSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() {
    Log::removeSink(sink_.get());
    Log::setMinimumLevel(previousLevel_);
}

}  // namespace orvane
