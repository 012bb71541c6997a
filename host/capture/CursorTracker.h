#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/control/StreamModel.h"
#include "core/wire/CursorPacket.h"
#include "host/capture/CursorShapeEncoder.h"
#include "platform/desktop/CursorSource.h"
#include "platform/desktop/WindowServer.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Reports the Mac's pointer to the streaming client, since the captured
// picture leaves the cursor out. It decides when a packet goes out and what it
// carries; the session sends it on the cursor channel.
//
// - Position: the pointer normalised to the captured area (0 … 1 on each
//   axis, pinned to the nearest edge outside it, with `visible` false),
//   polled at 60 to 120 Hz and sent when it moved by more than 0.00025 or its
//   visibility changed; after 1.5 s without a packet the poll drops to 33 ms
//   and the shape tick to 500 ms, and the next packet restores both.
// - Shape: the system cursor, sampled every 66 ms on the main queue (every
//   fifth tick while the pointer rests), hashed and encoded as a PNG within
//   the image budget on the shape queue, cached (24 shapes, oldest out). A
//   packet carries the PNG only when the shape differs from the one last sent
//   or a full re-sync was asked for; every other packet names it by hash.
//   Until a first shape is encoded, packets carry shape hash 1 and no image.
//
// Queues: "com.vardel.orvane.cursor.poll" (position ticks and the callback),
// the main queue (shape sampling) and "com.vardel.orvane.cursor.shape"
// (hashing and encoding). Every time comes from the runtime's clock and every
// timer from the runtime. All members may be called from any thread.
class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<const CursorSource> cursorSource;
        std::shared_ptr<const WindowServer> windowServer;
    };

    // The timings and limits, in one place.
    struct Tuning {
        static constexpr int64_t minFps = 60, maxFps = 120;  // 16666666 ns … 8333333 ns
        static constexpr int64_t minImageBytes = 800, maxImageBytes = 16000;
        static constexpr std::chrono::milliseconds shapeInterval{66}, shapeLeeway{15};
        static constexpr std::chrono::milliseconds positionLeeway{1};
        static constexpr std::chrono::milliseconds idlePositionInterval{33}, idlePositionLeeway{4};
        static constexpr std::chrono::milliseconds idleShapeInterval{500}, idleShapeLeeway{100};
        static constexpr std::chrono::milliseconds idleAfter{1500};
        static constexpr std::chrono::milliseconds restingAfter{500};  // then only every fifth shape tick samples
        static constexpr int64_t restingSampleEvery = 5;
        static constexpr std::chrono::milliseconds windowBoundsRefresh{150};
        static constexpr std::chrono::milliseconds mainBoundsRefresh{1000};
        static constexpr float movementThreshold = 0.00025f;
        static constexpr size_t shapeCacheCapacity = 24;
        static constexpr double minimumBoundsSide = 10;  // looked-up bounds smaller than this are ignored
    };

    // What the tracker holds, for tests.
    struct DebugState {
        bool isRunning = false;
        uint64_t activePosIntervalNs = 0;
        bool isIdleThrottled = false;
        int64_t maxUDPImageBytes = 0;
        std::optional<CachedCursorShape> cachedShape{};
        std::vector<uint64_t> shapeCacheOrder{};
        uint64_t lastSentShapeHash = 0;
        bool forceNextShapeSend = false;
        CaptureMode captureMode = CaptureMode::virtualDisplay;
        Rect activeBounds{};
    };

    static std::shared_ptr<CursorTracker> create(Parts parts);
    CursorTracker(Passkey, Parts parts);
    ~CursorTracker();

    CursorTracker(const CursorTracker&) = delete;
    CursorTracker& operator=(const CursorTracker&) = delete;

    // (Re)starts tracking with the stream's frame rate (60 … 120 Hz polling)
    // and the PNG budget in bytes (800 … 16000; a new budget empties the shape
    // caches). The next packet carries the full shape.
    void start(int64_t fps, int64_t maxImageBytes);
    // Stops the timers; the caches, the last sent shape and the bounds stay.
    void stop();
    // What is captured now; the next packet carries the full shape.
    void updateCaptureTarget(CaptureMode mode, Rect bounds, std::optional<uint32_t> windowID);
    // The next position tick sends the full shape (keyframe requests).
    void forceFullShapeResync();

    // Called on the poll queue, outside the tracker's lock, at most once per
    // position tick. The receiver may call any member.
    void setOnCursorUpdate(std::function<void(const CursorPacket&)> callback);

    DebugState debugState() const;

  private:
    struct PositionCopy;

    // Clears isRunning_ and cancels both timers.
    void stopTimers();
    void positionTick();
    void shapeTick();
    void shapeJob(RgbaImage bitmap, Point hotSpot, Size sizePoints);
    // Finishes a position tick: the packet to send, if any, from the copy.
    std::optional<CursorPacket> decide(const PositionCopy& copy, Point location, const Rect& target) const;
    std::optional<Rect> refreshedWindowBounds(std::unique_lock<std::mutex>& lock, MonotonicTime now);
    Rect targetBounds(std::unique_lock<std::mutex>& lock, MonotonicTime now);
    void send(const CursorPacket& packet, MonotonicTime now);
    void throttleIfIdle(MonotonicTime now);
    void cacheShapeLocked(CachedCursorShape shape);
    MonotonicTime now() const;

    Runtime& runtime_;
    const std::shared_ptr<const CursorSource> cursorSource_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<SerialQueue> pollQueue_;
    const std::shared_ptr<SerialQueue> shapeWorkQueue_;

    mutable std::mutex stateLock_;
    // Everything below is guarded by stateLock_.
    bool shapeWorkInFlight_ = false;
    std::weak_ptr<const CursorImage> lastSampledCursorImage_;
    Point lastSampledHotSpot_{};
    Size lastSampledImageSize_{};
    std::shared_ptr<TimerSource> positionTimer_;
    std::shared_ptr<TimerSource> shapeTimer_;
    CaptureMode captureMode_ = CaptureMode::virtualDisplay;
    Rect activeBounds_{};
    std::optional<uint32_t> trackedWindowID_;
    MonotonicTime lastWindowBoundsRefresh_{};
    std::optional<CachedCursorShape> cachedShape_;
    std::map<uint64_t, CachedCursorShape> shapeCacheByHash_;
    std::vector<uint64_t> shapeCacheOrder_;
    uint64_t lastSentShapeHash_ = 0;
    float lastSentX_ = -1;
    float lastSentY_ = -1;
    bool lastSentVisible_ = false;
    bool forceNextShapeSend_ = true;
    bool isRunning_ = false;
    int64_t maxUDPImageBytes_ = 1000;
    uint64_t activePosIntervalNs_ = 8333333;
    bool isIdleThrottled_ = false;
    MonotonicTime lastMotionTime_{};
    MonotonicTime lastMainBoundsRefresh_{};
    Rect cachedMainBounds_{};
    int64_t stationaryShapeTick_ = 0;
    std::function<void(const CursorPacket&)> onCursorUpdate_;
};

}  // namespace orvane
