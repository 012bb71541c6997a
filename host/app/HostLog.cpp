#include "host/app/HostLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <span>
#include <utility>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

// Tags of lines that report figures, not events: one every few seconds or
// one per keyframe while a stream runs.
constexpr std::string_view statisticsTag = "STATS";
constexpr std::array<std::string_view, 3> figureTags = {"WAN", "IDR", "VoiceTelemetry"};

// Matched case-insensitively (ASCII) anywhere in the text: the components'
// texts are Chinese or English, and an error description they carry
// ("… failed: connection refused") counts with them.
constexpr std::array<std::string_view, 6> refusalWords = {"拒绝",   "refus",   "reject",
                                                          "denied", "dropped", "not relayed"};
constexpr std::array<std::string_view, 9> failureWords = {"失败",  "错误",   "无法",      "failed", "failure",
                                                          "error", "cannot", "could not", "unable"};

bool mentionsAny(const std::string& lowered, std::span<const std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace

LogLevel hostLogLevel(std::string_view tag, std::string_view text, LogLevel statisticsLevel) {
    if (tag == statisticsTag) return statisticsLevel;
    if (std::ranges::find(figureTags, tag) != figureTags.end()) return LogLevel::debug;
    const std::string lowered = asciiLowercased(text);
    // A refusal names the failed check it refuses on ("hello: Authentication
    // failed"), so it is looked for first.
    if (mentionsAny(lowered, refusalWords)) return LogLevel::warning;
    if (mentionsAny(lowered, failureWords)) return LogLevel::error;
    return LogLevel::info;
}

// The window, and the sink that fills it. Held by the sink list too, so a
// writer that took the list before the log went away still finds it.
class HostLog::Window final : public LogSink, public std::enable_shared_from_this<Window> {
  public:
    explicit Window(const Options& options) : now_(options.now), queue_(options.queue) {}

    void write(const LogRecord& record) override {
        if (record.level < LogLevel::info) return;
        std::string message;
        if (record.tag != loggerTag) message = fmt::format("[{}] ", record.tag);
        message.append(record.message);
        if (!queue_ || queue_->isCurrent()) return enter(message);
        queue_->async([weak = weak_from_this(), message = std::move(message)] {
            if (auto self = weak.lock()) self->enter(message);
        });
    }

    void enter(const std::string& message) {
        std::string line = "[" + hostLogTime(now_()) + "] ";
        line.append(message);
        recent_.push_back({.id = ++sequence_, .text = std::move(line)});
        while (recent_.size() > capacity) recent_.pop_front();
        std::function<void()> handler;
        {
            std::lock_guard guard(handlerLock_);
            handler = onAppended_;
        }
        if (handler) handler();
    }

    const std::function<std::chrono::system_clock::time_point()> now_;
    const std::shared_ptr<SerialQueue> queue_;
    std::deque<HostLogLine> recent_;  // on queue_
    uint64_t sequence_ = 0;           // on queue_
    std::mutex handlerLock_;
    std::function<void()> onAppended_;  // guarded by handlerLock_
};

HostLog::HostLog(Options options) : options_(std::move(options)), window_(std::make_shared<Window>(options_)) {
    Log::addSink(window_);
}

HostLog::~HostLog() { Log::removeSink(window_.get()); }

void HostLog::append(std::string_view message) {
    std::string_view tag = loggerTag;
    std::string_view text = message;
    if (const auto own = splitLeadingTag(message)) {
        tag = own->tag;
        text = own->rest;
    }
    Log::write(hostLogLevel(tag, text, options_.statisticsLevel), tag, text);
}

void HostLog::clear() { window_->recent_.clear(); }

const std::deque<HostLogLine>& HostLog::recentLogs() const { return window_->recent_; }

uint64_t HostLog::lastSequence() const { return window_->sequence_; }

void HostLog::setOnAppended(std::function<void()> handler) {
    std::lock_guard guard(window_->handlerLock_);
    window_->onAppended_ = std::move(handler);
}

std::string HostLog::logText() const {
    std::string text;
    const auto& recent = recentLogs();
    for (size_t at = 0; at < recent.size(); ++at) {
        if (at > 0) text += '\n';
        text += recent[at].text;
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
