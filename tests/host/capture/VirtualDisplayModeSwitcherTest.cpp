#include "host/capture/VirtualDisplayModeSwitcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

using test::externalID;
using test::request;
using Lines = std::vector<std::string>;

// The switcher alone on the bed's desktop, switching the external display.
struct SwitcherBed : test::VirtualDisplayTestBed {
    VirtualDisplayModeSwitcher switcher{desktop.services.windowServer, desktop.services.displayConfiguration,
                                        runtime.makeSignal()};
};

TEST(VirtualDisplayModeSwitcherTest, SwitchesToTheListedExactModeClosestInRate) {
    SwitcherBed bed;
    bed.desktop.model->setDisplayModes(
        externalID, {{2560, 1440, 5120, 2880, 60}, {1920, 1080, 1920, 1080, 50}, {1920, 1080, 1920, 1080, 59}});
    const auto want = request(1920, 1080, 1, 60);
    EXPECT_EQ(bed.switcher.listedModesText(externalID),
              "2560x1440px5120x2880@60,1920x1080px1920x1080@50,1920x1080px1920x1080@59");
    EXPECT_TRUE(bed.switcher.displayListsExactMode(externalID, want));
    EXPECT_FALSE(bed.switcher.currentModeMatchesExactly(externalID, want));

    EXPECT_TRUE(bed.run([&] { return bed.switcher.switchToExistingMode(externalID, want); }));
    EXPECT_EQ(bed.recordLines(), Lines{"0 modeSet 2 1920x1080px1920x1080@59"});
    EXPECT_TRUE(bed.switcher.currentModeMatchesExactly(externalID, want));
}

TEST(VirtualDisplayModeSwitcherTest, WithoutAnExactModeNothingIsSet) {
    SwitcherBed bed;
    const auto want = request(1280, 720, 1, 60);
    EXPECT_FALSE(bed.switcher.displayListsExactMode(externalID, want));
    EXPECT_FALSE(bed.run([&] { return bed.switcher.switchToExistingMode(externalID, want); }));
    EXPECT_EQ(bed.recordLines(), Lines{});
    EXPECT_EQ(bed.elapsedMs(), 0);
}

}  // namespace
}  // namespace orvane
