// The test X servers themselves: the Xorg one must be able to grow its
// framebuffer and carry extra RandR monitors, or the tests that build on it
// would test nothing.

#include "tests/platform/x11/support/XvfbSession.h"

#include <gtest/gtest.h>

namespace orvane::testing {
namespace {

TEST(XvfbSessionTest, XorgDummyGrowsItsFramebufferAndCarriesMonitors) {
    auto started = XvfbSession::start(XvfbSession::Server::xorgDummy);
    if (!started) GTEST_SKIP() << started.error();
    auto& x = **started;
    EXPECT_NE(x.run("xrandr").find("current 1920 x 1080"), std::string::npos) << x.run("xrandr");
    x.run("xrandr --fb 4340x1668");
    x.run("xrandr --setmonitor probe 2420/640x1668/441+1920+0 none");
    const auto monitors = x.run("xrandr --listmonitors");
    EXPECT_NE(monitors.find("probe 2420/640x1668/441+1920+0"), std::string::npos) << monitors;
    EXPECT_NE(x.run("xrandr").find("current 4340 x 1668"), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
