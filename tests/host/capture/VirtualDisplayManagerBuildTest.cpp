#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/capture/VirtualDisplayManager.h"
#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::request;
using test::VirtualDisplayTestBed;
using Lines = std::vector<std::string>;

constexpr uint32_t firstVirtualID = 3;  // one past the scene's displays

TEST(VirtualDisplayManagerBuildTest, FirstAcquisitionCreatesTheDisplayFromItsDescriptor) {
    VirtualDisplayTestBed bed;
    const auto acquired = bed.acquire(request(2420, 1668, 2, 60));
    EXPECT_EQ(acquired, (VirtualDisplayManager::Acquisition{firstVirtualID, 1}));
    EXPECT_EQ(bed.traces, (Lines{"  stage VD-BUILD-R3-1606 start mirrored=false", "  stage action=createFresh +0ms",
                                 "  stage fast-path-miss-V2 +0ms", "  stage created +0ms", "  stage mode-selected +0ms",
                                 "acquire 2420x1668 logical=1210x834 took 0ms id=3"}));

    const auto descriptors = bed.desktop.virtualDisplays->descriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    const auto& descriptor = descriptors[0];
    EXPECT_EQ(descriptor.name, "Orvane Retina");
    EXPECT_EQ(descriptor.maxPixelsWide, 3840u);
    EXPECT_EQ(descriptor.maxPixelsHigh, 3840u);
    EXPECT_NEAR(descriptor.sizeInMillimeters.width, 187.47, 0.01);
    EXPECT_EQ(descriptor.sizeInMillimeters.height, descriptor.sizeInMillimeters.width);
    EXPECT_EQ(descriptor.vendorID, 0x4F56u);
    EXPECT_EQ(descriptor.productID, 0x2701u);
    EXPECT_EQ(descriptor.serialNum, 1u);
    EXPECT_EQ(descriptor.redPrimary, (Point{0.68, 0.32}));
    EXPECT_EQ(descriptor.greenPrimary, (Point{0.265, 0.69}));
    EXPECT_EQ(descriptor.bluePrimary, (Point{0.15, 0.06}));
    EXPECT_EQ(descriptor.whitePoint, (Point{0.3127, 0.329}));
    ASSERT_TRUE(descriptor.queue);
    EXPECT_EQ(descriptor.queue->label(), "com.vardel.orvane.virtualdisplay");

    const auto display = bed.desktop.model->display(firstVirtualID);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->mode, (DisplayMode{1210, 834, 2420, 1668, 60}));
    EXPECT_EQ(bed.manager->currentDisplayID(), firstVirtualID);
    EXPECT_EQ(bed.manager->currentConfiguration(), request(2420, 1668, 2, 60));
}

TEST(VirtualDisplayManagerBuildTest, TheSameRequestAgainIsDoneWithoutOfferingYetRaisesTheGeneration) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(2420, 1668, 2, 60));
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)), (VirtualDisplayManager::Acquisition{firstVirtualID, 2}));
    EXPECT_EQ(bed.traces, (Lines{"  stage VD-BUILD-R3-1606 start mirrored=false", "  stage action=done +0ms",
                                 "acquire 2420x1668 logical=1210x834 took 0ms id=3"}));
    EXPECT_EQ(bed.recordLines(mark), Lines{});
}

TEST(VirtualDisplayManagerBuildTest, ALargerRequestRemovesTheOldDisplayBeforeMakingTheNewOne) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(2420, 1668, 2, 60));
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(5120, 2880, 2, 60)), (VirtualDisplayManager::Acquisition{4, 2}));
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=createFresh", "fast-path-miss-V2",
                                   "created", "mode-selected"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 removed 3", "0 created 4", "0 offered 4 rotation=0 accepted"}));
    EXPECT_FALSE(bed.desktop.model->display(firstVirtualID).has_value());
    EXPECT_EQ(bed.desktop.virtualDisplays->descriptors().back().maxPixelsWide, 5120u);
}

TEST(VirtualDisplayManagerBuildTest, ARequestTheDisplayListsSwitchesItsMode) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));  // offers 1920 × 1080 and 1080 × 1920 at 60 and 120 Hz
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(1920, 1080, 1, 120)).displayID, firstVirtualID);
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=switchExistingMode"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 modeSet 3 1920x1080px1920x1080@120"}));
    EXPECT_EQ(bed.manager->currentConfiguration(), request(1920, 1080, 1, 120));
}

