// Virtual displays on Xorg with the dummy driver: a RandR monitor beyond the
// output on a grown framebuffer, shown by a spare output so that the pointer
// reaches it, captured like any monitor, and everything put back when the
// display goes, and after a host that died.

#include "platform/x11/X11VirtualDisplayService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "platform/store/AtomicFile.h"
#include "platform/x11/X11FrameGrabber.h"
#include "platform/x11/X11RandrLayout.h"
#include "platform/x11/X11WindowFacts.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/X11DesktopTest.h"
#include "tests/platform/x11/support/X11Frames.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using testing::near;
using testing::pixelAt;
using testing::stripeColours;

class X11VirtualDisplayServiceTest : public testing::X11DesktopTest {
  protected:
    testing::XvfbSession::Server server() const override { return testing::XvfbSession::Server::xorgDummy; }
    X11Desktop::Options options() const override { return {.dataFolder = data_.path()}; }

    // A display of 2420x1668 pixels at two pixels per point, as the host
    // asks for a tablet.
    std::shared_ptr<VirtualDisplay> makeTabletDisplay(uint32_t rotation = 0) {
        auto& service = *desktop_.virtualDisplays;
        auto descriptor = service.makeDescriptor();
        if (!descriptor) return nullptr;
        descriptor->name = "Orvane Retina";
        descriptor->maxPixelsWide = descriptor->maxPixelsHigh = 3840;
        auto display = service.makeDisplay(*descriptor);
        if (!display) return nullptr;
        VirtualDisplaySettings settings{.hiDPI = 1, .modes = {{1210, 834, 60}, {834, 1210, 60}}, .rotation = rotation};
        return display->applySettings(settings) ? display : nullptr;
    }

    // What the server shows: the framebuffer, each output's line and the
    // monitors, with a mark where a made mode is left. Whether an output is
    // connected is left out: the dummy driver calls one connected for good
    // once it had a mode, which nothing in RandR undoes.
    std::string screenState() {
        std::string state;
        std::istringstream verbose(x_->run("xrandr --verbose"));
        for (std::string line; std::getline(verbose, line);) {
            if (line.find("orvane-") != std::string::npos) state += "made mode left: " + line + "\n";
            if (line.starts_with("Screen ")) state += line + "\n";
            if (!line.starts_with("DUMMY")) continue;
            for (const std::string word : {" disconnected", " connected"}) {
                if (const auto at = line.find(word); at != std::string::npos) line.erase(at, word.size());
            }
            state += line + "\n";
        }
        return state + x_->run("xrandr --listmonitors");
    }

    std::shared_ptr<PixelBuffer> frameOf(uint32_t displayID, int64_t width, int64_t height) {
        return testing::captureFrame(runtime_, *desktop_.capture, displayID, width, height);
    }

    testing::TemporaryFolder data_;
};

TEST_F(X11VirtualDisplayServiceTest, ADisplayIsAMonitorBeyondTheOutputThatTheFramebufferGrowsForAndLosesAgain) {
    ASSERT_TRUE(desktop_.virtualDisplays->isClassAvailable(VirtualDisplayClass::display))
        << desktop_.virtualDisplays->unavailableReason().value_or("");
    const uint32_t main = desktop_.windowServer->mainDisplayID();
    auto display = makeTabletDisplay();
    ASSERT_TRUE(display);
    const uint32_t id = display->displayID();
    EXPECT_GE(id, X11VirtualDisplayService::firstDisplayID);
    EXPECT_NE(x_->run("xrandr --listmonitors").find("Orvane Retina 2420/"), std::string::npos)
        << x_->run("xrandr --listmonitors");
    EXPECT_NE(x_->run("xrandr --listmonitors").find("x1668/"), std::string::npos);
    EXPECT_NE(x_->run("xrandr").find("current 4356 x 1668"), std::string::npos) << x_->run("xrandr");
    EXPECT_TRUE(std::filesystem::exists(data_ / X11ScreenGrowth::recordFileName));

    EXPECT_EQ(desktop_.windowServer->onlineDisplays(), (std::vector<uint32_t>{main, id}));
    EXPECT_EQ(desktop_.windowServer->displayBounds(id), (Rect{1920, 0, 2420, 1668}));
    EXPECT_EQ(
        desktop_.windowServer->currentMode(id),
        (DisplayMode{.width = 1210, .height = 834, .pixelWidth = 2420, .pixelHeight = 1668, .refreshRateHz = 60}));
    EXPECT_EQ(desktop_.windowServer->mainDisplayID(), main);

    // A probe window on the virtual display shows in its frames at its
    // place, and nowhere in the physical output's.
    const uint32_t window = startClient(1920 + 600, 500, 400, 300);
    ASSERT_NE(window, 0u);
    const auto client = desktop_.windowServer->window(window)->bounds.value();
    const auto frame = frameOf(id, 2420, 1668);
    ASSERT_TRUE(frame);
    for (int stripe = 0; stripe < 4; ++stripe) {
        const double x = client.x - 1920 + client.width * (stripe + 0.5) / 4;
        const double y = client.y + client.height / 2;
        EXPECT_TRUE(near(pixelAt(*frame, x, y), stripeColours[stripe]))
            << fmt::format("stripe {} at {},{}: {:06x}", stripe, x, y, pixelAt(*frame, x, y));
    }
    const auto physical = frameOf(main, 1920, 1080);
    ASSERT_TRUE(physical);
    size_t striped = 0;
    for (int y = 0; y < 1080; y += 4) {
        for (int x = 0; x < 1920; x += 4) striped += pixelAt(*physical, x, y) == stripeColours[0] ? 1 : 0;
    }
    EXPECT_EQ(striped, 0u);

    display.reset();
    EXPECT_EQ(x_->run("xrandr --listmonitors").find("Orvane Retina"), std::string::npos);
    EXPECT_NE(x_->run("xrandr").find("current 1920 x 1080"), std::string::npos) << x_->run("xrandr");
    EXPECT_EQ(desktop_.windowServer->onlineDisplays(), (std::vector<uint32_t>{main}));
    EXPECT_FALSE(std::filesystem::exists(data_ / X11ScreenGrowth::recordFileName));
}

