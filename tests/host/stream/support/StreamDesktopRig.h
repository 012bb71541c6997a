#pragma once

// A live stream controller over the real display manager on a simulated
// desktop, behind a fake session port, on virtual time; with the real
// window and app catalogs when asked. The capture delivers idle frames
// only. Built in two steps: the constructor makes the desktop and what
// stands on it, connect() (or connectTraced()) the port and controller once
// the owner has made what its services need.
//
// The owner closes the stream (close()) in its own destructor when its
// services call back into it; the rig's destructor closes it otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplaySpec.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/ReconnectAnchorCache.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/UserDefaults.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/session/support/IdleSessionEngines.h"
#include "tests/host/stream/support/FakeInputInjector.h"
#include "tests/host/stream/support/LiveStreamRig.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// How StreamDesktopRig::run() steps a job: at most `limit` 1 ms steps;
// `before(step)` ahead of each, `after()` behind each.
struct StreamJobSteps {
    int limit = 20'000;
    std::function<void(int)> before{};
    std::function<void()> after{};
};

// The session's workspace as the stream reaches it: the focus calls are
// lines of the session's log, everything else does nothing.
class FocusLoggingWorkspace final : public IdleWorkspaceController {
  public:
    explicit FocusLoggingWorkspace(FakeStreamSessionPort& port) : port_(port) {}
    void scheduleFocusProbes(bool, std::optional<ScreenPoint>, std::chrono::milliseconds fast,
                             std::chrono::milliseconds settle) override {
        port_.log(fmt::format("focusProbes({}, {})", fast.count(), settle.count()));
    }
    void reconcileFocusWithFrontmostApp() override { port_.log("reconcileFocus"); }

  private:
    FakeStreamSessionPort& port_;
};

class StreamDesktopRig {
  public:
    // The real catalogs the session's services carry: none (the recording
    // fakes), or both, the app catalog's data kept in memory or in the folder.
    enum class Catalogs { none, inMemory, stored };

