#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "core/common/Log.h"

namespace orvane {

// The log on disk: appends formatLogLine() lines to one file (0600, made in a
// 0700 folder, never through a symbolic link) and rolls it over at a size
// cap: "host.log" becomes "host.log.1", the older files move up by one and
// the oldest beyond `keptFiles` goes. However much is logged (a flood of
// refused peers included), the files together stay under
// (keptFiles + 1) × maxBytes. A file that cannot be opened drops the line and
// is tried again at the next one; writing never fails visibly.
//
// write() may be called from any thread.
class LogFileSink final : public LogSink {
  public:
    struct Options {
        std::filesystem::path file;
        // 4 MiB holds some 40,000 lines of a busy day; with three old files
        // the log never takes more than 16 MiB.
        uint64_t maxBytes = 4 * 1024 * 1024;
        int keptFiles = 3;
        // A longer line is cut here (its end replaced by "…"), so that one
        // line never outgrows a file.
        size_t maxLineBytes = 16 * 1024;
    };

    explicit LogFileSink(Options options);
    ~LogFileSink() override;
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    void write(const LogRecord& record) override;

    // The file of the given age: 0 is the current one, 1 the newest old one.
    std::filesystem::path fileOfAge(int age) const;

  private:
    bool openLocked();
    void rollOverLocked();
    void closeLocked();

    const Options options_;
    std::mutex mutex_;
    int fd_ = -1;        // guarded by mutex_
    uint64_t size_ = 0;  // guarded by mutex_
};

}  // namespace orvane
