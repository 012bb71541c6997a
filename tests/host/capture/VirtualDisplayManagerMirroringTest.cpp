#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/capture/VirtualDisplayManager.h"
#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace virtual_display_manager_mirroring_test {
namespace {

using namespace std::chrono_literals;
using test::builtInID;
using test::externalID;
using test::request;
using test::VirtualDisplayTestBed;
using Lines = std::vector<std::string>;

constexpr uint32_t virtualID = 3;

// A 1920 × 1080 virtual display (ID 3, right of both physical displays) with
// both physical displays mirroring it, traces and records since then cleared.
struct MirroredBed : VirtualDisplayTestBed {
    MirroredBed() {
        acquire(request(1920, 1080, 1, 60));
        EXPECT_TRUE(run([&] { return manager->enablePhysicalMirroring(virtualID, false); }));
        traces.clear();
        mark = recordMark();
    }
    Lines records() const { return recordLines(mark); }
    bool mirroredOntoVirtual() const { return mirrorOf(builtInID) == virtualID && mirrorOf(externalID) == virtualID; }

    size_t mark = 0;
};

TEST(VirtualDisplayManagerMirroringTest, SettingUpRecordsTheOthersAndSkipsWhatIsAlreadyInPlace) {
    VirtualDisplayTestBed bed;
    const auto owner = bed.acquire(request(1920, 1080, 1, 60));
    EXPECT_FALSE(
        bed.run([&] { return bed.manager->enablePhysicalMirroring(builtInID, true); }));  // not the virtual one
    EXPECT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, false); }));
    EXPECT_EQ(bed.manager->state(), (VirtualDisplayState{.activeDisplayID = virtualID,
                                                         .ownerGeneration = 1,
                                                         .mirrorMasterDisplayID = virtualID,
                                                         .mirroredPhysicalDisplayIDs = {builtInID, externalID}}));
    EXPECT_TRUE(bed.manager->isPhysicalMirroringActive());

    const size_t mark = bed.recordMark();
    EXPECT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, false); }));
    EXPECT_EQ(bed.recordLines(mark), Lines{});  // every display already mirrors it
    EXPECT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, true); }));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 configured 1->3 2->3"}));

    EXPECT_FALSE(bed.run([&] { return bed.manager->releasePhysicalMirroring(owner.generation - 1, false); }));
    EXPECT_FALSE(bed.run([&] { return bed.manager->releasePhysicalMirroring(std::nullopt, false); }));
    EXPECT_TRUE(bed.manager->isPhysicalMirroringActive());
    EXPECT_TRUE(bed.run([&] { return bed.manager->releasePhysicalMirroring(owner.generation, false); }));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 configured 1->3 2->3", "0 configured 1->0 2->0"}));
    EXPECT_FALSE(bed.manager->isPhysicalMirroringActive());
}

TEST(VirtualDisplayManagerMirroringTest, WithOnlyTheVirtualDisplayOnlineNothingIsMirrored) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->setDisplayOnline(builtInID, false);
    bed.desktop.model->setDisplayOnline(externalID, false);
    const size_t mark = bed.recordMark();
    EXPECT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, false); }));
    EXPECT_EQ(bed.manager->state().mirrorMasterDisplayID, virtualID);
    EXPECT_FALSE(bed.manager->isPhysicalMirroringActive());
    EXPECT_EQ(bed.recordLines(mark), Lines{});
}

TEST(VirtualDisplayManagerMirroringTest, AFailedStepCancelsAndKeepsTheRecord) {
    for (auto step : {DisplayStep::onlineDisplayList, DisplayStep::beginConfiguration, DisplayStep::configureMirror,
                      DisplayStep::completeConfiguration}) {
        SCOPED_TRACE(static_cast<int>(step));
        VirtualDisplayTestBed bed;
        bed.acquire(request(1920, 1080, 1, 60));
        bed.desktop.model->failDisplayStep(step, 1, step == DisplayStep::configureMirror ? 1 : 0);
        EXPECT_FALSE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, true); }));
        EXPECT_EQ(bed.manager->state().mirrorMasterDisplayID, 0u);
        EXPECT_EQ(bed.mirrorOf(builtInID), 0u);  // nothing half-configured
    }
}

