// Frames per second from a guest's screen over RFB, 1920x1080: a bare
// libvncclient loop (incremental updates, one after another, into its own
// framebuffer) beside our capture stream delivering each update as an NV12
// frame (the goal: at least 0.9 of the bare loop). The server is Xvnc on a
// Unix socket with its update cap lifted, and an X client repaints the whole
// screen without pause, so every update is a full 8 MB picture.

#include <benchmark/benchmark.h>

#include <rfb/rfbclient.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "platform/runtime/ThreadRuntime.h"
#include "platform/vnc/VncCaptureStream.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Fills the root window with two colours in turn until it is destroyed.
class Repainter {
  public:
    explicit Repainter(const std::string& display) {
        thread_ = std::thread([this, display] {
            xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const xcb_gcontext_t context = xcb_generate_id(connection);
            uint32_t colour = 0;
            xcb_create_gc(connection, context, screen->root, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
            for (uint32_t round = 0; !stop_; ++round) {
                colour = (round & 1) != 0 ? 0x3060C0 : 0xC06030;
                xcb_change_gc(connection, context, XCB_GC_FOREGROUND, &colour);
                xcb_poly_fill_rectangle(connection, screen->root, context, 1, &all);
                std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            }
            xcb_disconnect(connection);
        });
    }
    ~Repainter() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Server {
    std::unique_ptr<testing::XvfbSession> session;
    std::unique_ptr<Repainter> repainter;
};

Server* server() {
    static Server instance = [] {
        Server made;
        auto session = testing::XvfbSession::start(
            {.server = testing::XvfbSession::Server::xvnc, .windowManager = false, .rfbFrameRate = 1000});
        if (!session) return made;
        made.session = std::move(*session);
        made.repainter = std::make_unique<Repainter>(made.session->display());
        return made;
    }();
    return instance.session ? &instance : nullptr;
}

void quiet(const char*, ...) {}

int finishedUpdates = 0;
void countUpdate(rfbClient*) { ++finishedUpdates; }

void BM_BareLibvncclientLoop(benchmark::State& state) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvnc cannot start");
    rfbClientLog = rfbClientErr = quiet;
    rfbClient* client = rfbGetClient(8, 3, 4);
    // The pixel layout and encodings our source asks for.
    client->format.redShift = 16;
    client->format.greenShift = 8;
    client->format.blueShift = 0;
    client->appData.encodingsString = "copyrect raw";
    client->FinishedFrameBufferUpdate = countUpdate;
    client->serverHost = strdup(x->session->rfbSocketPath().c_str());
    if (!rfbInitClient(client, nullptr, nullptr)) return state.SkipWithError("cannot connect");
    for (auto _ : state) {
        const int before = finishedUpdates;
        while (finishedUpdates == before) {
            if (WaitForMessage(client, 1'000'000) <= 0 || !HandleRFBServerMessage(client)) {
                return state.SkipWithError("the connection broke");
            }
        }
        SendIncrementalFramebufferUpdateRequest(client);
    }
    state.SetItemsProcessed(state.iterations());
    std::free(client->frameBuffer);
    rfbClientCleanup(client);
}
BENCHMARK(BM_BareLibvncclientLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Counts the complete frames a stream delivers.
class FrameCounter final : public CaptureStreamOutput {
  public:
    void didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sample, StreamOutputType) override {
        if (!sample.imageBuffer) return;
        std::lock_guard guard(mutex_);
        ++frames_;
        arrived_.notify_all();
    }
    bool waitFor(uint64_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 5s, [&] { return frames_ >= count; });
    }
    uint64_t frames() {
        std::lock_guard guard(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    uint64_t frames_ = 0;
};

void sourceInto(benchmark::State& state, PixelFormat format) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvnc cannot start");
    ThreadRuntime runtime;
    auto counter = std::make_shared<FrameCounter>();
    // A refresh far above the server's update rate, so that the source is
    // measured, not its timer.
    auto stream = VncCaptureStream::create(
        {.runtime = runtime, .connection = {.socketPath = x->session->rfbSocketPath()}, .refreshRateHz = 1000},
        {.width = 1920, .height = 1080, .queueDepth = 8, .pixelFormat = format}, {});
    stream->addStreamOutput(counter, StreamOutputType::screen, runtime.makeQueue("bench.output"));
    std::promise<bool> started;
    stream->startCapture(runtime.makeQueue("bench.start"), [&](auto result) { started.set_value(result.has_value()); });
    if (!started.get_future().get()) return state.SkipWithError("the stream did not start");
    if (!counter->waitFor(1)) return state.SkipWithError("no first frame");
    uint64_t wanted = counter->frames();
    for (auto _ : state) {
        if (!counter->waitFor(++wanted)) return state.SkipWithError("no frame within 5 s");
    }
    state.SetItemsProcessed(state.iterations());
    stream->stopCapture(runtime.makeQueue("bench.stop"), [](auto) {});
}

void BM_VncSourceNv12(benchmark::State& state) { sourceInto(state, PixelFormat::yuv420v8); }
BENCHMARK(BM_VncSourceNv12)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same without a colour conversion (a copy into native-size BGRA): what
// the reader and the snapshots cost by themselves.
void BM_VncSourceBgra(benchmark::State& state) { sourceInto(state, PixelFormat::bgra); }
BENCHMARK(BM_VncSourceBgra)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
