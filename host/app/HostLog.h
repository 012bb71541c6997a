#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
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

// Where every report of the host ends up: each line gets the local time in
// front, is appended to "host.log" and enters a window of the newest 2000
// lines. Writing never fails visibly: a line the file refuses still enters
// the window. The folder is made private (0700) and a new file 0600; an
// existing file that cannot be opened for appending is left as it is and the
// line is not written to it. Each line is also handed to `echo` (the
// program's stderr), control characters escaped so that a peer-supplied
// device name cannot move the terminal's cursor.
//
// Not thread-safe: the host model calls it on its main queue only.
class HostLog {
  public:
    static constexpr size_t capacity = 2000;

    struct Options {
        std::filesystem::path file;
        // The local wall time of a new line.
        std::function<std::chrono::system_clock::time_point()> now;
        std::function<void(std::string_view line)> echo{};
    };

    explicit HostLog(Options options);

    void append(std::string_view message);
    void clear() { recent_.clear(); }

    const std::deque<HostLogLine>& recentLogs() const { return recent_; }
    // Every line of the window, oldest first, joined by line feeds.
    std::string logText() const;
    uint64_t lastSequence() const { return sequence_; }
    const std::filesystem::path& file() const { return options_.file; }

  private:
    void writeToFile(std::string_view bytes);

    const Options options_;
    std::deque<HostLogLine> recent_;
    uint64_t sequence_ = 0;
    bool folderMade_ = false;
};

// "HH:mm:ss" in the machine's time zone.
std::string hostLogTime(std::chrono::system_clock::time_point time);

}  // namespace orvane
