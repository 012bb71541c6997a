#include "host/app/SeatAgentProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/common/Log.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/input/IdleInputServices.h"
#include "host/seatagent/SeatGuestAgentRunner.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/NetIo.h"
#include "platform/net/TcpStreamConnector.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/store/AppFolders.h"
#include "platform/store/UserDefaults.h"

namespace orvane {
namespace {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "guest";
    return name;
}

}  // namespace

int runSeatAgent(const std::string& configPath) {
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
    auto desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    auto capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);
    auto folders = AppFolders::fromEnvironment();
    auto defaults = std::make_unique<UserDefaults>(folders ? folders->defaultsFile() : std::filesystem::path());
    auto windowServer = desktop.windowServer;
    auto accessibility = desktop.accessibility;
    auto windowCatalog = WindowCatalog::create({.runtime = runtime,
                                                .screenCapture = capture,
                                                .windowServer = desktop.windowServer,
                                                .workspace = desktop.workspace,
                                                .accessibility = desktop.accessibility});
    // The guest keeps its catalog's files in its own data folder; without
    // one it keeps them in memory only.
    auto appCatalog = AppCatalog::create(
        {.runtime = runtime,
         .userDefaults = std::shared_ptr<UserDefaults>(std::move(defaults)),
         .dataFolder = folders ? std::optional<std::filesystem::path>(folders->dataFolder()) : std::nullopt,
         .windowCatalog = windowCatalog,
         .windowServer = desktop.windowServer,
         .workspace = desktop.workspace,
         .accessibility = desktop.accessibility,
         .launcher = desktop.launcher,
         .screens = desktop.screens,
         .appBundles = desktop.services.appBundles});
    auto runner = SeatGuestAgentRunner::create({
        .runtime = runtime,
        .connector = std::make_shared<AsioTcpStreamConnector>(
            io.context(), TcpStreamConnectorOptions{.noDelay = true,
                                                    .keepAlive = TcpKeepAlive{.idle = std::chrono::seconds(15)}}),
        .configPath = configPath,
        .inputInjector = makeIdleInputInjector(),
        .semanticBridge = makeIdleSemanticBridge(),
        .appCatalog = appCatalog,
        .windowCatalog = windowCatalog,
        .fileService = makeIdleFileService(),
        .clipboardSync = makeIdleClipboardSync(),
        .applicationEvents = desktop.applicationEvents,
        .mainDisplayBounds = [windowServer] { return windowServer->displayBounds(windowServer->mainDisplayID()); },
        .guestHostName = hostName,
        .accessibilityTrusted = [accessibility] { return accessibility->isProcessTrusted(); },
    });
    runner->start();

    int received = 0;
    while (sigwait(&signals, &received) != 0) {}
    runner.reset();
    return 0;
}

}  // namespace orvane