TEST(VirtualDisplayManagerMirroringTest, ReleaseFreesDisplaysMirroringTheVirtualOneUnrecorded) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    bed.desktop.model->setMirror(externalID, virtualID);
    const size_t mark = bed.recordMark();
    EXPECT_TRUE(bed.run([&] { return bed.manager->disablePhysicalMirroring(); }));
    EXPECT_EQ(bed.recordLines(mark), (Lines{"0 configured 2->0"}));
}

TEST(VirtualDisplayManagerMirroringTest, AReconfigurationMirrorsThePhysicalDisplaysOntoTheDisplayAgain) {
    MirroredBed bed;
    bed.desktop.model->failDisplayStep(DisplayStep::applySettings);  // the fast path misses
    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)), (VirtualDisplayManager::Acquisition{virtualID, 2}));
    EXPECT_EQ(bed.traces, (Lines{"  stage VD-BUILD-R3-1606 start mirrored=true", "  stage action=applyAndPoll +0ms",
                                 "  stage mirror-reapply=false +0ms", "  stage fast-path-miss-V2 +0ms",
                                 "  stage unmirrored +45ms", "  stage applySettings=true +45ms",
                                 "  stage selectBestDone +45ms", "acquire 2420x1668 logical=1210x834 took 45ms id=3"}));
    EXPECT_EQ(bed.records(), (Lines{"0 offered 3 rotation=0 refused", "0 configured 1->0 2->0",
                                    "45 offered 3 rotation=0 accepted", "45 configured 1->3 2->3"}));
    EXPECT_TRUE(bed.mirroredOntoVirtual());
    EXPECT_EQ(bed.manager->state().mirroredPhysicalDisplayIDs, (std::vector<uint32_t>{builtInID, externalID}));
}

TEST(VirtualDisplayManagerMirroringTest, ARebuiltDisplayIsMirroredOntoToo) {
    MirroredBed bed;
    // Too large for the display: it refuses the modes, and a new one is made.
    EXPECT_EQ(bed.acquire(request(5120, 2880, 2, 60)), (VirtualDisplayManager::Acquisition{4, 2}));
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=true", "action=createFresh", "mirror-reapply=false",
                                   "fast-path-miss-V2", "unmirrored", "created", "mode-selected"}));
    EXPECT_EQ(bed.records(), (Lines{"0 offered 3 rotation=0 refused", "0 configured 1->0 2->0", "45 removed 3",
                                    "45 created 4", "45 offered 4 rotation=0 accepted", "45 configured 1->4 2->4"}));
    EXPECT_EQ(bed.manager->state().mirrorMasterDisplayID, 4u);
}

TEST(VirtualDisplayManagerMirroringTest, OnTheFastPathThePhysicalDisplaysNeverLeaveTheMirror) {
    struct Case {
        const char* what;
        std::chrono::milliseconds adoptionDelay;
        Lines stages, records;
    };
    const Case cases[] = {
        {"taken at once",
         0ms,
         {"VD-BUILD-R3-1606 start mirrored=true", "action=applyAndPoll", "mirror-reapply=true", "mirror-reapply-match"},
         {"0 offered 3 rotation=0 accepted"}},
        {"taken 30 ms late",
         30ms,
         {"VD-BUILD-R3-1606 start mirrored=true", "action=applyAndPoll", "mirror-reapply=true", "mirror-recommit"},
         {"0 offered 3 rotation=0 accepted", "0 configured 1->3 2->3", "0 modeSet 3 1210x834px2420x1668@60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MirroredBed bed;
        bed.desktop.model->setVirtualDisplayBehaviour({.adoptionDelay = c.adoptionDelay});
        EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)).displayID, virtualID);
        EXPECT_EQ(bed.stages(), c.stages);
        EXPECT_EQ(bed.records(), c.records);
        EXPECT_TRUE(bed.mirroredOntoVirtual());
        EXPECT_EQ(bed.manager->currentConfiguration(), request(2420, 1668, 2, 60));
    }
}

