#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::test {

// A private PulseAudio server for one test: Debian's `pulseaudio` in the
// foreground, with a null sink and a native socket in a fresh folder, no
// shared memory, no session bus and no autospawn. It reaches nothing but its
// own socket. start() gives the reason when it cannot run here, and the test
// then skips with that reason.
class PulseServer {
  public:
    static constexpr const char* sinkName = "orvane_test";
    static constexpr const char* sinkDescription = "Orvane-Test-Sink";

    PulseServer() = default;
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    ~PulseServer() { stop(); }

    // Empty when the server answers; else why it does not.
    std::string start() {
        if (::access("/usr/bin/pulseaudio", X_OK) != 0) return "pulseaudio is not installed";
        if (::access("/usr/bin/pactl", X_OK) != 0) return "pactl is not installed";
        char folder[] = "/tmp/orvane-pulse-XXXXXX";
        if (!::mkdtemp(folder)) return "no temporary folder";
        folder_ = folder;
        const std::string socket = folder_ + "/native";
        std::vector<std::string> args = {"/usr/bin/pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disable-shm=yes",
                                         "--use-pid-file=no",
                                         "--high-priority=no",
                                         "--realtime=no",
                                         "--log-target=file:" + folder_ + "/log",
                                         "-L",
                                         "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                         "-L",
                                         std::string("module-null-sink sink_name=") + sinkName +
                                             " sink_properties=device.description=" + sinkDescription};
        std::vector<std::string> environment = {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                                                "PULSE_RUNTIME_PATH=" + folder_ + "/pulse",
                                                "PULSE_STATE_PATH=" + folder_ + "/state", "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = 0;
            return "pulseaudio did not start";
        }
        // Bounded: the server answers within a second when it can run at all.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (pactl("get-sink-mute " + std::string(sinkName)).find("Mute:") != std::string::npos) return {};
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return "pulseaudio exited at start";
            }
        }
        return "pulseaudio did not answer";
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int attempt = 0; attempt < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = 0;
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    }

    std::string address() const { return "unix:" + folder_ + "/native"; }

    // Runs pactl against this server; its output.
    std::string pactl(const std::string& arguments) const {
        const std::string command = "PULSE_SERVER=" + address() + " /usr/bin/pactl " + arguments + " 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 256> buffer;
            while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
            ::pclose(pipe);
        }
        return output;
    }

    bool sinkMuted() const {
        return pactl(std::string("get-sink-mute ") + sinkName).find("Mute: yes") != std::string::npos;
    }

    // Polls `condition` for up to two seconds of real time.
    template <class Condition>
    static bool eventually(Condition&& condition) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

  private:
    std::string folder_;
    pid_t pid_ = 0;
};

}  // namespace orvane::test