TEST(VirtualDisplayManagerBuildTest, ARefusedSwitchIsTriedOnceMoreBeforeRebuilding) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->failDisplayStep(DisplayStep::setDisplayMode);
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(1920, 1080, 1, 120)).displayID, firstVirtualID);
    EXPECT_EQ(bed.stages(),
              (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=switchExistingMode", "fast-path-miss-V2"}));

    // Refused twice, the display is rebuilt.
    bed.desktop.model->failDisplayStep(DisplayStep::setDisplayMode, 2);
    bed.traces.clear();
    EXPECT_EQ(bed.acquire(request(1080, 1920, 1, 60)).displayID, 4u);
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=switchExistingMode",
                                   "fast-path-miss-V2", "created", "mode-selected"}));
}

TEST(VirtualDisplayManagerBuildTest, ARequestTheDisplayDoesNotListIsOfferedAndSearched) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)).displayID, firstVirtualID);
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=applyAndPoll", "fast-path-miss-V2",
                                   "applySettings=true", "selectBestDone"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 offered 3 rotation=0 accepted"}));
    // The canvas stays the one the display was made with.
    EXPECT_EQ(bed.manager->rotationNeeded(request(1080, 1920, 1, 60)), 90u);
}

TEST(VirtualDisplayManagerBuildTest, ARejectedOfferRebuildsTheDisplay) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->failDisplayStep(DisplayStep::applySettings);
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)), (VirtualDisplayManager::Acquisition{4, 2}));
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=applyAndPoll", "fast-path-miss-V2",
                                   "applySettings=false", "created", "mode-selected"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 offered 3 rotation=0 refused", "0 removed 3", "0 created 4",
                                            "0 offered 4 rotation=0 accepted"}));
}

TEST(VirtualDisplayManagerBuildTest, AnUnsettledModeOfTheSameRequestIsPolledIntoPlace) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->setDisplayMode(firstVirtualID, {1920, 1080, 1920, 1080, 120});
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(1920, 1080, 1, 60)).generation, 2u);
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=false", "action=pollExisting", "fast-path-miss-V2",
                                   "pollExisting-selected"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 modeSet 3 1920x1080px1920x1080@60"}));
}

// The window server puts a new display first at the wrong rate and takes
// the mode it is then asked for only 50 ms later.
TEST(VirtualDisplayManagerBuildTest, ALateAndWronglyRatedDisplayIsSearchedIntoPlace) {
    VirtualDisplayTestBed bed;
    bed.desktop.model->setVirtualDisplayBehaviour({.adoptionDelay = 50ms, .adoptsWrongRateFirst = true});

    bed.acquire(request(1920, 1080, 1, 60));
    EXPECT_EQ(bed.traces.back(), "acquire 1920x1080 logical=1920x1080 took 60ms id=3");
    EXPECT_EQ(bed.traces[bed.traces.size() - 2], "  stage mode-selected +60ms");  // the sixth check at 60 ms
    EXPECT_EQ(bed.recordLines(),
              (Lines{"0 created 3", "0 offered 3 rotation=0 accepted", "0 modeSet 3 1920x1080px1920x1080@60"}));
    EXPECT_EQ(bed.desktop.model->display(firstVirtualID)->mode.refreshRateHz, 60);
}

// Only 120 Hz is offered, the display takes nothing by itself, and the
// request is for 60 Hz: the search holds out for the right rate for 16 rounds.
TEST(VirtualDisplayManagerBuildTest, AnExactModeOnlyAtTheWrongRateIsSetAtRound16) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->setVirtualDisplayBehaviour({.adoptsOfferedModes = false, .offeredRateHz = 120});
    const int64_t started = bed.elapsedMs();
    const size_t mark = bed.recordMark();
    bed.traces.clear();

    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)).displayID, firstVirtualID);
    // Rounds 0 to 15 wait 12 ms each; round 16 sets the mode, then 12 checks
    // for the right rate fail, 11 × 12 ms; the loose match still commits.
    EXPECT_EQ(bed.recordLines(mark), (Lines{fmt::format("{} offered 3 rotation=0 accepted", started),
                                            fmt::format("{} modeSet 3 1210x834px2420x1668@120", started + 192)}));
    EXPECT_EQ(bed.traces[bed.traces.size() - 2], "  stage selectBestDone +324ms");
    EXPECT_EQ(bed.manager->currentConfiguration(), request(2420, 1668, 2, 60));
}

