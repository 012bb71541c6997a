#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

// The one logger of the process. A component owns a Logger with its tag and
// writes levelled, {fmt}-formatted lines through it; every sink registered
// with Log sees each line at or above the minimum level:
//
//   const Logger logger{"USB"};
//   logger.info("device {} attached", deviceID);
//
// Sinks (stderr, the host log file, a capturing sink in tests) are added by
// whoever owns the process: the host's entry point, or a test. With no sink
// registered a line goes nowhere. A component whose contract gives it an
// `onLog` callback keeps that callback; this logger is for everything else.
namespace orvane {

enum class LogLevel : uint8_t { debug, info, notice, warning, error };

std::string_view toString(LogLevel level);

// One line as sinks see it. The views are valid only during LogSink::write.
// The wall time is taken once, when the line is written, so that every sink
// dates it alike.
struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string_view tag;
    std::string_view message;
    std::chrono::system_clock::time_point wallTime{};
};

// "2026-03-01T09:05:07.042Z warning [USB] message": the UTC date and time in
// ISO 8601 with milliseconds, the level, the tag, and the message with its
// control characters escaped, so that no text a peer supplied (a device name
// with a line feed or an escape) can end the line or forge another.
std::string formatLogLine(const LogRecord& record);

// Receives every record at or above the minimum level. write() may be called
// from any thread, also concurrently; a sink guards its own state. It must not
// log itself.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class Log {
  public:
    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const LogSink* sink);
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();
    static bool isEnabled(LogLevel level) { return level >= minimumLevel(); }
    // A message that opens with a tag of its own ("[Punch] …", as the texts
    // that components hand their owners do) is filed under that tag instead
    // of `tag`, so that every line carries exactly one.
    static void write(LogLevel level, std::string_view tag, std::string_view message);
};

// The tag a message opens with and the message after it: "[Punch] text" is
// {"Punch", "text"}. A tag is 1 to 24 bytes of letters (of any script),
// digits, "-" or "_" between brackets and followed by one space; anything else
// (a bracketed time, a name with spaces) is no tag, and the result is none.
struct LeadingTag {
    std::string_view tag;
    std::string_view rest;
};
std::optional<LeadingTag> splitLeadingTag(std::string_view message);

// A component's handle on the log: its tag and one method per level.
class Logger {
  public:
    explicit constexpr Logger(std::string_view tag) : tag_(tag) {}

    std::string_view tag() const { return tag_; }

    template <class... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!Log::isEnabled(level)) return;
        Log::write(level, tag_, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::warning, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }

  private:
    std::string_view tag_;
};

// Writes formatLogLine() lines to stderr.
class StderrLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;

  private:
    std::mutex mutex_;
};

// Keeps every record it sees, for tests.
class CapturingLogSink final : public LogSink {
  public:
    struct Entry {
        LogLevel level = LogLevel::info;
        std::string tag;
        std::string message;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void write(const LogRecord& record) override;

    std::vector<Entry> entries() const;
    // The messages in order, optionally of one tag only.
    std::vector<std::string> messages(std::string_view tag = {}) const;
    // True when some message contains `text`.
    bool contains(std::string_view text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Registers a CapturingLogSink (and lowers the minimum level to debug) for
// its own lifetime; restores the previous minimum level afterwards.
class ScopedLogCapture {
  public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& sink() { return *sink_; }
    const CapturingLogSink* operator->() const { return sink_.get(); }

  private:
    std::shared_ptr<CapturingLogSink> sink_;
    LogLevel previousLevel_;
};

}  // namespace orvane
