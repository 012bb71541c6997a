#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// One line of the host log as the dashboard shows it.
struct HostLogLine {
    uint64_t id = 0;   // 1 upwards within the process run
    std::string text;  // "[HH:mm:ss] message", no trailing line feed
    friend bool operator==(const HostLogLine&, const HostLogLine&) = default;
};

// Where every report of the host ends up: each line enters a window of the
// newest 2000 lines with the local time in front, and goes through the one
// logger (tag "Host", level notice) to every sink the program installed:
// "host.log", stderr and the journal, each dated and escaped there.
//
// Not thread-safe: the host model calls it on its main queue only.
class HostLog {
  public:
    static constexpr size_t capacity = 2000;

    struct Options {
        // The local wall time of a new line.
        std::function<std::chrono::system_clock::time_point()> now;
    };

    static constexpr std::string_view loggerTag = "Host";

    explicit HostLog(Options options);

    void append(std::string_view message);
    void clear() { recent_.clear(); }

    const std::deque<HostLogLine>& recentLogs() const { return recent_; }
    // Every line of the window, oldest first, joined by line feeds.
    std::string logText() const;
    uint64_t lastSequence() const { return sequence_; }

  private:
    const Options options_;
    std::deque<HostLogLine> recent_;
    uint64_t sequence_ = 0;
};

// "HH:mm:ss" in the machine's time zone.
std::string hostLogTime(std::chrono::system_clock::time_point time);

}  // namespace orvane
