#pragma once

// The pieces of a live stream controller over real engines on the
// simulated desktop, behind a fake session port: the recording fakes as its
// services, the engines, and the session's own part (admitting a request,
// closing) played the way the session plays it.

#include <memory>
#include <optional>

#include "host/capture/CompressionSessionFactory.h"
#include "host/stream/LiveStreamController.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/media/VideoCompression.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/stream/support/FakeStreamSessionPort.h"

namespace orvane::testing {

// The recording fakes as a stream's services, all writing into `log`.
inline StreamServices recordingStreamServices(Runtime& runtime, EventLog& log,
                                              std::shared_ptr<VirtualDisplayManagerInterface> displays) {
    return {.virtualDisplayManager = std::move(displays),
            .windowCatalog = std::make_shared<FakeWindowCatalog>(),
            .appCatalog = makeFakeAppCatalog(log),
            .physicalMouseFence = std::make_shared<FakeMouseFence>(log),
            .audioMuteGuard = std::make_shared<FakeMuteGuard>(log),
            .windowRail = std::make_shared<FakeWindowRail>(),
            .windowLock = std::make_shared<FakeWindowLock>(log, runtime.makeQueue("restore")),
            .displayBounds = [](uint32_t) {
                return std::optional<DisplayRect>(DisplayRect{0, 0, 1600, 1000});
            }};
}

// One session's engines on the simulated desktop, encoding for real; with a
// window magnet over `appCatalog` when one is given.
inline LiveStreamEngines simulatedEngines(Runtime& runtime, const SimulatedDesktop& desktop,
                                          std::shared_ptr<SimulatedScreenCapture> capture,
                                          std::shared_ptr<AppCatalogInterface> appCatalog = nullptr) {
    const bool magnet = appCatalog != nullptr;
    return LiveStreamEngines::make({.runtime = runtime,
                                    .screenCapture = std::move(capture),
                                    .windowServer = desktop.windowServer,
                                    .cursorSource = desktop.cursor,
                                    .compressionSessions = std::make_shared<CompressionSessionFactory>(
                                        std::make_shared<VideoCompression>(runtime)),
                                    .audioConverters = std::make_shared<DefaultAudioConverterFactory>(),
                                    .appCatalog = std::move(appCatalog),
                                    .workspace = magnet ? desktop.workspace : nullptr,
                                    .accessibility = magnet ? desktop.accessibility : nullptr});
}

// Admits a configuration request as the session's dispatcher does: a live
// session takes a new sequence and queues the job. None when not live.
inline std::optional<uint64_t> admitStreamConfig(FakeStreamSessionPort& port,
                                                 const std::shared_ptr<StreamController>& controller,
                                                 const StreamConfig& config, bool isStart) {
    const auto sequence = port.withSession([](FakeStreamSessionPort::Session& s) -> std::optional<uint64_t> {
        if (!s.isAuthenticated || s.isClosed || s.isDisplaced) return std::nullopt;
        s.streaming.explicitStopRequested = false;
        return ++s.streaming.latestStreamConfigSeq;
    });
    if (!sequence) return std::nullopt;
    port.streamExecutor().enqueue(
        [weak = std::weak_ptr<StreamController>(controller), config, isStart, sequence = *sequence](JobContext& job) {
            if (auto held = weak.lock()) held->applyStreamConfig(job, config, isStart, sequence);
        });
    return sequence;
}

// What a closing session does to its stream's engines.
inline void closeLiveStream(FakeStreamSessionPort& port, StreamController& controller) {
    port.withSession([](FakeStreamSessionPort::Session& s) {
        s.isClosed = true;
        s.isStreaming = false;
    });
    controller.detachPipelineCallbacks();
    controller.stopPacers();
    controller.stopCursorTracker();
    controller.invalidateEncoders();
    controller.stopCapture([] {});
}

}  // namespace orvane::testing
