#include "platform/vm/QemuGuestMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/common/FileDescriptor.h"
#include "platform/runtime/BlockingQueue.h"

extern char** environ;

namespace orvane {

namespace {

using Json = nlohmann::json;

// QEMU's option values separate their keys with commas; a comma inside a
// value is written twice.
std::string optionValue(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == ',') escaped += ',';
    }
    return escaped;
}

// The relay's command line as libslirp splits it (g_shell_parse_argv): each
// word in single quotes, a quote inside closed, escaped and reopened. No
// shell ever runs it.
std::string quotedCommand(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += '\'';
        for (char c : word) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

// The user network's own address: libslirp refuses a forward on it, so the
// gateway the guest dials is another address of the same network.
constexpr std::string_view slirpHostAddress = "192.168.64.2";

std::chrono::nanoseconds nowNs(const Runtime& runtime) {
    return std::chrono::nanoseconds(runtime.clock().monotonicNs());
}

}  // namespace

std::vector<std::string> qemuArguments(const QemuGuestMachineOptions& options, std::optional<int> incomingFd) {
    const bool kvm = options.accelerator == GuestAccelerator::kvm;
    std::vector<std::string> arguments{
        options.program.string(),
        "-nodefaults",
        "-no-user-config",
        "-machine",
        "q35",
        "-accel",
        kvm ? "kvm" : "tcg",
        "-cpu",
        kvm ? "host" : "max",
        "-smp",
        std::to_string(options.cpuCount),
        "-m",
        std::to_string(options.memoryMB),
        "-qmp",
        "unix:" + optionValue((options.folder / "qmp.sock").string()) + ",server=on,wait=off"};
    if (options.vncSocket) {
        arguments.insert(arguments.end(),
                         {"-device", "VGA", "-vnc", "unix:" + optionValue(options.vncSocket->string())});
    } else {
        arguments.insert(arguments.end(), {"-display", "none"});
    }
    if (options.consoleLog) {
        arguments.insert(arguments.end(), {"-serial", "file:" + optionValue(options.consoleLog->string())});
    }
    std::string netdev = fmt::format("user,id=net0,restrict=on,net={},host={}", options.network, slirpHostAddress);
    if (!options.relayCommand.empty()) {
        netdev += fmt::format(",guestfwd=tcp:{}:{}-cmd:{}", options.gatewayAddress, options.gatewayPort,
                              optionValue(quotedCommand(options.relayCommand)));
    }
    arguments.insert(arguments.end(), {"-netdev", netdev, "-device"});
    arguments.push_back("virtio-net-pci,netdev=net0" +
                        (options.macAddress.empty() ? std::string() : ",mac=" + optionValue(options.macAddress)));
    if (options.diskImage) {
        arguments.insert(arguments.end(), {"-drive", "file=" + optionValue(options.diskImage->string()) +
                                                         ",format=raw,if=virtio,cache=writeback"});
    }
    if (options.kernel) arguments.insert(arguments.end(), {"-kernel", options.kernel->string()});
    if (options.initrd) arguments.insert(arguments.end(), {"-initrd", options.initrd->string()});
    if (!options.kernelArguments.empty()) arguments.insert(arguments.end(), {"-append", options.kernelArguments});
    int index = 0;
    for (const auto& share : options.shares) {
        arguments.insert(arguments.end(),
                         {"-virtfs", fmt::format("local,id=share{},path={},mount_tag={},security_model=mapped-xattr{}",
                                                 index++, optionValue(share.path.string()), optionValue(share.tag),
                                                 share.readOnly ? ",readonly=on" : "")});
    }
    if (incomingFd) arguments.insert(arguments.end(), {"-incoming", fmt::format("fd:{}", *incomingFd)});
    return arguments;
}

std::shared_ptr<QemuGuestMachine> QemuGuestMachine::make(Runtime& runtime, QemuGuestMachineOptions options) {
    return std::make_shared<QemuGuestMachine>(Passkey{}, runtime, std::move(options));
}

QemuGuestMachine::QemuGuestMachine(Passkey, Runtime& runtime, QemuGuestMachineOptions options)
    : runtime_(runtime),
      options_(std::move(options)),
      io_(runtime.makeBlockingQueue("com.vardel.orvane.seat.machine")) {}