TEST(VirtualDisplayManagerBuildTest, TheSearchSetsTheBestModeAfterRound29OnlyWhenItScores500) {
    struct Case {
        const char* what;
        std::vector<DisplayMode> modes;
        Lines records;
    };
    const Case cases[] = {
        {"nothing scores 500", {{2560, 1440, 5120, 2880, 60}, {1280, 720, 2560, 1440, 60}}, {}},
        {"points match, pixels do not (870)",
         {{2560, 1440, 5120, 2880, 60}, {1920, 1080, 3840, 2160, 60}},
         {"348 modeSet 2 1920x1080px3840x2160@60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDisplayTestBed bed;
        bed.desktop.model->setDisplayModes(test::externalID, c.modes);
        bed.run([&] {
            bed.manager->selectBestMode(test::externalID, request(1920, 1080, 1, 60));
            return true;
        });
        EXPECT_EQ(bed.recordLines(), c.records);
        EXPECT_EQ(bed.elapsedMs(), 348);  // 29 waits of 12 ms; the set mode is taken at the first check
    }
}

TEST(VirtualDisplayManagerBuildTest, FailuresToMakeTheDisplayLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::optional<VirtualDisplayClass> missing;
        std::optional<DisplayStep> failing;
        VirtualDisplayError error;
    };
    const Case cases[] = {
        {"no display class", VirtualDisplayClass::display, {}, VirtualDisplayError::runtimeClassesUnavailable()},
        {"no mode class", VirtualDisplayClass::mode, {}, VirtualDisplayError::runtimeClassesUnavailable()},
        {"descriptor",
         {},
         DisplayStep::makeDescriptor,
         VirtualDisplayError::allocationFailed("CGVirtualDisplayDescriptor")},
        {"display", {}, DisplayStep::makeDisplay, VirtualDisplayError::allocationFailed("CGVirtualDisplay")},
        {"settings", {}, DisplayStep::makeSettings, VirtualDisplayError::allocationFailed("CGVirtualDisplaySettings")},
        {"rejected", {}, DisplayStep::applySettings, VirtualDisplayError::applySettingsFailed()},
        {"no ID", {}, DisplayStep::displayID, VirtualDisplayError::invalidDisplayID()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDisplayTestBed bed;
        if (c.missing) bed.desktop.virtualDisplays->setClassAvailable(*c.missing, false);
        if (c.failing) bed.desktop.model->failDisplayStep(*c.failing);
        EXPECT_EQ(bed.manager->isSupported(), !c.missing.has_value());
        const auto acquired = bed.run([&] { return bed.manager->acquireVirtualDisplay(request(1920, 1080)); });
        ASSERT_FALSE(acquired.has_value());
        EXPECT_EQ(acquired.error(), c.error);
        EXPECT_EQ(bed.manager->currentDisplayID(), std::nullopt);
        EXPECT_EQ(bed.manager->currentOwnerGeneration(), 0u);
        EXPECT_EQ(bed.desktop.model->displays().size(), 2u);  // the half-made display is gone
    }
}

TEST(VirtualDisplayManagerBuildTest, AModeThatCannotBeMadeIsLeftOut) {
    VirtualDisplayTestBed bed;
    bed.desktop.model->failDisplayStep(DisplayStep::makeMode);
    bed.acquire(request(1920, 1080, 1, 60));
    const auto modes = bed.desktop.displayConfiguration->allModes(firstVirtualID);
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->size(), 3u);  // 1920 × 1080 at 60 Hz was not made
    EXPECT_EQ(modes->front(), (DisplayMode{1920, 1080, 1920, 1080, 120}));
}

TEST(VirtualDisplayManagerBuildTest, ADisplayTheSystemEndsIsForgottenAndTheNextPlanCreates) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    std::vector<uint32_t> terminated;
    bed.manager->setOnDisplayTerminated([&](uint32_t displayID) { terminated.push_back(displayID); });

    ASSERT_TRUE(bed.desktop.virtualDisplays->endDisplay(firstVirtualID));
    bed.runtime.runUntilIdle();
    EXPECT_EQ(terminated, (std::vector<uint32_t>{firstVirtualID}));
    EXPECT_EQ(bed.manager->currentDisplayID(), std::nullopt);
    EXPECT_EQ(bed.manager->currentConfiguration(), std::nullopt);

    bed.traces.clear();
    EXPECT_EQ(bed.acquire(request(1920, 1080, 1, 60)), (VirtualDisplayManager::Acquisition{4, 2}));
    EXPECT_EQ(bed.stages()[1], "action=createFresh");
}

