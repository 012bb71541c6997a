#include "host/capture/CursorTracker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr Rect mainBounds{0, 0, 1440, 900};

DesktopScene trackerScene() {
    DesktopScene scene{.hostPid = 100};
    scene.displays = {{.displayID = 1, .bounds = mainBounds, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = 100, .bundleID = "com.vardel.orvane.mac"}};
    scene.pointer.location = {720, 450};
    return scene;
}

// The desktop's pointer, with a cursor the test sets and counts of how often
// each side was read (position ticks and shape samples).
class ScriptedCursorSource final : public CursorSource {
  public:
    explicit ScriptedCursorSource(std::shared_ptr<const DesktopModel> model) : model_(std::move(model)) {}

    std::optional<Point> pointerLocation() const override {
        ++locationReads;
        return model_->pointerLocation();
    }
    std::optional<SystemCursor> currentSystemCursor() const override {
        ++cursorReads;
        std::lock_guard lock(mutex_);
        return cursor_;
    }
    SystemCursor arrowCursor() const override { return {}; }  // no picture until the test gives one

    void setCursor(std::optional<SystemCursor> cursor) {
        std::lock_guard lock(mutex_);
        cursor_ = std::move(cursor);
    }

    mutable std::atomic<int> locationReads = 0;
    mutable std::atomic<int> cursorReads = 0;

  private:
    std::shared_ptr<const DesktopModel> model_;
    mutable std::mutex mutex_;
    std::optional<SystemCursor> cursor_;
};

// A square cursor of one colour: distinct colours are distinct shapes.
SystemCursor squareCursor(uint8_t shade) {
    RgbaImage pixels = RgbaImage::transparent(16, 16);
    for (size_t i = 0; i < pixels.pixels.size(); i += 4) {
        pixels.pixels[i] = shade;
        pixels.pixels[i + 3] = 255;
    }
    return {CursorImage::make({16, 16}, {std::move(pixels)}), {1, 1}};
}

class CursorTrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tracker->setOnCursorUpdate([this](const CursorPacket& packet) { packets.push_back(packet); });
    }

    // Starts with the arrow already shown and runs until its full shape is sent.
    void startWithShape(int64_t fps = 60, int64_t budget = 1000) {
        source->setCursor(builtInCursor(CursorShape::arrow));
        tracker->start(fps, budget);
        runtime.advance(100ms);
        ASSERT_FALSE(packets.empty());
        ASSERT_TRUE(packets.back().pngData.has_value());
        packets.clear();
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, trackerScene());
    std::shared_ptr<ScriptedCursorSource> source = std::make_shared<ScriptedCursorSource>(desktop.model);
    std::shared_ptr<CursorTracker> tracker = CursorTracker::create({runtime, source, desktop.windowServer});
    std::vector<CursorPacket> packets;
};