QemuGuestMachine::~QemuGuestMachine() {
    std::lock_guard guard(mutex_);
    if (monitorFd_ >= 0) ::close(monitorFd_);
    monitorFd_ = -1;
    if (pid_ > 0) {
        // Nobody waits for an orderly end any more: the child goes with us.
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void QemuGuestMachine::start(std::function<void(Outcome)> completion) {
    std::error_code error;
    std::filesystem::create_directories(options_.folder, error);
    std::filesystem::remove(monitorSocket(), error);
    FileDescriptor incoming;
    if (!options_.savedState.empty() && std::filesystem::exists(options_.savedState, error)) {
        incoming = FileDescriptor(::open(options_.savedState.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // The saved state reaches the child as descriptor 3, its log as 1 and 2.
    constexpr int incomingSlot = 3;
    const auto arguments = qemuArguments(options_, incoming ? std::optional<int>(incomingSlot) : std::nullopt);
    FileDescriptor log(::open(logFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log) {
        posix_spawn_file_actions_adddup2(&actions, log.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
    }
    if (incoming) posix_spawn_file_actions_adddup2(&actions, incoming.get(), incomingSlot);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the host's terminal signals are the host's.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        const std::string why = fmt::format("{} cannot start: {}", options_.program.string(), std::strerror(spawned));
        onMain([completion = std::move(completion), why] { completion(std::unexpected(why)); });
        return;
    }
    {
        std::lock_guard guard(mutex_);
        pid_ = pid;
        state_ = incoming ? State::restoring : State::starting;
        resumed_ = static_cast<bool>(incoming);
        startCompletion_ = std::move(completion);
        startDeadlineNs_ = nowNs(runtime_) + options_.startLimit;
    }
    io_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump();
    });
}

GuestMachineInterface::State QemuGuestMachine::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

std::optional<pid_t> QemuGuestMachine::pid() const {
    std::lock_guard guard(mutex_);
    if (pid_ <= 0) return std::nullopt;
    return pid_;
}

void QemuGuestMachine::setDelegate(Delegate delegate) {
    std::lock_guard guard(mutex_);
    delegate_ = std::move(delegate);
}

std::expected<void, std::string> QemuGuestMachine::requestStop() {
    {
        std::lock_guard guard(mutex_);
        if (!monitorReady_) return std::unexpected(std::string("the machine's monitor is not connected"));
    }
    send("system_powerdown", "", [](auto) {});
    return {};
}

void QemuGuestMachine::stop(std::function<void(std::optional<std::string>)> completion) {
    bool running = false;
    {
        std::lock_guard guard(mutex_);
        running = pid_ > 0;
        if (running) {
            stopCompletions_.push_back(std::move(completion));
            if (!quitAsked_) killDeadlineNs_ = nowNs(runtime_) + quitLimit;
            quitAsked_ = true;
        }
    }
    if (!running) {
        onMain([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    send("quit", "", [](auto) {});
}

std::expected<void, std::string> QemuGuestMachine::reconfigureDisplay(int64_t, int64_t) {
    // The emulated VGA follows the guest's own mode setting; the host cannot
    // set it from outside.
    return std::unexpected(std::string("the guest's display sets its own size"));
}

void QemuGuestMachine::saveState(std::function<void(Outcome)> completion) {
    FileDescriptor file(::open(options_.savedState.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) {
        const std::string why = fmt::format("{}: {}", options_.savedState.string(), std::strerror(errno));
        onMain([completion = std::move(completion), why] { completion(std::unexpected(why)); });
        return;
    }
    auto shared = std::make_shared<std::function<void(Outcome)>>(std::move(completion));
    auto fail = [this, shared](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(options_.savedState, ignored);
        send("cont", "", [](auto) {});
        onMain([shared, why] { (*shared)(std::unexpected(why)); });
    };
    setState(State::saving);
    send("stop", "", [](auto) {});
    // The descriptor travels beside the command; QEMU keeps its own copy.
    send(
        "getfd", R"({"fdname":"savedstate"})", [](auto) {}, file.get());
    send("migrate", R"({"uri":"fd:savedstate"})",
         [weak = weak_from_this(), shared, fail](std::expected<std::string, std::string> result) {
             auto self = weak.lock();
             if (!self) return;
             if (!result) return fail(result.error());
             self->pollMigration([self, shared, fail](Outcome outcome) {
                 if (!outcome) return fail(outcome.error());
                 self->stop([shared](std::optional<std::string>) { (*shared)({}); });
             });
         });
}

void QemuGuestMachine::pollMigration(std::function<void(Outcome)> completion) {
    send("query-migrate", "",
         [weak = weak_from_this(), completion](std::expected<std::string, std::string> result) mutable {
             auto self = weak.lock();
             if (!self) return;
             if (!result) return completion(std::unexpected(result.error()));
             const Json answer = Json::parse(*result, nullptr, false);
             const std::string status = answer.is_object() ? answer.value("status", "") : "";
             if (status == "completed") return completion({});
             if (status == "failed" || status == "cancelled") {
                 return completion(
                     std::unexpected("saving the machine failed: " +
                                     (answer.is_object() ? answer.value("error-desc", std::string(status)) : status)));
             }
             self->io_->asyncAfter(pollInterval, [weak, completion = std::move(completion)]() mutable {
                 if (auto again = weak.lock()) again->pollMigration(std::move(completion));
             });
         });
}

void QemuGuestMachine::pump() {
    if (!pid()) return;
    connectMonitor();
    readMonitor();
    checkChild();
    if (!pid()) return;
    const auto now = nowNs(runtime_);
    std::function<void(Outcome)> late;
    {
        std::lock_guard guard(mutex_);
        if (startCompletion_ && now >= startDeadlineNs_) late = std::move(startCompletion_);
        if (quitAsked_ && now >= killDeadlineNs_ && pid_ > 0) ::kill(pid_, SIGKILL);
    }
    if (late) {
        // A machine that never came up is of no use half-started.
        onMain([late = std::move(late)] { late(std::unexpected(std::string("the guest did not start in time"))); });
        stop([](std::optional<std::string>) {});
    }
    io_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump();
    });
}

void QemuGuestMachine::connectMonitor() {
    {
        std::lock_guard guard(mutex_);
        if (monitorFd_ >= 0) return;
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = monitorSocket().string();
    if (!socket || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // QEMU makes the socket a moment after it starts.
        (void)io_->sleepFor(pollInterval);
        return;
    }
    std::lock_guard guard(mutex_);
    monitorFd_ = socket.release();
}

void QemuGuestMachine::readMonitor() {
    int fd = -1;
    {
        std::lock_guard guard(mutex_);
        fd = monitorFd_;
    }
    if (fd < 0) return;
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&watched, 1, static_cast<int>(pollInterval.count())) <= 0) return;
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) {
        // The monitor closes as the child ends; the child's end says why.
        std::lock_guard guard(mutex_);
        if (monitorFd_ >= 0) ::close(monitorFd_);
        monitorFd_ = -1;
        monitorReady_ = false;
        (void)io_->sleepFor(pollInterval);
        return;
    }
    lineBuffer_.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = lineBuffer_.find('\n')) != std::string::npos;) {
        const std::string line = lineBuffer_.substr(0, end);
        lineBuffer_.erase(0, end + 1);
        handleLine(line);
    }
    if (lineBuffer_.size() > longestMonitorLine) {
        lineBuffer_.clear();
        stop([](std::optional<std::string>) {});
    }
}

void QemuGuestMachine::handleLine(const std::string& line) {
    const Json message = Json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    if (message.contains("QMP")) {
        send("qmp_capabilities", "", [weak = weak_from_this()](std::expected<std::string, std::string>) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->mutex_);
                self->monitorReady_ = true;
            }
            self->pollUntilRunning();
        });
        return;
    }
    if (message.contains("event") && message["event"].is_string()) {
        bool guest = false;
        if (message.contains("data") && message["data"].is_object()) {
            guest = message["data"].value("guest", false);
        }
        return handleEvent(message["event"].get<std::string>(), guest);
    }
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    Reply reply;
    {
        std::lock_guard guard(mutex_);
        auto found = replies_.find(message["id"].get<int64_t>());
        if (found == replies_.end()) return;
        reply = std::move(found->second);
        replies_.erase(found);
    }
    if (message.contains("return")) return reply(message["return"].dump());
    std::string why = "the machine refused the command";
    if (message.contains("error") && message["error"].is_object()) why = message["error"].value("desc", why);
    reply(std::unexpected(why));
}