TEST_F(X11VirtualDisplayServiceTest, SettingsResizeTurnOrRefuseTheRegion) {
    auto display = makeTabletDisplay();
    ASSERT_TRUE(display);
    const uint32_t id = display->displayID();
    struct Case {
        const char* name;
        VirtualDisplaySettings settings;
        bool accepted;
        Rect bounds;  // after the offer
    };
    const Case cases[] = {
        {"a smaller mode", {.hiDPI = 0, .modes = {{1280, 800, 60}}}, true, {1920, 0, 1280, 800}},
        {"turned", {.hiDPI = 1, .modes = {{1210, 834, 60}}, .rotation = 90}, true, {1920, 0, 1668, 2420}},
        {"nothing offered", {.hiDPI = 1, .modes = {}}, false, {1920, 0, 1668, 2420}},
        {"beyond what it declared", {.hiDPI = 1, .modes = {{2400, 1600, 60}}}, false, {1920, 0, 1668, 2420}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(display->applySettings(test.settings), test.accepted);
        EXPECT_EQ(desktop_.windowServer->displayBounds(id), test.bounds);
        EXPECT_EQ(display->displayID(), id);
    }
    // A second display goes beside the first, with an ID of its own.
    auto second = makeTabletDisplay();
    ASSERT_TRUE(second);
    EXPECT_NE(second->displayID(), id);
    EXPECT_EQ(desktop_.windowServer->displayBounds(second->displayID()), (Rect{1920 + 1668, 0, 2420, 1668}));
    EXPECT_NE(x_->run("xrandr").find("current 6024 x 2420"), std::string::npos) << x_->run("xrandr");
}

// The server keeps the pointer on what outputs show; the spare output that
// shows the display lets the host's moves and clicks reach a window on it.
TEST_F(X11VirtualDisplayServiceTest, ThePointerAndClicksReachAWindowOnTheDisplay) {
    const auto before = screenState();
    auto display = makeTabletDisplay();
    ASSERT_TRUE(display);
    const auto monitors = x_->run("xrandr --listmonitors");
    EXPECT_NE(monitors.find("Orvane Retina 2420/"), std::string::npos) << monitors;
    EXPECT_NE(monitors.find("+1920+0  DUMMY"), std::string::npos) << monitors;
    EXPECT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;

    const uint32_t window = startClient(1920 + 1600, 1100, 400, 300);
    ASSERT_NE(window, 0u);
    const auto facts = X11WindowFactsReader(desktop_.connection).read(window);
    ASSERT_TRUE(facts);
    const Point centre = facts->clientRootPixels.centre();
    ASSERT_GT(centre.x, 1920 + 1500);
    auto& poster = *desktop_.eventPoster;
    poster.post(SystemEvent{.type = SystemEventType::mouseMoved, .location = centre});
    poster.post(mouseButtonEvent(0, true, centre));
    poster.post(mouseButtonEvent(0, false, centre));
    const auto pointer = x_->run("xdotool getmouselocation");
    EXPECT_TRUE(pointer.starts_with(fmt::format("x:{} y:{} ", std::lround(centre.x), std::lround(centre.y))))
        << pointer;
    const auto line = testing::XvfbSession::readLine(*client_, 3s);
    EXPECT_EQ(line.value_or("nothing"), "button 1 200 150");

    display.reset();
    EXPECT_EQ(screenState(), before);
}

// A capture connected before the screen grew (a stream running while its
// display is rebuilt larger) reads the region that is new to it.
TEST_F(X11VirtualDisplayServiceTest, AGrabberMadeBeforeTheScreenGrewReadsTheNewRegion) {
    auto grabber = X11FrameGrabber::open(x_->display());
    ASSERT_TRUE(grabber) << grabber.error();
    auto display = makeTabletDisplay();
    ASSERT_TRUE(display);
    const Rect region = desktop_.windowServer->displayBounds(display->displayID()).value();
    const auto image = (*grabber)->grab(region);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2420);
    EXPECT_EQ(image->height, 1668);
    if (auto allocator = (*grabber)->sharedMemoryAllocator()) {
        PixelBuffer buffer(PixelFormat::bgra, 2420, 1668, allocator);
        EXPECT_TRUE((*grabber)->grabInto(region, buffer)) << "rows of " << buffer.plane(0).bytesPerRow << " bytes";
    }
}

