// A session's stream, behind a fake session port, streams a physical display of the simulated desktop in H.264
// through its real engines, the LAN pacer and a real UDP flow on loopback.
// The client's socket opens every datagram with the session key, the
// reassembler rebuilds the frames and ffprobe decodes them at the size the
// capture delivered.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/control/ControlMessage.h"
#include "core/transport/MediaReassembler.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/core/transport/support/EncodedTestStreams.h"
#include "tests/host/capture/support/CaptureTestBed.h"
#include "tests/host/stream/support/FakeInputInjector.h"
#include "tests/host/stream/support/LiveStreamRig.h"
#include "tests/host/stream/support/LoopbackMediaClient.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace testing_media;

// ffprobe's "frames,width,height" of a stream file, or empty.
std::string probe(const fs::path& file) {
    const auto command = fmt::format(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height "
        "-of csv=p=0 '{}'",
        file.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[128] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    if (pclose(pipe) != 0 || !read) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(LiveStreamLoopbackNetTest, APhysicalDisplayStreamsThroughTheRealEnginesAndDecodes) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    ThreadRuntime runtime;
    NetIo io(runtime);
    ClientSocket client;
    const auto path = LoopbackMediaPath::open(io, runtime.makeQueue("test.media"), client);
    ASSERT_TRUE(path.flow);

    DesktopScene scene{.hostPid = 1};
    scene.displays = {test::sceneDisplay(1, {0, 0, 640, 360}, 640, 360, 60, true)};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 9, .bundleID = "com.apple.Safari", .name = "Safari"}};
    scene.windows = {{.number = 71, .ownerPid = 9, .bounds = {40, 30, 400, 260}, .title = "A", .colorRGB = 0x3A7BD5}};
    auto desktop = SimulatedDesktop::make(runtime, std::move(scene));
    auto capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);

    EventLog log{runtime.clock()};
    auto displays = std::make_shared<FakeVirtualDisplayManager>(log);
    displays->setOnlineDisplays({{.displayID = 1, .width = 640, .height = 360, .isMain = true}});
    auto port = FakeStreamSessionPort::make(runtime, recordingStreamServices(runtime, log, displays));
    port->injector = std::make_shared<FakeInputInjector>(log);
    auto controller = LiveStreamController::create(port, simulatedEngines(runtime, desktop, capture), port->services(),
                                                   port->record());
    controller->wirePipelineCallbacks(nullptr);
    port->withSession([&](FakeStreamSessionPort::Session& s) {
        s.crypto = std::make_shared<const PairingCrypto>(testCrypto());
        s.activePath = NetworkPathKind::lan;
        s.udpTarget = path.flow;
    });
    const StreamConfig config{.mode = CaptureMode::physicalDisplay,
                              .width = 640,
                              .height = 360,
                              .fps = 30,
                              .codec = VideoCodecType::h264High,
                              .audioCodec = AudioCodecType::none,
                              .targetBitrateKbps = 4000,
                              .maxBitrateKbps = 8000};
    ASSERT_TRUE(admitStreamConfig(*port, controller, config, true));
    const auto datagrams = client.receiveFor(2500ms, 4000);
    const auto captured = controller->engines().captureEngine->activeTargetBounds();
    bool gotStats = false, gotWindowList = false;
    for (const auto& message : port->sentMessages()) {
        gotStats = gotStats || message.get<ControlMessage::HostStats>();
        gotWindowList = gotWindowList || message.get<ControlMessage::WindowList>();
    }
    EXPECT_TRUE(gotStats);
    EXPECT_TRUE(gotWindowList);
    closeLiveStream(*port, *controller);
    path.cancel();

    const auto crypto = testCrypto();
    const SystemClock clock;
    MediaReassembler reassembler(clock, 64);
    Bytes rebuilt;
    int frames = 0;
    for (const Bytes& datagram : datagrams) {
        const auto header = PacketHeader::deserialize(datagram);
        ASSERT_TRUE(header);
        if (header->channel != PacketChannel::video && header->channel != PacketChannel::fec) continue;
        auto plaintext =
            crypto.open(datagram, PacketHeader::byteSize, header->channel, header->sequence, header->epoch, true);
        ASSERT_TRUE(plaintext) << "a datagram did not open with the session key";
        for (auto& frame : reassembler.ingestBatch(*header, *plaintext)) {
            if (rebuilt.empty() && !frame.isKeyframe) continue;
            rebuilt.insert(rebuilt.end(), frame.data.begin(), frame.data.end());
            ++frames;
        }
    }
    ASSERT_GE(frames, 10) << datagrams.size() << " datagrams";
    ASSERT_TRUE(captured);
    TempDir dir;
    const fs::path file = dir.path() / "rebuilt.h264";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(rebuilt.data()), long(rebuilt.size()));
    EXPECT_EQ(probe(file), fmt::format("{},{},{}", captured->pixelWidth, captured->pixelHeight, frames));
}

}  // namespace
}  // namespace orvane::testing
