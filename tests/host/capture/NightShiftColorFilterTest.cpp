#include "host/capture/NightShiftColorFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/ExternalTool.h"
#include "support/TestFrames.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<PixelBuffer> grey(PixelFormat format, int width, int height) {
    const uint32_t scale = format == PixelFormat::yuv420v8 ? 1 : 4;
    return test::makeFrame(
        format, width, height, [&](int, int) { return 126 * scale; }, [&](int, int) { return 128 * scale; });
}

class NightShiftColorFilterTest : public ::testing::Test {
  protected:
    std::shared_ptr<NightShiftColorFilter> makeFilter(bool withSource = true) {
        auto filter = NightShiftColorFilter::create(
            {runtime, defaults, withSource ? desktop.nightShift : std::shared_ptr<const NightShiftStatusSource>{}});
        filter->setOnStateChanged([this](const NightShiftLiveState& state) { reports.push_back(state); });
        return filter;
    }

    void setNightShift(bool active, std::optional<float> strength) {
        desktop.model->setNightShift(NightShiftStatus{active, strength});
    }

    VirtualRuntime runtime;
    test::TempDir folder;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    SimulatedDesktop desktop = SimulatedDesktop::make(
        runtime,
        DesktopScene{
            .hostPid = 1,
            .displays = {
                {.displayID = 1, .bounds = {0, 0, 800, 600}, .mode = {800, 600, 800, 600, 60}, .isMain = true}}});
    std::vector<NightShiftLiveState> reports;
};

TEST_F(NightShiftColorFilterTest, TheSyncSwitchDefaultsOnAndPersists) {
    auto filter = makeFilter();
    EXPECT_TRUE(filter->currentState().syncEnabled);
    EXPECT_EQ(defaults->boolValue("OrvaneHost.syncNightShift"), true);
    filter->setSyncEnabled(false);
    filter->setSyncEnabled(false);  // reported every time, changed or not
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(UserDefaults(folder / "defaults.json").boolValue("OrvaneHost.syncNightShift"), false);
    EXPECT_FALSE(makeFilter()->currentState().syncEnabled);
}