TEST(VirtualDisplayManagerMirroringTest, AReleaseThatFailsTwiceFailsTheBuildAndLeavesTheDisplayAsItWas) {
    MirroredBed bed;
    const auto before = bed.manager->state();
    bed.desktop.model->failDisplayStep(DisplayStep::applySettings);
    bed.desktop.model->failDisplayStep(DisplayStep::completeConfiguration, 2);

    const auto acquired = bed.run([&] { return bed.manager->acquireVirtualDisplay(request(2420, 1668, 2, 60)); });
    EXPECT_EQ(acquired, std::unexpected(VirtualDisplayError::applySettingsFailed()));
    EXPECT_EQ(bed.elapsedMs(), 50);  // one retry, 50 ms after the first
    EXPECT_EQ(bed.stages(), (Lines{"VD-BUILD-R3-1606 start mirrored=true", "action=applyAndPoll",
                                   "mirror-reapply=false", "fast-path-miss-V2"}));
    EXPECT_EQ(bed.records(), (Lines{"0 offered 3 rotation=0 refused"}));
    EXPECT_EQ(bed.manager->state(), before);
    EXPECT_EQ(bed.manager->currentConfiguration(), request(1920, 1080, 1, 60));
    EXPECT_TRUE(bed.mirroredOntoVirtual());
}

// ---- the Dock ----------------------------------------------------------------------------------

TEST(VirtualDisplayManagerMirroringTest, TheDockNeedsNoRepairWhenItCannotOrNeedNotBeSeen) {
    const Rect below{360, 1200, 1200, 80};
    struct Case {
        const char* what;
        std::function<void(VirtualDisplayTestBed&)> script;
        uint32_t displayID;
        bool visible;
    };
    const Case cases[] = {
        {"on the display",
         [](auto& bed) {
             bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1040, 1200, 80}});
         },
         builtInID, true},
        {"below it", [&](auto& bed) { bed.desktop.model->setDock({.pinnedFrame = below}); }, builtInID, false},
        {"hiding itself",
         [&](auto& bed) {
             bed.desktop.model->setDock({.pinnedFrame = below});
             bed.desktop.preferences->setAppValue("autohide", "com.apple.dock", true);
         },
         builtInID, true},
        {"untrusted",
         [&](auto& bed) {
             bed.desktop.model->setDock({.pinnedFrame = below});
             bed.desktop.model->setAccessibilityTrusted(false);
         },
         builtInID, true},
        {"no list", [&](auto& bed) { bed.desktop.model->setDock({.hasList = false}); }, builtInID, true},
        {"no Dock running",
         [&](auto& bed) {
             bed.desktop.model->setDock({.pinnedFrame = below});
             bed.desktop.model->terminateApp(test::dockPid);
         },
         builtInID, true},
        {"a sliver",
         [&](auto& bed) {
             bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1200, 1200, 10}});
         },
         builtInID, true},
        {"an unknown display", [&](auto& bed) { bed.desktop.model->setDock({.pinnedFrame = below}); }, 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDisplayTestBed bed;
        c.script(bed);
        EXPECT_EQ(bed.manager->isSystemDockVisibleOnDisplay(c.displayID), c.visible);
    }
}

