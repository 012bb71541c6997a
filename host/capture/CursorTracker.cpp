#include "host/capture/CursorTracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/capture/WindowCatalog.h"

namespace orvane {

namespace {

using Tuning = CursorTracker::Tuning;

Rect mainDisplayBounds(const WindowServer& windowServer) {
    return windowServer.displayBounds(windowServer.mainDisplayID()).value_or(Rect{});
}

bool usable(const Rect& bounds) {
    return bounds.width > Tuning::minimumBoundsSide && bounds.height > Tuning::minimumBoundsSide;
}

// A coordinate within the area, as a share of it; not a number counts as the far edge.
float normalised(double offset, double extent) {
    const double share = offset / extent;
    if (std::isnan(share)) return 1;
    return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

}  // namespace

// What a position tick works from, copied under the lock.
struct CursorTracker::PositionCopy {
    std::optional<CachedCursorShape> cachedShape;
    bool forceNextShapeSend = false;
    uint64_t lastSentShapeHash = 0;
    float lastSentX = -1;
    float lastSentY = -1;
    bool lastSentVisible = false;
};

std::shared_ptr<CursorTracker> CursorTracker::create(Parts parts) {
    return std::make_shared<CursorTracker>(Passkey{}, std::move(parts));
}

CursorTracker::CursorTracker(Passkey, Parts parts)
    : runtime_(parts.runtime),
      cursorSource_(std::move(parts.cursorSource)),
      windowServer_(std::move(parts.windowServer)),
      mainQueue_(runtime_.mainQueue()),
      pollQueue_(runtime_.makeQueue("com.vardel.orvane.cursor.poll", QualityOfService::userInteractive)),
      shapeWorkQueue_(runtime_.makeQueue("com.vardel.orvane.cursor.shape", QualityOfService::utility)),
      activeBounds_(mainDisplayBounds(*windowServer_)),
      cachedMainBounds_(activeBounds_) {}

CursorTracker::~CursorTracker() { stopTimers(); }

void CursorTracker::stopTimers() {
    std::shared_ptr<TimerSource> position, shape;
    {
        std::lock_guard lock(stateLock_);
        isRunning_ = false;
        position = std::move(positionTimer_);
        shape = std::move(shapeTimer_);
    }
    if (position) position->cancel();
    if (shape) shape->cancel();
}

MonotonicTime CursorTracker::now() const { return runtime_.clock().monotonicNow(); }

void CursorTracker::start(int64_t fps, int64_t maxImageBytes) {
    stop();
    std::chrono::nanoseconds positionInterval;
    {
        std::lock_guard lock(stateLock_);
        forceNextShapeSend_ = true;
        isRunning_ = true;
        activePosIntervalNs_ =
            1'000'000'000ULL / static_cast<uint64_t>(std::clamp(fps, Tuning::minFps, Tuning::maxFps));
        isIdleThrottled_ = false;
        lastMotionTime_ = now();
        lastMainBoundsRefresh_ = MonotonicTime{};
        stationaryShapeTick_ = 0;
        const int64_t budget = std::clamp(maxImageBytes, Tuning::minImageBytes, Tuning::maxImageBytes);
        if (budget != maxUDPImageBytes_) {
            // Shapes rendered for another budget would break it or waste it.
            cachedShape_.reset();
            shapeCacheByHash_.clear();
            shapeCacheOrder_.clear();
            lastSentShapeHash_ = 0;
        }
        maxUDPImageBytes_ = budget;
        positionInterval = std::chrono::nanoseconds(activePosIntervalNs_);
    }

    std::weak_ptr<CursorTracker> weak = weak_from_this();
    mainQueue_->async([weak] {
        if (auto self = weak.lock()) self->shapeTick();
    });
    auto shape = runtime_.makeTimer(mainQueue_);
    shape->setHandler([weak] {
        if (auto self = weak.lock()) self->shapeTick();
    });
    auto position = runtime_.makeTimer(pollQueue_);
    position->setHandler([weak] {
        if (auto self = weak.lock()) self->positionTick();
    });

    // A stop() racing this start wins: the new timers never run.
    std::shared_ptr<TimerSource> oldPosition, oldShape;
    bool running;
    {
        std::lock_guard lock(stateLock_);
        running = isRunning_;
        if (running) {
            oldPosition = std::exchange(positionTimer_, position);
            oldShape = std::exchange(shapeTimer_, shape);
        }
    }
    if (oldPosition) oldPosition->cancel();
    if (oldShape) oldShape->cancel();
    if (!running) {
        position->cancel();
        shape->cancel();
        return;
    }
    shape->schedule(Tuning::shapeInterval, Tuning::shapeInterval, Tuning::shapeLeeway);
    position->schedule(positionInterval, positionInterval, Tuning::positionLeeway);
}

void CursorTracker::stop() {
    stopTimers();
    // The last sampled image is the main queue's to forget, so a shape tick
    // still queued there sees a consistent picture.
    auto forget = [](CursorTracker& self) {
        std::lock_guard lock(self.stateLock_);
        self.lastSampledCursorImage_.reset();
    };
    if (mainQueue_->isCurrent()) {
        forget(*this);
    } else {
        mainQueue_->async([weak = weak_from_this(), forget] {
            if (auto self = weak.lock()) forget(*self);
        });
    }
}

void CursorTracker::updateCaptureTarget(CaptureMode mode, Rect bounds, std::optional<uint32_t> windowID) {
    std::lock_guard lock(stateLock_);
    captureMode_ = mode;
    activeBounds_ = bounds;
    trackedWindowID_ = windowID;
    if (mode == CaptureMode::virtualMirror && usable(bounds)) {
        cachedMainBounds_ = bounds;
        lastMainBoundsRefresh_ = MonotonicTime{};  // the next tick reads the main display afresh
    }
    forceNextShapeSend_ = true;
}

void CursorTracker::forceFullShapeResync() {
    std::lock_guard lock(stateLock_);
    forceNextShapeSend_ = true;
}

void CursorTracker::setOnCursorUpdate(std::function<void(const CursorPacket&)> callback) {
    std::lock_guard lock(stateLock_);
    onCursorUpdate_ = std::move(callback);
}

CursorTracker::DebugState CursorTracker::debugState() const {
    std::lock_guard lock(stateLock_);
    return {.isRunning = isRunning_,
            .activePosIntervalNs = activePosIntervalNs_,
            .isIdleThrottled = isIdleThrottled_,
            .maxUDPImageBytes = maxUDPImageBytes_,
            .cachedShape = cachedShape_,
            .shapeCacheOrder = shapeCacheOrder_,
            .lastSentShapeHash = lastSentShapeHash_,
            .forceNextShapeSend = forceNextShapeSend_,
            .captureMode = captureMode_,
            .activeBounds = activeBounds_};
}

// ---- position ----------------------------------------------------------------------------------

void CursorTracker::positionTick() {
    const auto location = cursorSource_->pointerLocation();
    if (!location) return;
    const MonotonicTime tickTime = now();

    std::unique_lock lock(stateLock_);
    if (!isRunning_) return;
    if (captureMode_ == CaptureMode::singleWindow && trackedWindowID_ &&
        tickTime - lastWindowBoundsRefresh_ >= Tuning::windowBoundsRefresh) {
        if (auto bounds = refreshedWindowBounds(lock, tickTime)) activeBounds_ = *bounds;
    }
    const PositionCopy copy{.cachedShape = cachedShape_,
                            .forceNextShapeSend = forceNextShapeSend_,
                            .lastSentShapeHash = lastSentShapeHash_,
                            .lastSentX = lastSentX_,
                            .lastSentY = lastSentY_,
                            .lastSentVisible = lastSentVisible_};
    const Rect target = targetBounds(lock, tickTime);
    lock.unlock();

    if (!(target.width > 1 && target.height > 1)) return;
    if (auto packet = decide(copy, *location, target)) {
        send(*packet, tickTime);
    } else {
        throttleIfIdle(tickTime);
    }
}

std::optional<Rect> CursorTracker::refreshedWindowBounds(std::unique_lock<std::mutex>& lock, MonotonicTime tickTime) {
    lastWindowBoundsRefresh_ = tickTime;
    const uint32_t windowID = *trackedWindowID_;
    lock.unlock();
    auto bounds = WindowCatalog::windowBounds(*windowServer_, windowID);
    lock.lock();
    if (bounds && usable(*bounds)) return bounds;
    return std::nullopt;
}

Rect CursorTracker::targetBounds(std::unique_lock<std::mutex>& lock, MonotonicTime tickTime) {
    if (captureMode_ != CaptureMode::virtualMirror) return activeBounds_;
    if (tickTime - lastMainBoundsRefresh_ >= Tuning::mainBoundsRefresh) {
        const Rect fallback = activeBounds_;
        lock.unlock();
        const Rect main = mainDisplayBounds(*windowServer_);
        lock.lock();
        if (!usable(main)) return fallback;
        cachedMainBounds_ = main;
        lastMainBoundsRefresh_ = tickTime;
        return main;
    }
    return cachedMainBounds_.width > Tuning::minimumBoundsSide ? cachedMainBounds_ : activeBounds_;
}

std::optional<CursorPacket> CursorTracker::decide(const PositionCopy& copy, Point location, const Rect& target) const {
    CursorPacket packet;
    packet.x = normalised(location.x - target.x, target.width);
    packet.y = normalised(location.y - target.y, target.height);
    packet.visible = target.contains(location);
    const bool moved = std::fabs(packet.x - copy.lastSentX) > Tuning::movementThreshold ||
                       std::fabs(packet.y - copy.lastSentY) > Tuning::movementThreshold ||
                       packet.visible != copy.lastSentVisible;
    if (!copy.cachedShape) {
        if (!moved) return std::nullopt;
        packet.shapeHash = 1;
        return packet;
    }
    const auto& shape = *copy.cachedShape;
    const bool fullShape = copy.forceNextShapeSend || shape.hash != copy.lastSentShapeHash;
    if (!fullShape && !moved) return std::nullopt;
    packet.shapeHash = shape.hash;
    packet.hotSpotX = shape.hotSpotX;
    packet.hotSpotY = shape.hotSpotY;
    packet.width = shape.width;
    packet.height = shape.height;
    if (fullShape) packet.pngData = shape.pngData;
    return packet;
}

void CursorTracker::send(const CursorPacket& packet, MonotonicTime tickTime) {
    std::shared_ptr<TimerSource> position, shape;
    std::function<void(const CursorPacket&)> callback;
    std::chrono::nanoseconds positionInterval;
    {
        std::lock_guard lock(stateLock_);
        lastSentX_ = packet.x;
        lastSentY_ = packet.y;
        lastSentVisible_ = packet.visible;
        lastMotionTime_ = tickTime;
        if (packet.pngData) {
            lastSentShapeHash_ = packet.shapeHash;
            forceNextShapeSend_ = false;
        }
        if (isIdleThrottled_) {
            isIdleThrottled_ = false;
            position = positionTimer_;
            shape = shapeTimer_;
        }
        positionInterval = std::chrono::nanoseconds(activePosIntervalNs_);
        callback = onCursorUpdate_;
    }
    if (position) position->schedule(positionInterval, positionInterval, Tuning::positionLeeway);
    if (shape) shape->schedule(Tuning::shapeInterval, Tuning::shapeInterval, Tuning::shapeLeeway);
    if (callback) callback(packet);
}

void CursorTracker::throttleIfIdle(MonotonicTime tickTime) {
    std::shared_ptr<TimerSource> position, shape;
    {
        std::lock_guard lock(stateLock_);
        if (!isRunning_ || isIdleThrottled_ || tickTime - lastMotionTime_ < Tuning::idleAfter) return;
        isIdleThrottled_ = true;
        position = positionTimer_;
        shape = shapeTimer_;
    }
    if (position)
        position->schedule(Tuning::idlePositionInterval, Tuning::idlePositionInterval, Tuning::idlePositionLeeway);
    if (shape) shape->schedule(Tuning::idleShapeInterval, Tuning::idleShapeInterval, Tuning::idleShapeLeeway);
}

}  // namespace orvane
