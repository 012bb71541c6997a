#include "core/common/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/common/TextUtilities.h"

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

std::optional<LeadingTag> splitLeadingTag(std::string_view message) {
    constexpr size_t maxTagLength = 24;
    if (message.empty() || message.front() != '[') return std::nullopt;
    const size_t close = message.find(']');
    if (close == std::string_view::npos || close < 2 || close > maxTagLength + 1) return std::nullopt;
    if (close + 1 >= message.size() || message[close + 1] != ' ') return std::nullopt;
    const std::string_view tag = message.substr(1, close - 1);
    // Letters of any script (UTF-8's bytes of 0x80 and up), digits, "-" and
    // "_": "[独立席位]" is a tag, a bracketed time "[12:00:01]" is not.
    const bool word = std::all_of(tag.begin(), tag.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
    if (!word) return std::nullopt;
    return LeadingTag{.tag = tag, .rest = message.substr(close + 2)};
}

void Log::write(LogLevel level, std::string_view tag, std::string_view message) {
    if (!isEnabled(level)) return;
    if (const auto own = splitLeadingTag(message)) {
        tag = own->tag;
        message = own->rest;
    }
    std::shared_ptr<const SinkList> sinks;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        sinks = r.sinks;
    }
    const LogRecord record{level, tag, message, std::chrono::system_clock::now()};
    for (const auto& sink : *sinks) sink->write(record);
}

std::string formatLogLine(const LogRecord& record) {
    using namespace std::chrono;
    const auto sinceEpoch = record.wallTime.time_since_epoch();
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t clockSeconds = wholeSeconds.count();
    std::tm utc{};
    ::gmtime_r(&clockSeconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} [{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds, toString(record.level),
                       escapeControlCharacters(record.tag), escapeControlCharacters(record.message));
}

void StderrLogSink::write(const LogRecord& record) {
    const std::string line = formatLogLine(record) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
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
