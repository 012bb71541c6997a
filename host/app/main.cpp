// orvane-host: the host on the simulated desktop, headless. It prints the
// pairing link and code (once every listener is bound) and each new status on
// stdout, writes the one logger's lines to stderr, "host.log" and the journal,
// and stops cleanly on SIGTERM or SIGINT. A listener that cannot be bound at
// start, or the loss of the X server it runs on, ends it with exit status 1;
// a command line it cannot read, with 2.

#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/app/HostApplication.h"
#include "host/app/HostTrayIcon.h"
#include "host/app/LatestHostViewModel.h"
#include "host/app/PowerEvents.h"
#include "host/app/ProcessEntry.h"
#include "host/app/SeatAgentProcess.h"
#include "host/dashboard/DashboardProgram.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ProcessMemory.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/system/JournalLogSink.h"
#include "platform/system/LogFileSink.h"
#include "platform/vm/SeatRelay.h"

namespace orvane {
namespace {

void printOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void printLog(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

// The sinks go in before anything of the host runs, so that no line of the
// start is lost: stderr at once, the file once its folder is known, and the
// journal where one listens.
void installLogSinks(const std::expected<AppFolders, StoreError>& folders) {
    Log::addSink(std::make_shared<StderrLogSink>());
    if (folders) Log::addSink(std::make_shared<LogFileSink>(LogFileSink::Options{.file = folders->logFile()}));
    if (JournalLogSink::isJournalPresent()) Log::addSink(std::make_shared<JournalLogSink>());
}

// A report of a part the program starts itself, into the host log like the
// components' reports (its level from its text), with the part's tag.
std::function<void(const std::string&)> modelLog(Runtime& runtime, std::string tag) {
    return [&runtime, tag = std::move(tag)](const std::string& line) {
        runtime.mainQueue()->async([line = tag + line] {
            if (auto model = latestHostViewModel()) model->appendLog(line);
        });
    };
}

// Why the host ends with a failure, kept until the main thread reads it: a
// start that failed (the reason), or the lost desktop (already logged).
struct StartFailure {
    std::mutex mutex;
    std::optional<std::string> text;
    bool desktopLost = false;

    // Records the failure and wakes the sigwait below.
    void report(std::optional<std::string> reason) {
        {
            std::lock_guard guard(mutex);
            if (reason) {
                text = std::move(reason);
            } else {
                desktopLost = true;
            }
        }
        ::kill(::getpid(), SIGTERM);
    }
};

// Arenas of the C library's allocator that all the host's threads share
// (ProcessMemory.h). After 10 H.264 and 3 HEVC sessions and the server's
// hand-back (bench_host_memory), 2 arenas held 57-78 MiB against 64-67 at
// idle, 4 held 105 MiB, one a thread 109 MiB, and 437 MiB with 2 and no
// hand-back.
constexpr int allocatorArenas = 2;

int runApp(const std::vector<std::string>& arguments, const AppCommandLine& commandLine, DesktopSeams seams) {
    // Before the first thread, which would take an arena of its own.
    ProcessMemory::capArenas(allocatorArenas);
    // Every thread made from here on inherits the mask, so the two signals
    // reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto folders = AppFolders::fromEnvironment();
    installLogSinks(folders);
    if (!folders || !folders->createAll()) {
        printLog("orvane-host: the application folders cannot be made");
        return 1;
    }
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::unique_ptr<HostApplication> application;
    std::shared_ptr<HostTrayIcon> tray;
    DashboardProgram dashboard;
    std::string failure;
    StartFailure startFailure;
    runtime.mainQueue()->sync([&] {
        auto built = HostApplication::build(
            runtime, io,
            {.arguments = arguments,
             .commandLine = commandLine,
             .folders = *folders,
             .printOut = printOut,
             .onStartFailed = [&startFailure](const std::string& reason) { startFailure.report(reason); },
             .onDesktopLost = [&startFailure] { startFailure.report(std::nullopt); },
             .dashboardWindowVisible = dashboard.windowVisibleHook(),
             .scene = std::move(seams.scene),
             .desktopJournal = std::move(seams.journal)});
        if (!built) {
            failure = built.error();
            return;
        }
        application = std::move(*built);
        application->launch();
        // The tray's quit has stopped the server already; the signal takes
        // the ordinary way out below.
        tray = HostTrayIcon::start(application->sharedModel(), application->sharedMenuBar(),
                                   {.runtime = runtime,
                                    .busRuntime = runtime,
                                    .terminate = [] { ::kill(::getpid(), SIGTERM); },
                                    .openDashboard = [&dashboard] { dashboard.openInBrowser(); },
                                    .onLog = modelLog(runtime, "[Tray] ")});
        if (auto url = dashboard.start(runtime, *application, commandLine.dashboardPort)) {
            printOut("控制台: " + *url + "\n");
        }
    });
    if (!application) {
        printLog("orvane-host: " + failure);
        return 1;
    }
    auto server = application->model().server();
    auto power = std::make_unique<PowerEvents>(runtime, PowerEvents::Handlers{
                                                            .willSleep = [server] { server->handleSystemWillSleep(); },
                                                            .didWake = [server] { server->handleSystemDidWake(); },
                                                            .onLog = modelLog(runtime, ""),
                                                        });

    int received = 0;
    while (sigwait(&signals, &received) != 0) {}
    // The terminate path: the dashboard and then the server stop here, on
    // the process's main thread, which may wait; then the model takes the
    // last log lines.
    dashboard.stopServer();
    power.reset();
    server->stop();
    runtime.mainQueue()->sync([&] {
        dashboard.release();
        tray.reset();
        application.reset();
    });
    std::lock_guard guard(startFailure.mutex);
    if (startFailure.text) {
        const std::string address = commandLine.listenAddress.value_or("every address");
        printLog("orvane-host: cannot listen on " + address + ": " + *startFailure.text);
        return 1;
    }
    if (startFailure.desktopLost) return 1;
    return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // The relay is run by the guest's network with the guest's bytes on its
    // standard streams: it decides before anything else could write there.
    if (arguments.size() > 1 && arguments[1] == orvane::SeatRelay::switchName) {
        const auto relay = orvane::SeatRelay::parse(std::span(arguments).subspan(2));
        return relay ? orvane::SeatRelay::run(*relay) : 2;
    }
    const auto mode = orvane::decideEntryMode(arguments);
    if (mode.kind == orvane::EntryMode::Kind::agent) return orvane::runSeatAgent(mode);
    // Read before anything is made: a refused or help-only command line
    // creates no identity, folder or socket.
    std::string failure;
    const auto commandLine = orvane::parseAppCommandLine(arguments, failure);
    if (!commandLine) {
        std::fprintf(stderr, "orvane-host: %s\n", failure.c_str());
        return 2;
    }
    if (commandLine->help) {
        const std::string usage = orvane::appCommandLineUsage("orvane-host");
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (commandLine->dashboardLink) {
        const auto folders = orvane::AppFolders::fromEnvironment();
        const auto link = folders ? orvane::DashboardProgram::askRunningHost(*folders, commandLine->dashboardPort)
                                  : std::expected<std::string, std::string>(
                                        std::unexpected(std::string("the application folders are unknown")));
        if (!link) {
            std::fprintf(stderr, "orvane-host: %s\n", link.error().c_str());
            return 1;
        }
        std::printf("控制台: %s\n", link->c_str());
        return 0;
    }
    // The seams' files are read and opened before anything else is made, so
    // that a bad one ends the program like a bad flag.
    auto seams = orvane::openDesktopSeams(*commandLine);
    if (!seams) {
        std::fprintf(stderr, "orvane-host: %s\n", seams.error().c_str());
        return 2;
    }
    return orvane::runApp(arguments, *commandLine, std::move(*seams));
}
