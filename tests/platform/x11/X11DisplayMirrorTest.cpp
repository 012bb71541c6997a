// Mirroring on a real X server (Xorg with the dummy driver): the screen
// becomes one monitor of the mirrored display's size that the output shows,
// and comes back whole on release and after a crash. What the server shows
// is read with xrandr, not with our own reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/runtime/ThreadRuntime.h"
#include "platform/store/AtomicFile.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11RandrLayout.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane::testing {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 1920x1080 output with a 2420x1668 client-set monitor to its right, as a
// virtual display leaves the screen.
class X11DisplayMirrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = XvfbSession::start(XvfbSession::Server::xorgDummy);
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(*started);
        x_->run("xrandr --fb 4340x1668");
        x_->run("xrandr --setmonitor probe 2420/640x1668/441+1920+0 none");
        openDesktop();
        for (const auto& monitor : desktop_.displays->monitors()) {
            (monitor.name == "probe" ? virtualID_ : physicalID_) = monitor.displayID;
        }
        ASSERT_NE(virtualID_, 0u);
        ASSERT_NE(physicalID_, 0u);
        before_ = x_->run("xrandr --verbose");
        ASSERT_TRUE(has(before_, "current 4340 x 1668")) << before_;
    }

    void openDesktop() {
        auto desktop = X11Desktop::open(runtime_, x_->display(), {.dataFolder = data_.path()});
        ASSERT_TRUE(desktop) << desktop.error();
        desktop_ = std::move(*desktop);
    }

    DisplayStatus configure(uint32_t displayID, uint32_t primaryID) {
        auto transaction = desktop_.displayConfiguration->beginConfiguration();
        if (!transaction) return transaction.error();
        if (auto status = (*transaction)->configureMirror(displayID, primaryID); status != DisplayStatus::success) {
            return status;
        }
        return (*transaction)->complete(ConfigureOption::permanently);
    }

    // The output's line and the monitors, which say what the screen shows.
    void expectPutBack() {
        const auto now = x_->run("xrandr --verbose");
        EXPECT_TRUE(has(now, "current 4340 x 1668")) << now;
        EXPECT_TRUE(has(now, "DUMMY0 connected primary 1920x1080+0+0")) << now;
        EXPECT_FALSE(has(now, X11DisplayMirror::madeModePrefix)) << now;
        EXPECT_TRUE(has(x_->run("xrandr --listmonitors"), "probe 2420/640x1668/441+1920+0"))
            << x_->run("xrandr --listmonitors");
        EXPECT_FALSE(std::filesystem::exists(recordFile()));
    }

    std::filesystem::path recordFile() const { return data_.path() / X11ScreenLayout::fileName; }

    ThreadRuntime runtime_;
    TemporaryFolder data_;
    std::unique_ptr<XvfbSession> x_;
    X11Desktop desktop_;
    uint32_t virtualID_ = 0;
    uint32_t physicalID_ = 0;
    std::string before_;
};

TEST_F(X11DisplayMirrorTest, TheOutputShowsTheMonitorAtItsSizeUntilReleased) {
    ASSERT_EQ(configure(physicalID_, virtualID_), DisplayStatus::success);

    const auto mirrored = x_->run("xrandr --verbose");
    EXPECT_TRUE(has(mirrored, "current 2420 x 1668")) << mirrored;
    EXPECT_TRUE(has(x_->run("xrandr --listmonitors"), "probe 2420/640x1668/441+0+0"));
    // A server with transforms scales the region onto the output's own mode;
    // the dummy driver has none, so the output takes a mode of the region's
    // size instead. Either way the output scans out the region from 0,0.
    X11RandrLayout randr(desktop_.connection);
    const auto layout = randr.read();
    ASSERT_TRUE(layout);
    if (randr.supportsTransforms(layout->crtcs.front().crtc)) {
        EXPECT_TRUE(has(mirrored, "DUMMY0 connected primary 1920x1080+0+0")) << mirrored;
        EXPECT_TRUE(has(mirrored, "filter: bilinear")) << mirrored;
    } else {
        EXPECT_TRUE(has(mirrored, "DUMMY0 connected primary 2420x1668+0+0")) << mirrored;
        EXPECT_TRUE(has(mirrored, std::string(X11DisplayMirror::madeModePrefix) + "2420x1668")) << mirrored;
    }
    EXPECT_EQ(desktop_.displayConfiguration->mirrorsDisplay(physicalID_), virtualID_);
    EXPECT_TRUE(std::filesystem::exists(recordFile()));

    ASSERT_EQ(configure(physicalID_, 0), DisplayStatus::success);
    expectPutBack();
    EXPECT_EQ(desktop_.displayConfiguration->mirrorsDisplay(physicalID_), 0u);
}

TEST_F(X11DisplayMirrorTest, OnlyAClientSetMonitorCanBeMirrored) {
    EXPECT_EQ(configure(virtualID_, physicalID_), DisplayStatus::illegalArgument);
    EXPECT_EQ(configure(physicalID_, 4242), DisplayStatus::illegalArgument);
    EXPECT_EQ(x_->run("xrandr --verbose"), before_);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

// A run that dies mirrored leaves its record; the next one to open the
// desktop puts the screen back from it.
TEST_F(X11DisplayMirrorTest, AScreenLeftMirroredGoesBackAtTheNextStart) {
    const auto layout = X11RandrLayout(desktop_.connection).read();
    ASSERT_TRUE(layout);
    const auto bytes = X11ScreenLayout::encode(*layout);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(AtomicFile::write(recordFile(), *bytes));
    x_->run("xrandr --delmonitor probe");
    x_->run("xrandr --setmonitor probe 2420/640x1668/441+0+0 none");
    x_->run("xrandr --newmode crashed 100 2420 2421 2422 2423 1668 1669 1670 1671");
    x_->run("xrandr --addmode DUMMY0 crashed");
    x_->run("xrandr --output DUMMY0 --mode crashed --pos 0x0 --fb 2420x1668");
    ASSERT_TRUE(has(x_->run("xrandr"), "current 2420 x 1668"));

    desktop_ = {};
    openDesktop();
    expectPutBack();
}

// A record of another display stays for that display; one of an earlier
// server on this display, whose CRTCs are gone, is dropped. Neither touches
// the screen.
TEST_F(X11DisplayMirrorTest, ARecordOfAnotherServerChangesNothing) {
    const auto layout = X11RandrLayout(desktop_.connection).read();
    ASSERT_TRUE(layout);
    const struct {
        const char* what;
        std::string display;
        uint32_t crtc;
        bool kept;
    } cases[] = {{"another display", ":4242", layout->crtcs.front().crtc, true},
                 {"an earlier server", layout->display, 0x7FFFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorded = *layout;
        recorded.display = c.display;
        recorded.widthPixels = 1920;
        recorded.crtcs.front().crtc = c.crtc;
        ASSERT_TRUE(AtomicFile::write(recordFile(), *X11ScreenLayout::encode(recorded)));
        desktop_ = {};
        openDesktop();
        EXPECT_TRUE(has(x_->run("xrandr"), "current 4340 x 1668"));
        EXPECT_EQ(std::filesystem::exists(recordFile()), c.kept);
    }
}

}  // namespace
}  // namespace orvane::testing