    StreamDesktopRig(DesktopScene scene, Catalogs catalogs)
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          screenCapture(std::make_shared<SimulatedScreenCapture>(runtime, desktop.model)),
          manager(VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services))),
          windowCatalog(catalogs == Catalogs::none ? nullptr
                                                   : WindowCatalog::create({.runtime = runtime,
                                                                            .screenCapture = screenCapture,
                                                                            .windowServer = desktop.windowServer,
                                                                            .workspace = desktop.workspace,
                                                                            .accessibility = desktop.accessibility})),
          catalog(catalogs == Catalogs::none
                      ? nullptr
                      : AppCatalog::create(
                            {.runtime = runtime,
                             .userDefaults = std::make_shared<UserDefaults>(folder / "defaults.json"),
                             .dataFolder = catalogs == Catalogs::stored ? std::optional(folder / "data") : std::nullopt,
                             .windowCatalog = windowCatalog,
                             .windowServer = desktop.windowServer,
                             .workspace = desktop.workspace,
                             .accessibility = desktop.accessibility,
                             .launcher = desktop.launcher,
                             .screens = desktop.screens})) {
        screenCapture->hooks().setFrameInfo(FrameInfo{.status = static_cast<int64_t>(FrameStatus::idle)});
    }
    StreamDesktopRig(const StreamDesktopRig&) = delete;
    StreamDesktopRig& operator=(const StreamDesktopRig&) = delete;
    ~StreamDesktopRig() { close(); }

    // Puts the controller behind the port, over the recording services with
    // the desktop's displays and the real catalogs if any, as `adjust`
    // leaves them. With `magnetCatalog`, the engines carry a window magnet
    // over it, as the host program's do.
    void connect(const std::function<void(StreamServices&)>& adjust = {},
                 std::shared_ptr<AppCatalogInterface> magnetCatalog = nullptr) {
        auto services = recordingStreamServices(runtime, log, manager);
        if (catalog) {
            services.windowCatalog = windowCatalog;
            services.appCatalog = catalog;
        }
        services.displayBounds = windowServerDisplayBounds(desktop.windowServer);
        if (adjust) adjust(services);
        port = FakeStreamSessionPort::make(runtime, std::move(services));
        port->injector = std::make_shared<FakeInputInjector>(log);
        focusWorkspace = std::make_shared<FocusLoggingWorkspace>(*port);
        controller = LiveStreamController::create(
            port, simulatedEngines(runtime, desktop, screenCapture, std::move(magnetCatalog)), port->services(),
            port->record());
        controller->wirePipelineCallbacks(focusWorkspace);
    }
    // connect() as the configuration jobs see a session: the reconnect
    // anchors note `frontWindow` (each read counted, `onFrontWindowRead`
    // first), the rotation trace goes to the folder with the display
    // manager's lines in it (`onManagerTrace` after each), and no
    // configuration is applied yet.
    void connectTraced(ReconnectAnchorCache::FrontWindowSource frontWindow) {
        anchors = std::make_shared<ReconnectAnchorCache>(runtime.clock(), [this, frontWindow = std::move(frontWindow)] {
            ++frontWindowReads;
            if (onFrontWindowRead) onFrontWindowRead();
            return frontWindow();
        });
        connect([this](StreamServices& services) {
            services.reconnectAnchors = anchors;
            services.rotationTraceFile = folder / RotationTrace::fileName;
        });
        manager->setOnTrace([this](const std::string& line) {
            controller->rotationTraceStep("vd: " + line);
            if (onManagerTrace) onManagerTrace(line);
        });
        port->withSession([](FakeStreamSessionPort::Session& s) { s.streaming.activeConfig = StreamConfig{}; });
    }
    // What a closing session does, then five seconds for the engines to
    // wind down; once.
    void close() {
        if (closed_ || !controller) return;
        closed_ = true;
        manager->setOnTrace(nullptr);
        closeLiveStream(*port, *controller);
        runtime.advance(std::chrono::seconds(5));
    }

    template <class F>
    decltype(auto) session(F&& function) {
        return port->withSession(std::forward<F>(function));
    }
    SessionStreamingState streaming() {
        return session([](const FakeStreamSessionPort::Session& s) { return s.streaming; });
    }

    // Admits a request as the dispatcher does; `done` turns true at its end.
    uint64_t admit(const StreamConfig& request, bool isStart, bool& done) {
        const auto sequence =
            session([](FakeStreamSessionPort::Session& s) { return ++s.streaming.latestStreamConfigSeq; });
        port->streamExecutor().enqueue([this, request, isStart, sequence, &done](JobContext& job) {
            controller->applyStreamConfig(job, request, isStart, sequence);
            done = true;
        });
        return sequence;
    }
    // Admits a request and runs its job to its end.
    uint64_t run(const StreamConfig& request, bool isStart, const StreamJobSteps& steps = {}) {
        bool done = false;
        const auto sequence = admit(request, isStart, done);
        for (int step = 0; step < steps.limit && !done; ++step) {
            if (steps.before) steps.before(step);
            runtime.advance(std::chrono::milliseconds(1));
            if (steps.after) steps.after();
        }
        EXPECT_TRUE(done) << "the job did not end";
        return sequence;
    }

    // The messages sent since the last call, by case name.
    std::vector<std::string> freshCases() {
        const auto all = port->sentMessages();
        std::vector<std::string> names;
        for (size_t i = seen; i < all.size(); ++i) names.emplace_back(all[i].caseName());
        seen = all.size();
        return names;
    }
    // The rotation trace's lines, each without its time stamp.
    std::vector<std::string> traceTexts() const {
        std::ifstream in(folder / RotationTrace::fileName);
        std::vector<std::string> texts;
        for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }

    static StreamConfig config(CaptureMode mode, int64_t width, int64_t height, double scale = 2) {
        return StreamConfig{.mode = mode, .width = width, .height = height, .scaleFactor = scale};
    }

    TemporaryFolder folder;
    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    SimulatedDesktop desktop;
    std::shared_ptr<SimulatedScreenCapture> screenCapture;
    std::shared_ptr<VirtualDisplayManager> manager;
    // None without catalogs.
    std::shared_ptr<WindowCatalog> windowCatalog;
    std::shared_ptr<AppCatalog> catalog;
    // connectTraced()'s.
    std::shared_ptr<ReconnectAnchorCache> anchors;
    int frontWindowReads = 0;
    std::function<void()> onFrontWindowRead;
    std::function<void(const std::string&)> onManagerTrace;
    std::shared_ptr<FakeStreamSessionPort> port;
    std::shared_ptr<WorkspaceController> focusWorkspace;
    std::shared_ptr<LiveStreamController> controller;
    size_t seen = 0;

  private:
    bool closed_ = false;
};

}  // namespace orvane::testing
