#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/app/ProcessEntry.h"
#include "host/input/FilePathPolicy.h"
#include "host/seatagent/SeatGuestAgentRunner.h"
#include "platform/desktop/DesktopServices.h"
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
    // The desktop the agent works on: the simulated one, or an X server's.
    const DesktopServices& desktop;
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

// The program's second role, "--seat-agent": the guest agent on the
// desktop the entry mode names (the simulated one, or the X server of
// DISPLAY with "--desktop x11"), until SIGTERM or SIGINT (exit status 0); an
// X server it cannot reach ends it with status 1. Diagnostics go to stderr:
// connection changes always, every envelope and injected event with
// ORVANE_LOG_LEVEL=debug.
int runSeatAgent(const EntryMode& mode);

}  // namespace orvane
