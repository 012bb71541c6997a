#include "host/capture/SystemDockProbe.h"

#include <gtest/gtest.h>

#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

// The probe answers from what it reads alone: where the Dock's list lies,
// unless the Dock hides itself.
TEST(SystemDockProbeTest, TheListDecidesUnlessTheDockHides) {
    test::VirtualDisplayTestBed bed;
    const auto& services = bed.desktop.services;
    const SystemDockProbe probe({.windowServer = services.windowServer,
                                 .workspace = services.workspace,
                                 .accessibility = services.accessibility,
                                 .preferences = services.preferences});
    bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1040, 1200, 80}});
    EXPECT_TRUE(probe.isVisibleOnDisplay(test::builtInID));

    bed.desktop.model->setDock({.pinnedFrame = Rect{360, 1200, 1200, 80}});
    EXPECT_FALSE(probe.isVisibleOnDisplay(test::builtInID));
    bed.desktop.preferences->setAppValue("autohide", "com.apple.dock", true);
    EXPECT_TRUE(probe.isVisibleOnDisplay(test::builtInID));
}

}  // namespace
}  // namespace orvane
