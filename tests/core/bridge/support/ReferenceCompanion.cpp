#include "tests/core/bridge/support/ReferenceCompanion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/common/JsonCodingDetail.h"

extern char** environ;

namespace orvane::testing {

namespace {

constexpr int answerTimeoutMs = 10'000;

struct Spawned {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

// Runs `argv` with stdin and stdout on pipes (or /dev/null when `piped` is
// false); stderr stays the test's, so a failing script explains itself.
std::optional<Spawned> spawn(const std::vector<std::string>& argv, bool piped) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (piped && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
        ::close(in[0]);
        ::close(out[1]);
    }
    if (result != 0) {
        if (piped) {
            ::close(in[1]);
            ::close(out[0]);
        }
        return std::nullopt;
    }
    return Spawned{pid, piped ? in[1] : -1, piped ? out[0] : -1};
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool canImportCryptography(const std::string& python) {
    const auto child = spawn({python, "-c", "import cryptography.hazmat.primitives.ciphers.aead"}, false);
    return child && waitFor(child->pid) == 0;
}

}  // namespace

std::expected<std::unique_ptr<ReferenceCompanion>, std::string> ReferenceCompanion::start() {
    // A companion that dies must fail a request, not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    for (const std::string python : {"/usr/bin/python3", "python3"}) {
        if (!canImportCryptography(python)) continue;
        const auto child = spawn({python, ORVANE_KORVELL_COMPANION_SCRIPT}, true);
        if (!child) return std::unexpected(python + " could not start " + ORVANE_KORVELL_COMPANION_SCRIPT);
        return std::unique_ptr<ReferenceCompanion>(
            new ReferenceCompanion(child->pid, child->toChild, child->fromChild));
    }
    return std::unexpected(
        "no python3 can import python3-cryptography (scripts/deps.sh installs it); the reference companion cannot run");
}

ReferenceCompanion::~ReferenceCompanion() {
    ::close(toChild_);  // end of input: the script leaves its loop
    ::close(fromChild_);
    waitFor(pid_);
}

std::string ReferenceCompanion::readLine() {
    for (;;) {
        if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd ready{.fd = fromChild_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, answerTimeoutMs) <= 0) return {};
        std::array<char, 4096> chunk{};
        const ssize_t n = ::read(fromChild_, chunk.data(), chunk.size());
        if (n <= 0) return {};
        buffered_.append(chunk.data(), static_cast<size_t>(n));
    }
}

json::Json ReferenceCompanion::request(const json::Json& request) {
    const std::string line = request.dump() + "\n";
    bool written = true;
    for (size_t done = 0; written && done < line.size();) {
        const ssize_t n = ::write(toChild_, line.data() + done, line.size() - done);
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    if (written) {
        auto answer = json::parseJsonText(readLine());
        if (answer && answer->is_object()) return std::move(*answer);
    }
    ADD_FAILURE() << "the reference companion gave no answer to " << request.dump();
    return {{"ok", false}, {"error", "no answer"}};
}

}  // namespace orvane::testing
