#pragma once

// A session's workspace over the real components on a simulated desktop, on
// virtual time: the stream rig's live stream controller (with its window
// magnet) as the workspace's stream port, the real window rail engine and
// accessibility bridge, and a session port over the stream rig's fake
// session that records every message with the time it was sent.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/input/AccessibilitySemanticBridge.h"
#include "host/rail/WindowRailEngine.h"
#include "host/workspace/SessionWorkspace.h"
#include "tests/host/stream/support/StreamTargetRig.h"

namespace orvane::testing {

// The session as the workspace sees it, sharing the stream rig's session.
class FakeWorkspaceSessionPort final : public WorkspaceSessionPort,
                                       public std::enable_shared_from_this<FakeWorkspaceSessionPort> {
  public:
    FakeWorkspaceSessionPort(std::shared_ptr<FakeStreamSessionPort> stream,
                             std::shared_ptr<AccessibilitySemanticBridgeInterface> bridge)
        : stream_(std::move(stream)),
          bridge_(std::move(bridge)),
          control_(stream_->runtime().makeQueue("control", QualityOfService::userInteractive)) {}

    // Whether control rides a single UDP flow (a punched or relayed path).
    std::atomic<bool> singleUdp{false};
    // How many messages went through sendControlImmediately.
    std::atomic<int> immediateSends{0};

    std::weak_ptr<WorkspaceSessionPort> weakSession() override { return weak_from_this(); }
    bool isLive() const override { return stream_->isLive(); }
    Runtime& runtime() const override { return stream_->runtime(); }
    void log(const std::string& line) const override { stream_->log(line); }
    void sendControl(const ControlMessage& message) override { stream_->sendControl(message); }
    void sendControlImmediately(const ControlMessage& message) override {
        if (!stream_->lifecycle()->read().isClosed) {
            ++immediateSends;
            stream_->sendControl(message);
        }
    }
    bool carriesControlOverSingleUdp() const override { return singleUdp.load(); }
    void cancelGraceTeardown() override { stream_->cancelGraceTeardown(); }
    AccessibilitySemanticBridgeInterface& semanticBridge() override { return *bridge_; }
    BlockingQueue& displayReconfigQueue() override { return stream_->displayReconfigQueue(); }
    const std::shared_ptr<SerialQueue>& semanticQueue() override { return stream_->semanticQueue(); }
    const std::shared_ptr<SerialQueue>& controlQueue() override { return control_; }

  private:
    const std::shared_ptr<FakeStreamSessionPort> stream_;
    const std::shared_ptr<AccessibilitySemanticBridgeInterface> bridge_;
    const std::shared_ptr<SerialQueue> control_;
};

// One message as the client got it: when (since the rig's start) and what.
struct SentMessage {
    std::chrono::milliseconds at;
    ControlMessage message;
    std::string name() const { return std::string(message.caseName()); }
};

struct WorkspaceRig : StreamTargetRig {
    WorkspaceRig()
        : StreamTargetRig(SeatMaker([](StreamTargetRig&) { return nullptr; }), true),
          rail(WindowRailEngine::make({.runtime = runtime,
                                       .windowServer = desktop.windowServer,
                                       .workspace = desktop.workspace,
                                       .accessibility = desktop.accessibility,
                                       .ownPid = orvane::test::hostPid})),
          bridge(std::make_shared<AccessibilitySemanticBridge>(
              AccessibilitySemanticBridge::Parts{.runtime = runtime,
                                                 .accessibility = desktop.accessibility,
                                                 .workspace = desktop.workspace,
                                                 .windowServer = desktop.windowServer})),
          workspacePort(std::make_shared<FakeWorkspaceSessionPort>(port, bridge)),
          workspace(SessionWorkspace::create(workspacePort, controller,
                                             {.virtualDisplayManager = manager,
                                              .windowCatalog = windowCatalog,
                                              .appCatalog = watchedCatalog,
                                              .physicalMouseFence = port->services().physicalMouseFence,
                                              .windowRail = rail,
                                              .workspace = desktop.workspace,
                                              .windowServer = desktop.windowServer,
                                              .displayBounds = windowServerDisplayBounds(desktop.windowServer)})),
          start(std::chrono::nanoseconds(runtime.clock().monotonicNs())) {
        controller->wirePipelineCallbacks(workspace);
    }
    ~WorkspaceRig() {
        workspace->removeWorkspaceObservers();
        workspace->resetAtClose();
        runtime.runUntilIdle();
    }

    // Runs one workspace job on the stream executor to its end (at most a
    // minute of virtual time, in 1 ms steps).
    void runJob(const std::function<void(JobContext&)>& body) {
        bool done = false;
        port->streamExecutor().enqueue([&](JobContext& job) {
            body(job);
            done = true;
        });
        for (int step = 0; step < 60'000 && !done; ++step) runtime.advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(done) << "the job did not end";
    }

    // Every message sent so far, with its time since the rig started.
    std::vector<SentMessage> sent() const {
        const auto messages = port->sentMessages();
        const auto times = port->sentTimes();
        std::vector<SentMessage> out;
        for (size_t i = 0; i < messages.size(); ++i) {
            out.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - start), messages[i]});
        }
        return out;
    }
    // The messages of one case, in order.
    template <class Case>
    std::vector<Case> sentOf() const {
        std::vector<Case> out;
        for (const auto& message : port->sentMessages()) {
            if (const auto* one = message.get<Case>()) out.push_back(*one);
        }
        return out;
    }
    std::chrono::milliseconds now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(runtime.clock().monotonicNs()) - start);
    }

    std::shared_ptr<WindowRailEngine> rail;
    std::shared_ptr<AccessibilitySemanticBridge> bridge;
    std::shared_ptr<FakeWorkspaceSessionPort> workspacePort;
    std::shared_ptr<SessionWorkspace> workspace;
    std::chrono::nanoseconds start;
};

}  // namespace orvane::testing
