// Frames per second of the X11 capture of a 1920x1080 Xvfb screen: a bare
// xcb_shm_get_image loop beside our grab-and-convert into native-size BGRA
// buffers (the goal: at least 0.9 of the bare loop) and into NV12. Native
// BGRA buffers are the pool's MIT-SHM segments, written by the server
// directly ("direct": the share of frames that took that path).

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/shm.h>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/FrameScaler.h"
#include "platform/x11/X11FrameGrabber.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

testing::XvfbSession* server() {
    static auto session = testing::XvfbSession::start();
    return session ? session->get() : nullptr;
}

void BM_BareShmGetImage(benchmark::State& state) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvfb cannot start");
    xcb_connection_t* connection = xcb_connect(x->display().c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const size_t bytes = size_t{screenWidth} * screenHeight * 4;
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = ::shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    std::free(xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, static_cast<uint32_t>(id), 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    for (auto _ : state) {
        auto* reply =
            xcb_shm_get_image_reply(connection,
                                    xcb_shm_get_image(connection, screen->root, 0, 0, screenWidth, screenHeight, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                                    nullptr);
        benchmark::DoNotOptimize(reply);
        std::free(reply);
    }
    state.SetItemsProcessed(state.iterations());
    xcb_shm_detach(connection, segment);
    ::shmdt(address);
    xcb_disconnect(connection);
}
BENCHMARK(BM_BareShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our capture's work per frame: the damage check, the grab and the
// conversion into a pool-sized buffer of the format.
void captureInto(benchmark::State& state, PixelFormat format, int width, int height) {
    auto* x = server();
    if (x == nullptr) return state.SkipWithError("Xvfb cannot start");
    auto grabber = X11FrameGrabber::open(x->display());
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
        const Rect screen{0, 0, screenWidth, screenHeight};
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

void BM_CaptureBgraNative(benchmark::State& state) { captureInto(state, PixelFormat::bgra, screenWidth, screenHeight); }
BENCHMARK(BM_CaptureBgraNative)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureNv12Native(benchmark::State& state) {
    captureInto(state, PixelFormat::yuv420v8, screenWidth, screenHeight);
}
BENCHMARK(BM_CaptureNv12Native)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureNv12To720p(benchmark::State& state) { captureInto(state, PixelFormat::yuv420v8, 1280, 720); }
BENCHMARK(BM_CaptureNv12To720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