void QemuGuestMachine::handleEvent(const std::string& name, bool guestInitiated) {
    if (name == "STOP") {
        std::lock_guard guard(mutex_);
        if (state_ == State::running) state_ = State::paused;
    } else if (name == "RESUME") {
        setState(State::running);
        finishStart({});
    } else if (name == "SHUTDOWN") {
        std::lock_guard guard(mutex_);
        shutdownSeen_ = true;
        guestShutdown_ = guestInitiated;
        state_ = State::stopping;
    }
}

void QemuGuestMachine::pollUntilRunning() {
    send("query-status", "", [weak = weak_from_this()](std::expected<std::string, std::string> result) {
        auto self = weak.lock();
        if (!self || !result) return;
        const Json answer = Json::parse(*result, nullptr, false);
        const std::string status = answer.is_object() ? answer.value("status", "") : "";
        if (status == "running") {
            self->setState(State::running);
            return self->finishStart({});
        }
        // The machine was saved paused and comes back paused: it goes on
        // once its state is read in.
        if (status == "paused" || status == "postmigrate") self->send("cont", "", [](auto) {});
        {
            std::lock_guard guard(self->mutex_);
            if (!self->startCompletion_) return;
        }
        // A resumed machine reads its state before it runs.
        self->io_->asyncAfter(pollInterval * 5, [weak] {
            if (auto again = weak.lock()) again->pollUntilRunning();
        });
    });
}

