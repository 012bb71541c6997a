#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/input/FilePathPolicy.h"
#include "host/seatagent/SeatGuestAgentRunner.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/ScreenCapture.h"
#include "platform/net/TcpStreamConnector.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/AppFolders.h"

namespace orvane {

// What the guest agent is built from: the desktop it runs on and the places
// its files live.
struct SeatAgentSetup {
    Runtime& runtime;
    std::shared_ptr<TcpStreamConnector> connector;
    std::string configPath;
    const SimulatedDesktop& desktop;
    std::shared_ptr<ScreenCapture> capture;
    // Where the guest keeps its catalog's files and settings; none: in memory.
    std::optional<AppFolders> folders{};
    // Which paths the file service and the clipboard may touch; none: no
    // path at all.
    std::optional<FilePathPolicy::Places> places{};
};

// The guest agent over the real components of `setup.desktop`: input
// injector, accessibility bridge, app and window catalogs, file service and
// clipboard sync. Not started.
std::shared_ptr<SeatGuestAgentRunner> makeSeatAgentRunner(SeatAgentSetup setup);

// The program's second role, "--seat-agent": the guest agent on this
// machine's own simulated desktop, until SIGTERM or SIGINT (exit status 0).
// Diagnostics go to stderr: connection changes always, every envelope and
// injected event with ORVANE_LOG_LEVEL=debug.
int runSeatAgent(const std::string& configPath);

}  // namespace orvane