TEST(VirtualDisplayManagerMirroringTest, ADockLeftBehindIsRepairedWithOneRetry) {
    MirroredBed bed;
    // Following the main display, the Dock went with it onto the virtual display.
    bed.run([&] {
        bed.manager->repairSystemDockAttachmentIfNeeded(virtualID);
        return true;
    });
    EXPECT_EQ(bed.records(), Lines{});

    bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1200, 1200, 80}});
    bed.desktop.model->failDisplayStep(DisplayStep::completeConfiguration, 1, 1);  // the first re-mirror
    bed.run([&] {
        bed.manager->repairSystemDockAttachmentIfNeeded(virtualID);
        return true;
    });
    EXPECT_EQ(bed.records(), (Lines{"0 configured 1->0 2->0", "205 configured 1->3 2->3"}));  // 85 ms, then 120 ms
    EXPECT_TRUE(bed.mirroredOntoVirtual());
}

TEST(VirtualDisplayManagerMirroringTest, AHiddenOrUnreadableDockIsNeverRepaired) {
    for (bool autohide : {true, false}) {
        SCOPED_TRACE(autohide ? "autohide" : "untrusted");
        MirroredBed bed;
        bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1200, 1200, 80}});
        if (autohide) {
            bed.desktop.preferences->setAppValue("autohide", "com.apple.dock", true);
        } else {
            bed.desktop.model->setAccessibilityTrusted(false);
        }
        bed.run([&] {
            bed.manager->repairSystemDockAttachmentIfNeeded(virtualID);
            return true;
        });
        EXPECT_EQ(bed.records(), Lines{});
    }
}

// ---- the display list --------------------------------------------------------------------------

DesktopScene sceneWith4KMonitor() {
    auto scene = test::virtualDisplayScene();
    scene.displays[1].bounds = {1920, 0, 1920, 1080};
    scene.displays[1].mode = {1920, 1080, 3840, 2160, 60};
    return scene;
}

TEST(VirtualDisplayManagerMirroringTest, TheListNamesDisplaysByRoleOffTheMainQueue) {
    VirtualDisplayTestBed bed(sceneWith4KMonitor());
    EXPECT_EQ(bed.acquire(request(2420, 1668, 2, 60)).displayID, virtualID);
    const std::vector<DisplayInfo> expected = {
        {builtInID, "Mac 主显示器", 1920, 1080, 1.0, 60, true, false, 0.0, 0.0},
        {externalID, "显示器 #2", 3840, 2160, 2.0, 60, false, false, 1920.0, 0.0},
        {virtualID, "Orvane Retina 虚拟屏", 2420, 1668, 2.0, 60, false, true, 3840.0, 0.0},
    };
    EXPECT_EQ(bed.manager->listOnlineDisplays(), expected);
}

TEST(VirtualDisplayManagerMirroringTest, OnTheMainQueueTheListTakesTheScreenNames) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1920, 1080, 1, 60));
    std::vector<std::string> names;
    bed.runtime.mainQueue()->sync([&] {
        for (const auto& display : bed.manager->listOnlineDisplays()) names.push_back(display.name);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Built-in Display", "Studio Display", "Orvane Retina"}));

    // Mirrored displays have no screen of their own.
    ASSERT_TRUE(bed.run([&] { return bed.manager->enablePhysicalMirroring(virtualID, false); }));
    names.clear();
    bed.runtime.mainQueue()->sync([&] {
        for (const auto& display : bed.manager->listOnlineDisplays()) names.push_back(display.name);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Mac 主显示器", "显示器 #2", "Orvane Retina"}));
}

TEST(VirtualDisplayManagerMirroringTest, ADisplayWithoutAReadableModeIsListedAtItsPixelsAt60Hz) {
    VirtualDisplayTestBed bed;
    bed.desktop.model->failDisplayStep(DisplayStep::currentMode, 1, 1);  // the second display's mode
    const auto list = bed.manager->listOnlineDisplays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], (DisplayInfo{externalID, "显示器 #2", 5120, 2880, 1.0, 60, false, false, 1920.0, 0.0}));

    bed.desktop.model->failDisplayStep(DisplayStep::onlineDisplayList);
    EXPECT_TRUE(bed.manager->listOnlineDisplays().empty());
}

}  // namespace
}  // namespace virtual_display_manager_mirroring_test
}  // namespace orvane