TEST(VirtualDisplayManagerBuildTest, ADisplayEndedDuringABuildFailsTheAcquisition) {
    VirtualDisplayTestBed bed;
    // Taken late, the new display is still being polled when the system ends it.
    bed.desktop.model->setVirtualDisplayBehaviour({.adoptionDelay = 1s});
    std::optional<std::expected<VirtualDisplayManager::Acquisition, VirtualDisplayError>> acquired;
    bed.caller->async([&] { acquired = bed.manager->acquireVirtualDisplay(request(1920, 1080, 1, 60)); });
    bed.runtime.advance(20ms);
    ASSERT_TRUE(bed.desktop.virtualDisplays->endDisplay(firstVirtualID));
    bed.runtime.advance(2s);

    ASSERT_TRUE(acquired.has_value());
    EXPECT_EQ(*acquired, std::unexpected(VirtualDisplayError::invalidDisplayID()));
    EXPECT_EQ(bed.manager->currentOwnerGeneration(), 0u);
    EXPECT_EQ(bed.stages().back(), "mode-selected");
}

TEST(VirtualDisplayManagerBuildTest, OnlyTheCurrentGenerationOrNoneRemovesTheDisplay) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    const auto owner = bed.acquire(request(1920, 1080, 1, 60));
    ASSERT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(owner.displayID, false); }));
    const size_t mark = bed.recordMark();
    const int64_t started = bed.elapsedMs();

    bed.run([&] {
        bed.manager->destroyVirtualDisplay(owner.generation - 1);
        return true;
    });
    EXPECT_EQ(bed.recordLines(mark), Lines{});
    EXPECT_TRUE(bed.manager->isPhysicalMirroringActive());
    EXPECT_EQ(bed.manager->currentDisplayID(), owner.displayID);

    bed.run([&] {
        bed.manager->destroyVirtualDisplay(std::nullopt);
        return true;
    });
    EXPECT_EQ(bed.recordLines(mark),
              (Lines{fmt::format("{} configured 1->0 2->0", started), fmt::format("{} removed 3", started + 80)}));
    EXPECT_EQ(bed.manager->state(), (VirtualDisplayState{.ownerGeneration = 2}));
}

TEST(VirtualDisplayManagerBuildTest, ReconfigureKeepsTheDisplayName) {
    VirtualDisplayTestBed bed;
    EXPECT_EQ(bed.run([&] { return bed.manager->reconfigure(1920, 1080, 1, 60); }), firstVirtualID);
    EXPECT_EQ(bed.manager->currentConfiguration()->name(), "Orvane Retina");
    bed.acquire({1920, 1080, 1, 60, "Studio"});
    EXPECT_EQ(bed.run([&] { return bed.manager->reconfigure(1280, 720, 1, 60); }), firstVirtualID);
    EXPECT_EQ(bed.manager->currentConfiguration(), (VirtualDisplayConfiguration{1280, 720, 1, 60, "Studio"}));
}

TEST(VirtualDisplayManagerBuildTest, WithoutATraceHandlerNothingIsTraced) {
    VirtualDisplayTestBed bed;
    bed.manager->setOnTrace(nullptr);
    bed.acquire(request(1920, 1080, 1, 60));
    bed.manager->traceAvailableModes(request(1920, 1080, 1, 60));
    EXPECT_TRUE(bed.traces.empty());
}

TEST(VirtualDisplayManagerBuildTest, WillTerminateReleasesMirroringRunsTheHookThenRemovesTheDisplay) {
    VirtualDisplayTestBed bed;
    const auto owner = bed.acquire(request(1920, 1080, 1, 60));
    ASSERT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(owner.displayID, false); }));
    Lines seen;
    bed.manager->setOnBeforeTerminateDestroy([&] {
        seen.push_back(fmt::format("hook mirrored={} display={}", bed.mirrorOf(test::builtInID),
                                   bed.desktop.model->display(owner.displayID).has_value()));
    });
    const size_t mark = bed.recordMark();

    bed.desktop.applicationEvents->postWillTerminate();  // as the main queue would
    bed.runtime.runUntilIdle();
    EXPECT_EQ(seen, (Lines{"hook mirrored=0 display=true"}));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 configured 1->0 2->0", "0 removed 3"}));
    EXPECT_EQ(bed.manager->currentDisplayID(), std::nullopt);
}

TEST(VirtualDisplayManagerBuildTest, DestroyingTheManagerReleasesAndRemovesWithoutTheHook) {
    VirtualDisplayTestBed bed;
    const auto owner = bed.acquire(request(1920, 1080, 1, 60));
    ASSERT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(owner.displayID, false); }));
    bool hookRan = false;
    bed.manager->setOnBeforeTerminateDestroy([&] { hookRan = true; });
    const size_t mark = bed.recordMark();

    bed.manager.reset();
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 configured 1->0 2->0", "0 removed 3"}));
    EXPECT_FALSE(hookRan);
    bed.desktop.applicationEvents->postWillTerminate();  // the observer went with the manager
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(hookRan);
}

}  // namespace
}  // namespace orvane