// A host killed while its display stood left the monitor and the grown
// framebuffer behind; the next one puts them back from the record.
TEST_F(X11VirtualDisplayServiceTest, TheNextStartPutsBackWhatAHostThatDiedLeft) {
    const auto before = screenState();
    const std::string mode = "orvane-display0-2420x1668";
    x_->run("xrandr --fb 4356x1668");
    x_->run("xrandr --newmode " + mode + " 250 2420 2468 2500 2580 1668 1671 1676 1698");
    x_->run("xrandr --addmode DUMMY1 " + mode);
    x_->run("xrandr --output DUMMY1 --mode " + mode + " --pos 1920x0");
    x_->run("xrandr --setmonitor 'Orvane Retina' 2420/640x1668/441+1920+0 DUMMY1");
    const auto layout = X11RandrLayout(desktop_.connection).read();
    ASSERT_TRUE(layout);
    const auto shown = std::find_if(layout->crtcs.begin(), layout->crtcs.end(),
                                    [](const X11CrtcLayout& crtc) { return crtc.mode != 0 && crtc.x == 1920; });
    ASSERT_NE(shown, layout->crtcs.end()) << x_->run("xrandr");
    const uint32_t output = shown->outputs.at(0);
    ASSERT_TRUE(X11ScreenGrowth::writeRecord(
        data_ / X11ScreenGrowth::recordFileName,
        {.display = x_->display(),
         .framebuffer = {1920, 1080, 508, 286},
         .monitors = {"Orvane Retina"},
         .outputs = {{.output = output, .crtc = shown->crtc, .mode = {shown->mode, mode, {output}}}}}));
    ASSERT_NE(x_->run("xrandr --listmonitors").find("Orvane Retina"), std::string::npos);

    auto next = X11Desktop::open(runtime_, x_->display(), options());
    ASSERT_TRUE(next);
    EXPECT_EQ(screenState(), before);
    EXPECT_FALSE(std::filesystem::exists(data_ / X11ScreenGrowth::recordFileName));
}

TEST_F(X11VirtualDisplayServiceTest, ARecordOfAnotherDisplayOrOfNoSenseIsNotActedOn) {
    const auto file = data_ / X11ScreenGrowth::recordFileName;
    x_->run("xrandr --setmonitor keep 400/100x300/80+0+0 none");
    ASSERT_TRUE(X11ScreenGrowth::writeRecord(
        file, {.display = ":999", .framebuffer = {640, 480, 100, 100}, .monitors = {"keep"}}));
    (void)X11Desktop::open(runtime_, x_->display(), options());
    EXPECT_NE(x_->run("xrandr --listmonitors").find("keep"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));

    const std::string garbage = R"({"display": ")" + x_->display() + R"(", "framebuffer": {"width": 99999}})";
    ASSERT_TRUE(AtomicFile::write(file, ByteView(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size())));
    (void)X11Desktop::open(runtime_, x_->display(), options());
    EXPECT_NE(x_->run("xrandr").find("current 1920 x 1080"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace orvane
