// Frames per second of the X11 capture of a 1920x1080 Xvfb screen: a bare
// xcb_shm_get_image loop beside our grab-and-convert into native-size BGRA
// buffers (the goal: at least 0.9 of the bare loop) and into NV12. Native
// BGRA buffers are the pool's MIT-SHM segments, written by the server
// directly ("direct": the share of frames that took that path).
//
// The same for a virtual display of 2420x1668 on Xorg with the dummy driver
// (a RandR monitor right of the 1920x1080 output): the bare loop over its
// region beside our capture of the display, which finds its region through
// the monitor list as a stream does (goal: at least 0.9 of the bare loop).

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/shm.h>

#include <functional>
#include <memory>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/FrameScaler.h"
#include "platform/x11/X11FrameGrabber.h"
#include "platform/x11/X11VirtualDisplayService.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

testing::XvfbSession* server() {
    static auto session = testing::XvfbSession::start();
    return session ? session->get() : nullptr;
}

void bareShmGetImage(benchmark::State& state, const std::string& display, const Rect& region) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto width = static_cast<uint16_t>(region.width), height = static_cast<uint16_t>(region.height);
    const size_t bytes = size_t{width} * height * 4;
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = ::shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    std::free(xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, static_cast<uint32_t>(id), 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    for (auto _ : state) {
        auto* reply = xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, screen->root, static_cast<int16_t>(region.x), static_cast<int16_t>(region.y),
                              width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr);
        benchmark::DoNotOptimize(reply);
        std::free(reply);
    }
    state.SetItemsProcessed(state.iterations());
    xcb_shm_detach(connection, segment);
    ::shmdt(address);
    xcb_disconnect(connection);
}

void BM_BareShmGetImage(benchmark::State& state) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvfb cannot start");
    bareShmGetImage(state, x->display(), {0, 0, screenWidth, screenHeight});
}
BENCHMARK(BM_BareShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our capture's work per frame: the damage check, the grab and the
// conversion into a pool-sized buffer of the format.
// `source` gives the region to grab at each frame.
void captureInto(benchmark::State& state, const std::string& display, const std::function<Rect()>& source,
                 PixelFormat format, int width, int height) {
    auto grabber = X11FrameGrabber::open(display);
    if (!grabber) return state.SkipWithError(grabber.error().c_str());
    FrameScaler scaler;
    // As the capture stream does: BGRA buffers are MIT-SHM segments the
    // server may write into directly.
    PixelBufferPool pool({.format = format,
                          .width = width,
                          .height = height,
                          .allocator = format == PixelFormat::bgra ? (*grabber)->sharedMemoryAllocator() : nullptr});
    int direct = 0;
    for (auto _ : state) {
        (*grabber)->takeDamage();
        auto buffer = pool.takeBuffer();
        const Rect screen = source();
        auto image = (*grabber)->grabInto(screen, *buffer);
        direct += image ? 1 : 0;
        if (!image) image = (*grabber)->grab(screen);
        if (!image || !scaler.scale(*image, *buffer, true, YCbCrMatrix::bt709)) {
            return state.SkipWithError("grab failed");
        }
        benchmark::DoNotOptimize(buffer->plane(0).data);
    }
    state.counters["direct"] = static_cast<double>(direct) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void captureInto(benchmark::State& state, PixelFormat format, int width, int height) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvfb cannot start");
    captureInto(
        state, x->display(),
        [] {
            return Rect{0, 0, screenWidth, screenHeight};
        },
        format, width, height);
}

void BM_CaptureBgraNative(benchmark::State& state) { captureInto(state, PixelFormat::bgra, screenWidth, screenHeight); }
BENCHMARK(BM_CaptureBgraNative)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureNv12Native(benchmark::State& state) {
    captureInto(state, PixelFormat::yuv420v8, screenWidth, screenHeight);
}
BENCHMARK(BM_CaptureNv12Native)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureNv12To720p(benchmark::State& state) { captureInto(state, PixelFormat::yuv420v8, 1280, 720); }
BENCHMARK(BM_CaptureNv12To720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a virtual display on Xorg ----

constexpr int virtualWidth = 2420;
constexpr int virtualHeight = 1668;

// Xorg with the dummy driver and one virtual display of 2420x1668 on it.
struct VirtualDisplayServer {
    std::unique_ptr<testing::XvfbSession> session;
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<X11Displays> displays;
    std::shared_ptr<X11VirtualDisplayService> service;
    std::shared_ptr<VirtualDisplay> display;
};

VirtualDisplayServer* virtualServer() {
    static auto made = []() -> std::unique_ptr<VirtualDisplayServer> {
        auto session = testing::XvfbSession::start(testing::XvfbSession::Server::xorgDummy);
        if (!session) return nullptr;
        auto connection = X11Connection::open((*session)->display());
        if (!connection) return nullptr;
        auto result = std::make_unique<VirtualDisplayServer>();
        result->session = std::move(*session);
        result->connection = *connection;
        result->displays = std::make_shared<X11Displays>(result->connection);
        result->service =
            X11VirtualDisplayService::create({.connection = result->connection, .displays = result->displays});
        auto descriptor = result->service->makeDescriptor();
        if (!descriptor) return nullptr;
        result->display = result->service->makeDisplay(*descriptor);
        const VirtualDisplaySettings settings{.hiDPI = 1, .modes = {{virtualWidth / 2, virtualHeight / 2, 60}}};
        if (!result->display || !result->display->applySettings(settings)) return nullptr;
        return result;
    }();
    return made.get();
}

void BM_BareShmGetImageVirtualRegion(benchmark::State& state) {
    auto* x = virtualServer();
    if (x == nullptr) return state.SkipWithError("Xorg with a virtual display cannot start");
    bareShmGetImage(state, x->session->display(), x->displays->monitor(x->display->displayID())->rootPixels);
}
BENCHMARK(BM_BareShmGetImageVirtualRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureVirtualDisplayBgra(benchmark::State& state) {
    auto* x = virtualServer();
    if (x == nullptr) return state.SkipWithError("Xorg with a virtual display cannot start");
    const uint32_t displayID = x->display->displayID();
    captureInto(
        state, x->session->display(),
        [&] {
            const auto monitor = x->displays->monitor(displayID);
            return monitor ? monitor->rootPixels : Rect{};
        },
        PixelFormat::bgra, virtualWidth, virtualHeight);
}
BENCHMARK(BM_CaptureVirtualDisplayBgra)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
