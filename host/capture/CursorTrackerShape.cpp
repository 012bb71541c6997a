// The shape side of the cursor tracker: sampling the system cursor on the
// main queue, and hashing, encoding and caching it on the shape queue.
#include "host/capture/CursorTracker.h"

#include <algorithm>

namespace orvane {

void CursorTracker::shapeTick() {
    bool forced;
    int64_t budget;
    {
        std::lock_guard lock(stateLock_);
        if (!isRunning_ || shapeWorkInFlight_) return;
        if (forceNextShapeSend_ || isIdleThrottled_ || now() - lastMotionTime_ < Tuning::restingAfter) {
            stationaryShapeTick_ = 0;
        } else if (++stationaryShapeTick_ % Tuning::restingSampleEvery != 0) {
            return;
        }
        forced = forceNextShapeSend_;
        budget = maxUDPImageBytes_;
    }

    const SystemCursor cursor = cursorSource_->currentSystemCursor().value_or(cursorSource_->arrowCursor());
    if (!cursor.image) return;
    const Size size = cursor.image->size();
    {
        std::lock_guard lock(stateLock_);
        // The very same image object at the same hot spot and size: nothing new to encode.
        if (!forced && lastSampledCursorImage_.lock() == cursor.image && lastSampledHotSpot_ == cursor.hotSpot &&
            lastSampledImageSize_ == size && cachedShape_) {
            return;
        }
        lastSampledCursorImage_ = cursor.image;
        lastSampledHotSpot_ = cursor.hotSpot;
        lastSampledImageSize_ = size;
    }

    const double proposedSide = budget < CursorShapeEncoder::largeBudgetBytes ? 48 : 128;
    auto bitmap = cursor.image->rasterise(proposedSide);
    if (!bitmap) bitmap = cursor.image->rasterise(std::nullopt);
    if (!bitmap) return;
    const Size sizePoints{std::max(size.width > 0 ? size.width : bitmap->width, 1.0),
                          std::max(size.height > 0 ? size.height : bitmap->height, 1.0)};
    {
        std::lock_guard lock(stateLock_);
        shapeWorkInFlight_ = true;
    }
    shapeWorkQueue_->async(
        [weak = weak_from_this(), bitmap = std::move(*bitmap), hotSpot = cursor.hotSpot, sizePoints]() mutable {
            if (auto self = weak.lock()) self->shapeJob(std::move(bitmap), hotSpot, sizePoints);
        });
}

void CursorTracker::shapeJob(RgbaImage bitmap, Point hotSpot, Size sizePoints) {
    std::optional<int64_t> budget;
    {
        std::lock_guard lock(stateLock_);
        if (isRunning_) budget = maxUDPImageBytes_;
    }
    if (budget) {
        const uint64_t hash = CursorShapeEncoder::shapeHash(bitmap, hotSpot);
        bool known = false;
        {
            std::lock_guard lock(stateLock_);
            if (cachedShape_ && cachedShape_->hash == hash) {
                known = true;
            } else if (auto cached = shapeCacheByHash_.find(hash); cached != shapeCacheByHash_.end()) {
                cachedShape_ = cached->second;
                known = true;
            } else {
                budget = maxUDPImageBytes_;
            }
        }
        if (!known) {
            if (auto shape = CursorShapeEncoder::encode(bitmap, sizePoints, hotSpot, *budget)) {
                shape->hash = hash;
                std::lock_guard lock(stateLock_);
                cacheShapeLocked(std::move(*shape));
            }
        }
    }
    std::lock_guard lock(stateLock_);
    shapeWorkInFlight_ = false;
}

void CursorTracker::cacheShapeLocked(CachedCursorShape shape) {
    const uint64_t hash = shape.hash;
    cachedShape_ = shape;
    if (!shapeCacheByHash_.contains(hash)) {
        if (shapeCacheOrder_.size() >= Tuning::shapeCacheCapacity) {
            shapeCacheByHash_.erase(shapeCacheOrder_.front());
            shapeCacheOrder_.erase(shapeCacheOrder_.begin());
        }
        shapeCacheOrder_.push_back(hash);
    }
    shapeCacheByHash_.insert_or_assign(hash, std::move(shape));
}

}  // namespace orvane
