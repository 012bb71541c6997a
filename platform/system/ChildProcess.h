#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/FileDescriptor.h"

namespace orvane {

// A program run to its end by one blocking owner: started as an argument
// vector (no shell; looked up on PATH when it names no folder) in a process
// group of its own, standard input from /dev/null, standard output and error
// merged into one pipe that the owner reads line by line.
//
// readLine() and wait() block and belong to one thread, which must be a
// blocking queue's (Runtime::makeBlockingQueue) or a thread of its own.
// signalGroup() may come from any thread: it reaches every process of the
// group while the leader is not reaped, and nothing afterwards, so a reused
// process id is never signalled.
class ChildProcess {
    struct Passkey {};

  public:
    struct Options {
        std::vector<std::string> arguments;  // [0] is the program
        // Set on top of this process's environment; an empty value unsets.
        std::map<std::string, std::string> environment{};
    };

    // A line longer than this is handed out in pieces of this size, so a
    // program that never writes a line feed costs bounded memory.
    static constexpr size_t maxLineBytes = 64 * 1024;

    // The started program, or why it could not start.
    static std::expected<std::unique_ptr<ChildProcess>, std::string> start(const Options& options);
    ChildProcess(Passkey, pid_t pid, FileDescriptor output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of output without its line feed; none once every
    // process of the group closed its end.
    std::optional<std::string> readLine();
    // Waits for the leader to end: its exit status, or 128 plus the signal
    // that ended it.
    int wait();
    void signalGroup(int signal);

  private:
    const pid_t pid_;
    FileDescriptor output_;
    std::string pending_;
    bool outputEnded_ = false;
    std::mutex lock_;
    bool reaped_ = false;  // guarded by lock_
    int status_ = 0;
};

}  // namespace orvane
