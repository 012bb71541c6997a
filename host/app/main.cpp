// orvane-host: the host on the simulated desktop, headless. It prints the
// pairing link and code and each new status on stdout, echoes the host log on
// stderr, and stops cleanly on SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/app/HostApplication.h"
#include "host/app/LatestHostViewModel.h"
#include "host/app/PowerEvents.h"
#include "host/app/ProcessEntry.h"
#include "host/app/SeatAgentProcess.h"
#include "host/dashboard/DashboardProgram.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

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

int runApp(const std::vector<std::string>& arguments, const AppCommandLine& commandLine) {
    // Every thread made from here on inherits the mask, so the two signals
    // reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto folders = AppFolders::fromEnvironment();
    if (!folders || !folders->createAll()) {
        printLog("orvane-host: the application folders cannot be made");
        return 1;
    }
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::unique_ptr<HostApplication> application;
    DashboardProgram dashboard;
    std::string failure;
    runtime.mainQueue()->sync([&] {
        auto built = HostApplication::build(runtime, io,
                                            {.arguments = arguments,
                                             .commandLine = commandLine,
                                             .folders = *folders,
                                             .printOut = printOut,
                                             .printLog = printLog,
                                             .dashboardWindowVisible = dashboard.windowVisibleHook()});
        if (!built) {
            failure = built.error();
            return;
        }
        application = std::move(*built);
        application->launch();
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
                                                            .onLog =
                                                                [&runtime](const std::string& line) {
                                                                    runtime.mainQueue()->async([line] {
                                                                        if (auto model = latestHostViewModel())
                                                                            model->appendLog(line);
                                                                    });
                                                                },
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
        application.reset();
    });
    return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto mode = orvane::decideEntryMode(arguments);
    if (mode.kind == orvane::EntryMode::Kind::agent) return orvane::runSeatAgent(mode.agentConfigPath);
    std::string failure;
    const auto commandLine = orvane::parseAppCommandLine(arguments, failure);
    if (!commandLine) {
        std::fprintf(stderr, "orvane-host: %s\n", failure.c_str());
        return 2;
    }
    return orvane::runApp(arguments, *commandLine);
}