TEST_F(CursorTrackerTest, ThePositionPeriodFollowsTheFrameRateWithin60To120Hz) {
    const struct {
        int64_t fps;
        uint64_t periodNs;
    } cases[] = {{30, 16'666'666}, {60, 16'666'666}, {90, 11'111'111}, {120, 8'333'333}, {240, 8'333'333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        tracker->stop();
        runtime.runUntilIdle();
        const int before = source->locationReads;
        tracker->start(c.fps, 1000);
        EXPECT_EQ(tracker->debugState().activePosIntervalNs, c.periodNs);
        runtime.advance(std::chrono::nanoseconds(c.periodNs - 1));
        EXPECT_EQ(source->locationReads, before);
        runtime.advance(1ns);
        EXPECT_EQ(source->locationReads, before + 1);
        runtime.advance(std::chrono::nanoseconds(c.periodNs * 3));
        EXPECT_EQ(source->locationReads, before + 4);
    }
}

TEST_F(CursorTrackerTest, TheFirstTickSendsHashOneWithoutAnImageAndTheFullShapeFollowsOnceEncoded) {
    tracker->start(60, 1000);  // no cursor picture yet
    runtime.advance(17ms);
    ASSERT_EQ(packets.size(), 1u);  // sent although the pointer never moved
    EXPECT_EQ(packets[0].shapeHash, 1u);
    EXPECT_FALSE(packets[0].pngData.has_value());
    EXPECT_EQ(packets[0].width, 0);
    EXPECT_FLOAT_EQ(packets[0].x, 0.5f);
    EXPECT_FLOAT_EQ(packets[0].y, 0.5f);
    EXPECT_TRUE(packets[0].visible);

    runtime.advance(500ms);  // still and still without a shape: nothing more
    EXPECT_EQ(packets.size(), 1u);

    source->setCursor(builtInCursor(CursorShape::arrow));
    runtime.advance(700ms);  // the shape tick samples it, the next position tick sends it
    ASSERT_EQ(packets.size(), 2u);
    const auto& full = packets[1];
    ASSERT_TRUE(full.pngData.has_value());
    EXPECT_NE(full.shapeHash, 1u);
    EXPECT_EQ(full.shapeHash, tracker->debugState().cachedShape->hash);
    EXPECT_EQ(tracker->debugState().lastSentShapeHash, full.shapeHash);
}

// Reads a PNG with Pillow, as an outside decoder would: "W H MODE".
std::string readWithPillow(const Bytes& png) {
    if (::access("/usr/bin/python3", X_OK) != 0) return "no python3";
    const auto path = std::filesystem::temp_directory_path() / ("orvane-cursor-" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::ssize(png));
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.load(); print(im.size[0], im.size[1], im.mode)\" " +
        path.string() + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST_F(CursorTrackerTest, A32PointCursorIsRenderedWithinItsBudgetAsPillowReadsIt) {
    const struct {
        int64_t budget;
        std::vector<uint16_t> candidates;  // longer side, in order
        float scaleCap;
    } cases[] = {{1000, {48, 40, 32, 24}, 1.5f}, {7800, {128, 96, 64, 48, 32}, 4.0f}};
    const SystemCursor arrow = builtInCursor(CursorShape::arrow);
    ASSERT_EQ(arrow.image->size(), (Size{32, 32}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        // The first candidate, as the tracker first draws it (with room enough to keep it).
        const int64_t roomy = c.budget < CursorShapeEncoder::largeBudgetBytes ? 3999 : 16000;
        const auto first = CursorShapeEncoder::encode(*arrow.image->rasterise(c.budget < 4000 ? 48 : 128), {32, 32},
                                                      arrow.hotSpot, roomy);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->width, c.candidates.front());
        EXPECT_EQ(first->height, c.candidates.front());
        EXPECT_FLOAT_EQ(first->hotSpotX, static_cast<float>(arrow.hotSpot.x) * c.scaleCap);
        EXPECT_FLOAT_EQ(first->hotSpotY, static_cast<float>(arrow.hotSpot.y) * c.scaleCap);
        EXPECT_EQ(readWithPillow(first->pngData), fmt::format("{} {} RGBA", first->width, first->height));

        tracker->start(60, c.budget);
        source->setCursor(arrow);
        runtime.advance(200ms);
        const auto shape = tracker->debugState().cachedShape;
        ASSERT_TRUE(shape.has_value());
        const bool last = shape->width == c.candidates.back();
        EXPECT_TRUE(std::ranges::find(c.candidates, shape->width) != c.candidates.end());
        EXPECT_TRUE(shape->pngData.size() <= static_cast<size_t>(c.budget) || last) << shape->pngData.size();
        EXPECT_EQ(readWithPillow(shape->pngData), fmt::format("{} {} RGBA", shape->width, shape->height));
        std::printf("budget %lld: cursor PNG %ux%u, %zu bytes\n", static_cast<long long>(c.budget), shape->width,
                    shape->height, shape->pngData.size());
    }
}

TEST_F(CursorTrackerTest, SmallMovesAreHeldBackAndAPointerOutsideIsPinnedAndInvisible) {
    startWithShape();
    const uint64_t hash = tracker->debugState().cachedShape->hash;
    desktop.model->warpPointer({720 + 0.0002 * mainBounds.width, 450});
    runtime.advance(50ms);
    EXPECT_TRUE(packets.empty());

    desktop.model->warpPointer({720 + 0.0003 * mainBounds.width, 450});
    runtime.advance(17ms);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].shapeHash, hash);
    EXPECT_FALSE(packets[0].pngData.has_value());
    EXPECT_NEAR(packets[0].x, 0.5003f, 1e-5f);
    EXPECT_GT(packets[0].width, 0);

    const struct {
        Point location;
        float x, y;
    } outside[] = {{{-50, 450}, 0, 0.5f}, {{2000, 450}, 1, 0.5f}, {{720, -3}, 0.5f, 0}, {{720, 5000}, 0.5f, 1}};
    for (const auto& c : outside) {
        SCOPED_TRACE(fmt::format("{},{}", c.location.x, c.location.y));
        packets.clear();
        desktop.model->warpPointer(c.location);
        runtime.advance(17ms);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_FALSE(packets[0].visible);
        EXPECT_FLOAT_EQ(packets[0].x, c.x);
        EXPECT_FLOAT_EQ(packets[0].y, c.y);
    }
}

