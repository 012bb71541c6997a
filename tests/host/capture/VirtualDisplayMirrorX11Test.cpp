// Mirroring through the host's display manager on a real X server (Xorg
// with the dummy driver): the screen becomes one monitor of the client's
// size that the output shows, frames at that size show the desktop, and
// after release the output is what it was. What the server shows is read
// with xrandr.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplayManager.h"
#include "platform/x11/X11DisplayMirror.h"
#include "tests/platform/x11/support/X11DesktopTest.h"
#include "tests/platform/x11/support/X11Frames.h"

namespace orvane::testing {
namespace {

// The lines of `xrandr --verbose` that say what DUMMY0 shows: its line
// (mode and place) and its transform with the filter.
std::string outputLines(const std::string& verbose) {
    std::istringstream lines(verbose);
    std::string kept;
    bool inOutput = false;
    int transformLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('\t') && !line.starts_with(' ')) inOutput = line.starts_with("DUMMY0 ");
        if (!inOutput) continue;
        if (line.starts_with("DUMMY0 ")) transformLines = 1;
        if (line.find("Transform:") != std::string::npos) transformLines = 4;
        if (transformLines-- > 0) kept += line + "\n";
    }
    return kept;
}

class VirtualDisplayMirrorX11Test : public XorgDesktopTest {
  protected:
    void SetUp() override {
        XorgDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        manager_ = VirtualDisplayManager::create(virtualDisplayManagerParts(runtime_, services_));
    }

    std::shared_ptr<VirtualDisplayManager> manager_;
};

TEST_F(VirtualDisplayMirrorX11Test, TheScreenIsOneMonitorOfTheClientsSizeUntilReleased) {
    const uint32_t window = startClient(200, 150, 400, 300);
    ASSERT_NE(window, 0u);
    const auto client = desktop_.windowServer->window(window)->bounds.value();
    const auto before = outputLines(x_->run("xrandr --verbose"));
    ASSERT_TRUE(before.starts_with("DUMMY0 connected primary 1920x1080+0+0")) << before;

    const auto acquired = manager_->acquireVirtualDisplay({2420, 1668, 1, 60, "Orvane Retina"});
    ASSERT_TRUE(acquired) << message(acquired.error());
    const uint32_t id = acquired->displayID;
    ASSERT_TRUE(manager_->enablePhysicalMirroring(id, false));
    EXPECT_TRUE(manager_->isPhysicalMirroringActive());

    const auto mirrored = x_->run("xrandr --verbose");
    EXPECT_TRUE(mirrored.find("current 2420 x 1668") != std::string::npos) << mirrored;
    EXPECT_TRUE(x_->run("xrandr --listmonitors").find("Orvane Retina 2420/") != std::string::npos);
    EXPECT_TRUE(x_->run("xrandr --listmonitors").find("x1668/") != std::string::npos);
    // The dummy driver has no transforms: the output shows the region
    // through a mode of its size; a driver with them keeps its mode and
    // reads a scaling transform.
    const auto shown = outputLines(mirrored);
    std::printf("the output while mirrored:\n%s", shown.c_str());
    EXPECT_TRUE(shown.starts_with("DUMMY0 connected primary 2420x1668+0+0") ||
                (shown.starts_with("DUMMY0 connected primary 1920x1080+0+0") &&
                 shown.find("filter: bilinear") != std::string::npos))
        << shown;
    EXPECT_EQ(desktop_.windowServer->displayBounds(id), (Rect{0, 0, 2420, 1668}));

    const auto frame = captureFrame(runtime_, *desktop_.capture, id, 2420, 1668);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 2420);
    EXPECT_EQ(frame->height(), 1668);
    EXPECT_TRUE(showsStripes(*frame, client.x, client.y, client.width, client.height));

    ASSERT_TRUE(manager_->releasePhysicalMirroring(std::nullopt, true));
    manager_->destroyVirtualDisplay(std::nullopt);
    EXPECT_EQ(outputLines(x_->run("xrandr --verbose")), before);
    EXPECT_TRUE(x_->run("xrandr").find("current 1920 x 1080") != std::string::npos) << x_->run("xrandr");
    EXPECT_EQ(x_->run("xrandr --listmonitors").find("Orvane Retina"), std::string::npos);
    EXPECT_EQ(x_->run("xrandr --verbose").find(X11DisplayMirror::madeModePrefix), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