TEST_F(NightShiftColorFilterTest, TheStatusIsReadWithinItsBounds) {
    const struct {
        const char* name;
        std::optional<NightShiftStatus> status;
        NightShiftLiveState expected;
    } cases[] = {
        {"no status service", std::nullopt, {true, false, 0}},
        {"off", NightShiftStatus{false, 0.7f}, {true, false, 0}},
        {"on, strength unreadable", NightShiftStatus{true, std::nullopt}, {true, true, 0.5f}},
        {"on, not a number", NightShiftStatus{true, std::numeric_limits<float>::quiet_NaN()}, {true, true, 0}},
        {"on, negative", NightShiftStatus{true, -0.2f}, {true, true, 0}},
        {"on, over full", NightShiftStatus{true, 3.0f}, {true, true, 1}},
        {"on", NightShiftStatus{true, 0.3f}, {true, true, 0.3f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.model->setNightShift(c.status);
        EXPECT_EQ(makeFilter()->currentState(), c.expected);
    }
    setNightShift(true, 0.8f);
    EXPECT_FALSE(makeFilter(false)->currentState().isNightShiftActive);
}

TEST_F(NightShiftColorFilterTest, FramesPassUntouchedBelowTheThresholdAndOutsideTheFormats) {
    setNightShift(true, 0.005f);
    auto filter = makeFilter();
    const auto nv12 = grey(PixelFormat::yuv420v8, 128, 128);
    EXPECT_EQ(filter->processIfNeeded(nv12), nv12);

    setNightShift(true, 1.0f);
    filter = makeFilter();
    const auto bgra = std::make_shared<PixelBuffer>(PixelFormat::bgra, 128, 128);
    EXPECT_EQ(filter->processIfNeeded(bgra), bgra);
    const auto narrow = grey(PixelFormat::yuv420v8, 62, 1080);
    EXPECT_EQ(filter->processIfNeeded(narrow), narrow);
    const auto low = grey(PixelFormat::yuv422v10, 1080, 63);
    EXPECT_EQ(filter->processIfNeeded(low), low);
    filter->setSyncEnabled(false);
    EXPECT_EQ(filter->processIfNeeded(nv12), nv12);
    EXPECT_EQ(filter->debugState().passCount, 0u);
}

TEST_F(NightShiftColorFilterTest, TintedFramesComeFromAPoolRebuiltOnAChangeOfSizeOrFormat) {
    setNightShift(true, 1.0f);
    auto filter = makeFilter();
    auto input = grey(PixelFormat::yuv420v10, 128, 96);
    input->setAttachments({.primaries = ColorPrimaries::displayP3, .transfer = TransferFunction::sRGB});
    auto output = filter->processIfNeeded(input);
    ASSERT_NE(output, input);
    EXPECT_EQ(output->attachments(), input->attachments());
    EXPECT_LT(test::getSample(*output, 0, 5, 5), 126u * 4);
    auto state = filter->debugState();
    EXPECT_EQ(state.poolWidth, 128);
    EXPECT_EQ(state.poolFormat, PixelFormat::yuv420v10);
    EXPECT_EQ(state.passCount, 1u);
    filter->processIfNeeded(grey(PixelFormat::yuv422v10, 128, 96));
    state = filter->debugState();
    EXPECT_EQ(state.poolFormat, PixelFormat::yuv422v10);
    EXPECT_EQ(state.poolBuffers, 4u);
}

TEST_F(NightShiftColorFilterTest, PollingReadsAfterTwoSecondsThenEverySixAndReportsOnlyChanges) {
    auto filter = makeFilter();
    filter->setPollingActive(true);
    setNightShift(true, 0.8f);
    runtime.advance(1'900ms);
    EXPECT_TRUE(reports.empty());
    runtime.advance(100ms);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (NightShiftLiveState{true, true, 0.8f}));
    setNightShift(true, 0.804f);  // within 0.005: read, not reported
    runtime.advance(6s);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FLOAT_EQ(filter->currentState().strength, 0.804f);
    setNightShift(false, 0.804f);
    runtime.advance(6s);
    EXPECT_EQ(reports.size(), 2u);
    filter->setPollingActive(false);  // parked
    setNightShift(true, 0.5f);
    runtime.advance(60s);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(NightShiftColorFilterTest, SwitchingSyncOnWhilePollingReadsAfterOneSecond) {
    auto filter = makeFilter();
    filter->setSyncEnabled(false);
    filter->setPollingActive(true);
    setNightShift(true, 0.6f);
    runtime.advance(10s);  // sync off: nothing is read
    EXPECT_FALSE(filter->currentState().isNightShiftActive);
    reports.clear();
    filter->setSyncEnabled(true);
    ASSERT_EQ(reports.size(), 1u);  // the switch itself reports
    runtime.advance(1s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (NightShiftLiveState{true, true, 0.6f}));
}

TEST_F(NightShiftColorFilterTest, TheFramePathRefreshesAtMostOncePerOnePointTwoSeconds) {
    auto filter = makeFilter();
    setNightShift(true, 0.9f);
    const auto frame = grey(PixelFormat::yuv420v8, 128, 128);
    runtime.advance(1'100ms);
    EXPECT_EQ(filter->processIfNeeded(frame), frame);
    runtime.runUntilIdle();
    EXPECT_FALSE(filter->currentState().isNightShiftActive);  // too soon: no read
    runtime.advance(200ms);
    EXPECT_EQ(filter->processIfNeeded(frame), frame);  // the read is posted; this frame is not held up
    EXPECT_TRUE(filter->debugState().refreshInFlight);
    filter->processIfNeeded(frame);
    runtime.runUntilIdle();
    EXPECT_TRUE(filter->currentState().isNightShiftActive);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_NE(filter->processIfNeeded(frame), frame);
}

}  // namespace
}  // namespace orvane
