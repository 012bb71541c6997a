#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeServerControl.h"
#include "SeatPartsUnder.h"
#include "host/app/HostViewModel.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/input/DesktopInputParts.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/AppFolders.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// The host model on virtual time over the simulated desktop: the real
// display manager, mute guard, night-shift filter, mouse fence and app
// catalog, and a recording server. The desktop journals its effects into the
// bed's folder (journal()).
struct ModelTestBed {
    // `prepare` runs after the components are made and before the model.
    explicit ModelTestBed(std::vector<std::string> arguments = {"orvane-host"},
                          std::function<void(ModelTestBed&)> prepare = {})
        : desktop(SimulatedDesktop::make(runtime, defaultDesktopScene(), {},
                                         DesktopJournal::open(journalFile().string()).value_or(nullptr))),
          folders(AppFolders::underRoot(folder.path())),
          defaults(std::make_shared<UserDefaults>(folders.defaultsFile())) {
        displays = VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services));
        fence = PhysicalMouseFence::create(mouseFenceParts(runtime, desktop.services, defaults));
        capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);
        windowCatalog = WindowCatalog::create({.runtime = runtime,
                                               .screenCapture = capture,
                                               .windowServer = desktop.windowServer,
                                               .workspace = desktop.workspace,
                                               .accessibility = desktop.accessibility});
        catalog = AppCatalog::create({.runtime = runtime,
                                      .userDefaults = defaults,
                                      .dataFolder = folders.dataFolder(),
                                      .windowCatalog = windowCatalog,
                                      .windowServer = desktop.windowServer,
                                      .workspace = desktop.workspace,
                                      .accessibility = desktop.accessibility,
                                      .launcher = desktop.launcher});
        muteGuard =
            HostAudioMuteGuard::create({.runtime = runtime, .audio = desktop.audioHardware, .defaults = defaults});
        nightShift = NightShiftColorFilter::create(
            {.runtime = runtime, .defaults = defaults, .statusSource = desktop.nightShift});
        log = std::make_shared<HostLog>(
            HostLog::Options{.now = [this] { return runtime.clock().now(); }, .queue = runtime.mainQueue()});
        if (prepare) prepare(*this);
        onMain([&] {
            model = HostViewModel::create({
                .runtime = runtime,
                .server = server,
                .isolatedSeatManager = nullptr,
                .physicalMouseFence = fence,
                .audioMuteGuard = muteGuard,
                .nightShiftFilter = nightShift,
                .appCatalog = catalog,
                .virtualDisplayManager = displays,
                .userDefaults = defaults,
                .log = log,
                .screenRecordingPermission = [this] { return screenPermission; },
                .accessibilityPermission = [this] { return accessibilityPermission; },
                .supportedCodecs = {VideoCodecType::h264High},
                .arguments = std::move(arguments),
                .dashboardWindowVisible = [this] { return dashboardWindowVisible && dashboardWindowVisible(); },
                .onPairingCode = [this](const std::string& link, const std::optional<QRModules>&,
                                        const std::optional<RgbaImage>&) { links.push_back(link); },
                .isolatedSeat = seatPartsUnder(folder.path(), runtime, network, desktop),
                .requestScreenRecordingAccess = [this] { capture->requestAccess(); },
                .requestAccessibilityTrust = [this] { desktop.accessibility->requestTrust(); },
                .workspace = desktop.workspace,
            });
        });
    }

    ~ModelTestBed() {
        onMain([&] { model.reset(); });
        displays.reset();
        runtime.runUntilIdle();
    }

    // Runs `work` on the main queue and everything it set off.
    template <class F>
    void onMain(F&& work) {
        runtime.mainQueue()->async(std::forward<F>(work));
        runtime.runUntilIdle();
    }
    void advance(std::chrono::milliseconds by) {
        runtime.advance(by);
        runtime.runUntilIdle();
    }
    std::filesystem::path journalFile() const { return folder / "desktop-journal.jsonl"; }
    // The desktop's effects so far, each line without its sequence number.
    std::vector<nlohmann::json> journal() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(journalFile());
        for (std::string line; std::getline(in, line);) {
            auto parsed = nlohmann::json::parse(line);
            parsed.erase("seq");
            lines.push_back(std::move(parsed));
        }
        return lines;
    }
    std::vector<std::string> logMessages() const {
        std::vector<std::string> messages;
        for (const auto& line : log->recentLogs()) messages.push_back(line.text.substr(line.text.find("] ") + 2));
        return messages;
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    TemporaryFolder folder;
    SimulatedDesktop desktop;
    AppFolders folders;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeServerControl> server = std::make_shared<FakeServerControl>();
    std::shared_ptr<VirtualDisplayManager> displays;
    std::shared_ptr<SimulatedScreenCapture> capture;
    std::shared_ptr<WindowCatalog> windowCatalog;
    std::shared_ptr<AppCatalog> catalog;
    std::shared_ptr<PhysicalMouseFence> fence;
    std::shared_ptr<HostAudioMuteGuard> muteGuard;
    std::shared_ptr<NightShiftColorFilter> nightShift;
    std::shared_ptr<HostLog> log;
    std::shared_ptr<HostViewModel> model;
    bool screenPermission = false;
    bool accessibilityPermission = false;
    // Whether a dashboard window is on screen; none: never.
    std::function<bool()> dashboardWindowVisible;
    std::vector<std::string> links;
};

}  // namespace orvane::testing
