#include "host/app/SeatAgentProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/common/Log.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/input/ClipboardSync.h"
#include "host/input/DesktopInputParts.h"
#include "host/input/MacFileService.h"
#include "host/seatagent/SeatGuestAgentRunner.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/NetIo.h"
#include "platform/net/TcpStreamConnector.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/store/AppFolders.h"
#include "platform/store/UserDefaults.h"
#include "platform/x11/X11Desktop.h"

namespace orvane {
namespace {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "guest";
    return name;
}

}  // namespace

std::shared_ptr<SeatGuestAgentRunner> makeSeatAgentRunner(SeatAgentSetup setup) {
    Runtime& runtime = setup.runtime;
    const auto& desktop = setup.desktop;
    const auto& folders = setup.folders;
    auto defaults = std::make_shared<UserDefaults>(folders ? folders->defaultsFile() : std::filesystem::path());
    auto windowServer = desktop.windowServer;
    auto accessibility = desktop.accessibility;
    auto windowCatalog = WindowCatalog::create({.runtime = runtime,
                                                .screenCapture = setup.capture,
                                                .windowServer = desktop.windowServer,
                                                .workspace = desktop.workspace,
                                                .accessibility = desktop.accessibility});
    // The guest keeps its catalog's files in its own data folder; without
    // one it keeps them in memory only.
    auto appCatalog = AppCatalog::create(
        {.runtime = runtime,
         .userDefaults = defaults,
         .dataFolder = folders ? std::optional<std::filesystem::path>(folders->dataFolder()) : std::nullopt,
         .windowCatalog = windowCatalog,
         .windowServer = desktop.windowServer,
         .workspace = desktop.workspace,
         .accessibility = desktop.accessibility,
         .launcher = desktop.launcher,
         .screens = desktop.screens,
         .appBundles = desktop.appBundles});
    auto policy = std::make_shared<const FilePathPolicy>(setup.places ? std::move(*setup.places)
                                                                      : FilePathPolicy::refusingEverything());
    return SeatGuestAgentRunner::create({
        .runtime = runtime,
        .connector = std::move(setup.connector),
        .configPath = std::move(setup.configPath),
        .inputInjector = InputInjector::create(inputInjectorParts(runtime, desktop, windowCatalog)),
        .semanticBridge = makeSemanticBridge(runtime, desktop),
        .appCatalog = appCatalog,
        .windowCatalog = windowCatalog,
        .fileService = std::make_shared<MacFileService>(MacFileService::Options{.policy = *policy,
                                                                                .clock = runtime.clock(),
                                                                                .workspace = desktop.workspace,
                                                                                .mainQueue = runtime.mainQueue()}),
        .clipboardSync = ClipboardSync::create(
            {.runtime = runtime, .pasteboard = desktop.pasteboard, .workspace = desktop.workspace, .policy = policy}),
        .applicationEvents = desktop.applicationEvents,
        .mainDisplayBounds = [windowServer] { return windowServer->displayBounds(windowServer->mainDisplayID()); },
        .guestHostName = hostName,
        .accessibilityTrusted = [accessibility] { return accessibility->isProcessTrusted(); },
    });
}

int runSeatAgent(const EntryMode& mode) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Log::addSink(std::make_shared<StderrLogSink>());
    const char* level = std::getenv("ORVANE_LOG_LEVEL");
    if (level != nullptr && std::string_view(level) == "debug") Log::setMinimumLevel(LogLevel::debug);

    ThreadRuntime runtime;
    NetIo io{runtime};
    // The desktop lives as long as the agent; only one of the two is made.
    std::optional<SimulatedDesktop> simulated;
    std::optional<X11Desktop> x11;
    DesktopServices services;
    std::shared_ptr<ScreenCapture> capture;
    if (mode.desktop == DesktopKind::x11) {
        auto opened = X11Desktop::open(runtime, "");
        if (!opened) {
            Log::write(LogLevel::error, "SeatAgent", "the X server cannot be reached: " + opened.error());
            return 1;
        }
        x11 = std::move(*opened);
        x11->fill(services);
        capture = x11->capture;
    } else {
        simulated = SimulatedDesktop::make(runtime, defaultDesktopScene());
        services = simulated->services;
        capture = std::make_shared<SimulatedScreenCapture>(runtime, simulated->model);
    }
    auto folders = AppFolders::fromEnvironment();
    // The guest's own data, log and settings folders are out of reach too.
    auto places = FilePathPolicy::placesFromEnvironment();
    auto runner = makeSeatAgentRunner({
        .runtime = runtime,
        .connector = std::make_shared<AsioTcpStreamConnector>(
            io.context(),
            TcpStreamConnectorOptions{.noDelay = true, .keepAlive = TcpKeepAlive{.idle = std::chrono::seconds(15)}}),
        .configPath = mode.agentConfigPath,
        .desktop = services,
        .capture = capture,
        .folders = folders ? std::optional<AppFolders>(*folders) : std::nullopt,
        .places = std::move(places),
    });
    runner->start();

    int received = 0;
    while (sigwait(&signals, &received) != 0) {}
    runner.reset();
    return 0;
}

}  // namespace orvane
