#pragma once

#include <filesystem>

#include "host/seat/IsolatedSeatManager.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/net/Network.h"
#include "platform/store/AppFolders.h"

namespace orvane::testing {

// The seat manager's parts for a host model built outside the program (tests,
// benchmarks): its store in the app folders under `root`, which stands for the
// user's home folder too, and its bridge on a free port of 127.0.0.1 on
// `network`, an in-memory one where nothing may bind a real port.
inline IsolatedSeatManager::Parts seatPartsUnder(const std::filesystem::path& root, Runtime& runtime, Network& network,
                                                 const SimulatedDesktop& desktop) {
    const AppFolders folders = AppFolders::underRoot(root);
    return {.runtime = runtime,
            .network = network,
            .store = {.dataFolder = folders.dataFolder(), .cacheFolder = folders.cacheFolder(), .homeFolder = root},
            .bridgeBindAddress = "127.0.0.1",
            .bridgePort = 0,
            .appWindows = desktop.appWindows,
            .screens = desktop.screens};
}

}  // namespace orvane::testing
