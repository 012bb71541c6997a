#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvane {

namespace {

// This process's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (!changes.contains(std::string(name))) merged.emplace_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) merged.push_back(name + "=" + value);
    }
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(const Options& options) {
    if (options.arguments.empty()) return std::unexpected(std::string("no program given"));
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // A group of its own: a cancel reaches every process the program starts,
    // and the host's terminal signals reach none of them.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigaddset(&defaults, SIGTERM);
    ::sigaddset(&defaults, SIGINT);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto arguments = options.arguments;
    auto environment = mergedEnvironment(options.environment);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) return std::unexpected(fmt::format("{}: {}", options.arguments[0], std::strerror(failed)));
    return std::make_unique<ChildProcess>(Passkey{}, pid, std::move(readEnd));
}

ChildProcess::ChildProcess(Passkey, pid_t pid, FileDescriptor output) : pid_(pid), output_(std::move(output)) {}

ChildProcess::~ChildProcess() {
    // Never leave a process behind, nor a zombie.
    signalGroup(SIGKILL);
    std::lock_guard guard(lock_);
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

std::optional<std::string> ChildProcess::readLine() {
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos || pending_.size() >= maxLineBytes) {
            const size_t take = end != std::string::npos ? end : maxLineBytes;
            std::string line = pending_.substr(0, take);
            pending_.erase(0, end != std::string::npos ? take + 1 : take);
            return line;
        }
        if (outputEnded_) {
            if (pending_.empty()) return std::nullopt;
            return std::exchange(pending_, {});
        }
        char buffer[4096];
        const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            outputEnded_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

int ChildProcess::wait() {
    // Wait without reaping first: until the reap, under the lock, the
    // group's id cannot be handed to another process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    std::lock_guard guard(lock_);
    if (reaped_) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void ChildProcess::signalGroup(int signal) {
    std::lock_guard guard(lock_);
    if (!reaped_) ::kill(-pid_, signal);
}

}  // namespace orvane