void QemuGuestMachine::finishStart(Outcome outcome) {
    std::function<void(Outcome)> completion;
    {
        std::lock_guard guard(mutex_);
        completion = std::move(startCompletion_);
        startCompletion_ = nullptr;
    }
    if (completion) onMain([completion = std::move(completion), outcome] { completion(outcome); });
}

void QemuGuestMachine::send(const std::string& command, const std::string& arguments, Reply reply, int passFd) {
    int fd = -1;
    int64_t id = 0;
    {
        std::lock_guard guard(mutex_);
        fd = monitorFd_;
        if (fd >= 0) {
            id = nextId_++;
            replies_.emplace(id, std::move(reply));
        }
    }
    if (fd < 0) {
        if (reply) reply(std::unexpected(std::string("the machine's monitor is not connected")));
        return;
    }
    const std::string text = fmt::format(R"({{"execute":"{}"{}{},"id":{}}})", command,
                                         arguments.empty() ? "" : R"(,"arguments":)", arguments, id) +
                             "\n";
    iovec part{.iov_base = const_cast<char*>(text.data()), .iov_len = text.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* slot = CMSG_FIRSTHDR(&header);
        slot->cmsg_level = SOL_SOCKET;
        slot->cmsg_type = SCM_RIGHTS;
        slot->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(slot), &passFd, sizeof(int));
    }
    // Commands are a few hundred bytes; the socket's buffer takes them whole.
    std::lock_guard guard(mutex_);
    if (::sendmsg(fd, &header, MSG_NOSIGNAL) < 0) {
        auto found = replies_.find(id);
        if (found != replies_.end()) {
            auto failed = std::move(found->second);
            replies_.erase(found);
            io_->async([failed = std::move(failed)] {
                if (failed) failed(std::unexpected(std::string("the machine's monitor is gone")));
            });
        }
    }
}

void QemuGuestMachine::checkChild() {
    pid_t pid = -1;
    {
        std::lock_guard guard(mutex_);
        pid = pid_;
    }
    if (pid <= 0) return;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) childEnded(status);
}

void QemuGuestMachine::childEnded(int status) {
    Delegate delegate;
    std::vector<std::function<void(std::optional<std::string>)>> stops;
    std::map<int64_t, Reply> replies;
    bool quit = false;
    bool guestShutdown = false;
    {
        std::lock_guard guard(mutex_);
        pid_ = -1;
        if (monitorFd_ >= 0) ::close(monitorFd_);
        monitorFd_ = -1;
        monitorReady_ = false;
        state_ = State::stopped;
        quit = quitAsked_;
        guestShutdown = shutdownSeen_ && guestShutdown_;
        delegate = delegate_;
        stops = std::move(stopCompletions_);
        replies = std::move(replies_);
        replies_.clear();
    }
    for (auto& [id, reply] : replies) {
        if (reply) reply(std::unexpected(std::string("the machine ended")));
    }
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::string why = WIFSIGNALED(status)
                                ? fmt::format("QEMU ended by signal {}", WTERMSIG(status))
                                : fmt::format("QEMU ended with status {}: {}", WEXITSTATUS(status), logTail());
    {
        std::lock_guard guard(mutex_);
        if (startCompletion_) {
            auto completion = std::move(startCompletion_);
            startCompletion_ = nullptr;
            onMain([completion = std::move(completion), why] { completion(std::unexpected(why)); });
        }
    }
    for (auto& completion : stops) {
        onMain([completion = std::move(completion)] { completion(std::nullopt); });
    }
    if (quit) return;
    if (clean && guestShutdown) {
        if (delegate.guestDidStop) delegate.guestDidStop();
    } else if (delegate.didStopWithError) {
        delegate.didStopWithError(clean ? std::string("the machine was shut down from outside") : why);
    }
}

void QemuGuestMachine::setState(State state) {
    std::lock_guard guard(mutex_);
    if (state_ != State::stopped) state_ = state;
}

void QemuGuestMachine::onMain(std::function<void()> work) { runtime_.mainQueue()->async(std::move(work)); }

std::string QemuGuestMachine::logTail() const {
    std::ifstream file(logFile());
    std::string line;
    std::string last;
    while (std::getline(file, line)) {
        if (!line.empty()) last = line;
    }
    return last.empty() ? "no output" : last;
}

}  // namespace orvane