TEST_F(CursorTrackerTest, AfterOneAndAHalfSecondsWithoutPacketsTheTimersIdleUntilTheNextPacket) {
    startWithShape();
    runtime.advance(1500ms);
    EXPECT_TRUE(tracker->debugState().isIdleThrottled);

    int locations = source->locationReads;
    runtime.advance(990ms);
    EXPECT_EQ(source->locationReads - locations, 30);  // every 33 ms
    const int cursors = source->cursorReads;
    runtime.advance(1000ms);
    EXPECT_EQ(source->cursorReads - cursors, 2);  // every 500 ms

    desktop.model->warpPointer({100, 100});
    runtime.advance(33ms);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_FALSE(tracker->debugState().isIdleThrottled);
    locations = source->locationReads;
    runtime.advance(100ms);
    EXPECT_EQ(source->locationReads - locations, 6);  // back to 16.7 ms
}

TEST_F(CursorTrackerTest, BudgetsAreClampedAndANewBudgetEmptiesTheShapeCaches) {
    tracker->start(60, 500);
    EXPECT_EQ(tracker->debugState().maxUDPImageBytes, 800);
    tracker->start(60, 1'000'000);
    EXPECT_EQ(tracker->debugState().maxUDPImageBytes, 16000);

    startWithShape(60, 1000);
    ASSERT_EQ(tracker->debugState().shapeCacheOrder.size(), 1u);
    tracker->start(60, 1000);  // the same budget keeps them
    EXPECT_EQ(tracker->debugState().shapeCacheOrder.size(), 1u);
    EXPECT_TRUE(tracker->debugState().cachedShape.has_value());

    tracker->start(60, 7800);
    const auto state = tracker->debugState();
    EXPECT_TRUE(state.shapeCacheOrder.empty());
    EXPECT_FALSE(state.cachedShape.has_value());
    EXPECT_EQ(state.lastSentShapeHash, 0u);
}

TEST_F(CursorTrackerTest, TheTwentyFifthShapeEvictsTheOldestAndAKnownShapeKeepsTheOrder) {
    startWithShape();
    std::vector<uint64_t> hashes = {tracker->debugState().cachedShape->hash};
    for (uint8_t shade = 1; shade < 24; ++shade) {
        source->setCursor(squareCursor(shade * 10));
        runtime.advance(100ms);
        hashes.push_back(tracker->debugState().cachedShape->hash);
    }
    ASSERT_EQ(tracker->debugState().shapeCacheOrder, hashes);

    source->setCursor(squareCursor(10));  // cached already
    runtime.advance(100ms);
    EXPECT_EQ(tracker->debugState().cachedShape->hash, hashes[1]);
    EXPECT_EQ(tracker->debugState().shapeCacheOrder, hashes);

    source->setCursor(squareCursor(250));
    runtime.advance(100ms);
    const auto order = tracker->debugState().shapeCacheOrder;
    ASSERT_EQ(order.size(), 24u);
    EXPECT_EQ(order.front(), hashes[1]);
    EXPECT_EQ(order.back(), tracker->debugState().cachedShape->hash);
}

TEST_F(CursorTrackerTest, ARetargetOrAResyncSendsTheFullShapeWhileThePointerRests) {
    startWithShape();
    runtime.advance(200ms);
    ASSERT_TRUE(packets.empty());

    tracker->updateCaptureTarget(CaptureMode::singleWindow, {0, 0, 720, 450}, std::nullopt);
    runtime.advance(17ms);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].pngData.has_value());
    EXPECT_FALSE(packets[0].visible);  // (720, 450) is the area's far corner, outside it
    EXPECT_FLOAT_EQ(packets[0].x, 1);

    packets.clear();
    tracker->forceFullShapeResync();
    runtime.advance(17ms);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].pngData.has_value());

    packets.clear();
    runtime.advance(200ms);
    EXPECT_TRUE(packets.empty());
}

TEST_F(CursorTrackerTest, StopEndsTheTicksAndKeepsTheShape) {
    startWithShape();
    tracker->stop();
    desktop.model->warpPointer({10, 10});
    const int reads = source->locationReads;
    runtime.advance(1s);
    EXPECT_EQ(source->locationReads, reads);
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(tracker->debugState().cachedShape.has_value());
}

}  // namespace
}  // namespace orvane
