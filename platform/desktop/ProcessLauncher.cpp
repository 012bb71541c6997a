#include "platform/desktop/ProcessLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

extern char** environ;

namespace orvane {

namespace {

// How long the file manager's bus method may take before it counts as missing.
constexpr uint64_t busCallTimeoutUs = 2'000'000;

std::string percentEncodedPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<ProcessLauncher> ProcessLauncher::create(Runtime& runtime, std::shared_ptr<const AppBundles> bundles) {
    auto launcher = std::make_shared<ProcessLauncher>(Passkey{}, runtime, std::move(bundles));
    launcher->reaper_->setHandler([weak = launcher->weak_from_this()] {
        if (auto self = weak.lock()) self->reap();
    });
    return launcher;
}

ProcessLauncher::ProcessLauncher(Passkey, Runtime& runtime, std::shared_ptr<const AppBundles> bundles)
    : bundles_(std::move(bundles)),
      queue_(runtime.makeBlockingQueue("com.orvane.desktop.launcher", QualityOfService::userInitiated)),
      reaper_(runtime.makeTimer(queue_)) {}

ProcessLauncher::~ProcessLauncher() { reaper_->cancel(); }

std::expected<int32_t, LaunchError> ProcessLauncher::spawn(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front().empty()) return std::unexpected(LaunchError::spawnFailed);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The host blocks SIGTERM and SIGINT in every thread for its sigwait; a
    // child must not keep that mask, or it could not be stopped.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return std::unexpected(LaunchError::spawnFailed);
    std::lock_guard guard(mutex_);
    children_.push_back(pid);
    // The reaper runs while children are left, so an idle launcher costs nothing.
    if (children_.size() == 1) reaper_->schedule(reapInterval);
    return pid;
}

void ProcessLauncher::reap() {
    std::lock_guard guard(mutex_);
    std::erase_if(children_, [](int32_t pid) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || done < 0;
    });
    if (!children_.empty()) reaper_->schedule(reapInterval);
}

size_t ProcessLauncher::unreapedChildren() const {
    std::lock_guard guard(mutex_);
    return children_.size();
}

void ProcessLauncher::setRunningAppActivator(RunningAppActivator activator) {
    std::lock_guard guard(mutex_);
    activator_ = std::move(activator);
}

void ProcessLauncher::openBundle(std::string bundleID, std::shared_ptr<SerialQueue> queue, Completion completion) {
    queue_->async([weak = weak_from_this(), bundleID = std::move(bundleID), queue = std::move(queue),
                   completion = std::move(completion)]() mutable {
        std::expected<int32_t, LaunchError> result = std::unexpected(LaunchError::spawnFailed);
        if (!isValidBundleIdentifier(bundleID)) {
            result = std::unexpected(LaunchError::invalidBundleID);
        } else if (auto self = weak.lock()) {
            const auto activator = [&] {
                std::lock_guard guard(self->mutex_);
                return self->activator_;
            }();
            if (const auto running = activator ? activator(bundleID) : std::nullopt) {
                result = *running;
            } else {
                auto app = self->bundles_->bundle(bundleID);
                result = app ? self->spawn(app->command) : std::unexpected(LaunchError::notInstalled);
            }
        }
        queue->async([completion = std::move(completion), result] { completion(result); });
    });
}

void ProcessLauncher::perform(FixedRequest request, std::shared_ptr<SerialQueue> queue,
                              std::function<void(bool)> completion) {
    queue_->async(
        [weak = weak_from_this(), request, queue = std::move(queue), completion = std::move(completion)]() mutable {
            bool done = false;
            if (auto self = weak.lock()) {
                switch (request) {
                    case FixedRequest::newFileManagerWindow: done = self->showHomeFolder(); break;
                    case FixedRequest::newTerminalWindow:
                        done = self->spawn({"x-terminal-emulator"}).has_value();
                        break;
                    case FixedRequest::newBrowserDocument: done = self->spawn({"x-www-browser"}).has_value(); break;
                }
            }
            queue->async([completion = std::move(completion), done] { completion(done); });
        });
}

bool ProcessLauncher::showHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return false;
    const std::string uri = "file://" + percentEncodedPath(home);
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, busCallTimeoutUs);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result =
        sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowFolders", &error, &reply, "ass", 1, uri.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

}  // namespace orvane
