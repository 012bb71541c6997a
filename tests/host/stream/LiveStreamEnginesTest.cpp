// The engines one session is made with: a window magnet comes with them when
// a catalog is given, working over that catalog and the given desktop.

#include <gtest/gtest.h>

#include "host/capture/CompressionSessionFactory.h"
#include "host/stream/StreamMedia.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/media/VideoCompression.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/catalog/support/RecordingAppCatalog.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(LiveStreamEnginesTest, WithACatalogTheMagnetPullsANewWindowThroughIt) {
    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    auto capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);
    auto catalog = std::make_shared<testing::RecordingAppCatalog>(runtime);
    auto parts = LiveStreamEngines::Parts{
        .runtime = runtime,
        .screenCapture = capture,
        .windowServer = desktop.windowServer,
        .cursorSource = desktop.cursor,
        .compressionSessions = std::make_shared<CompressionSessionFactory>(std::make_shared<VideoCompression>(runtime)),
        .audioConverters = std::make_shared<DefaultAudioConverterFactory>()};
    EXPECT_FALSE(LiveStreamEngines::make(parts).windowMagnet);

    parts.appCatalog = catalog;
    parts.workspace = desktop.workspace;
    parts.accessibility = desktop.accessibility;
    const auto engines = LiveStreamEngines::make(parts);
    ASSERT_TRUE(engines.windowMagnet);
    // The second display of the scene stands in for the stage.
    const Rect stage{1512, 0, 2560, 1440};
    engines.windowMagnet->activate(2, stage);
    engines.windowMagnet->armWatchForNewWindow(4.5);
    runtime.runUntilIdle();
    const uint32_t window =
        desktop.model->openWindow({.number = 0, .ownerPid = 401, .bounds = {100, 100, 600, 400}, .title = "New"});
    runtime.advance(200ms);
    ASSERT_EQ(catalog->moveRequests().size(), 1u);
    EXPECT_EQ(
        catalog->moveRequests()[0],
        (MoveWindowRequest{
            .windowID = window, .pid = 401, .bundleID = "com.apple.Safari", .targetBounds = {1512, 0, 2560, 1440}}));
}

}  // namespace
}  // namespace orvane
