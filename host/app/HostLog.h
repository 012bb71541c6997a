#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/Log.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// One line of the host log as the dashboard shows it.
struct HostLogLine {
    uint64_t id = 0;   // 1 upwards within the process run
    std::string text;  // "[HH:mm:ss] message", no trailing line feed
    friend bool operator==(const HostLogLine&, const HostLogLine&) = default;
};

// The level a component's report line deserves, from its tag and text (the
// reports carry no level of their own): statistics are debug ("[STATS]" at
// `statisticsLevel`), refusals warnings, failures errors, and everything
// else, the state changes, info.
LogLevel hostLogLevel(std::string_view tag, std::string_view text, LogLevel statisticsLevel);

// Where every line of the host ends up. The components' reports come in
// through append(), get their level (hostLogLevel) and their own tag ("Host"
// when the text names none), and go through the one logger to every sink
// the program installed: "host.log", stderr and the journal. The log in turn
// listens to the one logger: each line at info or above, whoever wrote it
// (a refused peer, the USB door, a report), enters a window of the newest
// 2000 lines with the local time in front, which the dashboard shows. So the
// dashboard shows what the host log shows, and debug lines stay out of both.
//
// The window lives on `queue` (the host model's main queue): a line written
// there enters at once, a line written on another thread in a task posted
// there. Everything but append() is called on that queue.
class HostLog {
  public:
    static constexpr size_t capacity = 2000;

    struct Options {
        // The local wall time of a new line.
        std::function<std::chrono::system_clock::time_point()> now;
        // Where the window lives; none: lines enter at once, on the writer's
        // thread (a log used from one thread only).
        std::shared_ptr<SerialQueue> queue{};
        // "[STATS]" lines: debug keeps them out of the log (a line every few
        // seconds while streaming); info puts them in.
        LogLevel statisticsLevel = LogLevel::debug;
    };

    static constexpr std::string_view loggerTag = "Host";

    explicit HostLog(Options options);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    // Any thread.
    void append(std::string_view message);
    void clear();

    const std::deque<HostLogLine>& recentLogs() const;
    // Every line of the window, oldest first, joined by line feeds.
    std::string logText() const;
    uint64_t lastSequence() const;

    // Fires on the window's queue after a line entered the window.
    void setOnAppended(std::function<void()> handler);

  private:
    class Window;
    const Options options_;
    const std::shared_ptr<Window> window_;
};

// "HH:mm:ss" in the machine's time zone.
std::string hostLogTime(std::chrono::system_clock::time_point time);

}  // namespace orvane
