// The new-window magnet on a real X server (Xorg with the dummy driver):
// after a click on the stage, a window that xterm opens on the physical
// output is pulled onto the virtual display's stage. Where it ends up is
// read with xwininfo.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>

#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplayManager.h"
#include "host/capture/VirtualDisplayWindowMagnet.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "platform/store/UserDefaults.h"
#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class VirtualDisplayWindowMagnetX11Test : public XorgDesktopTest {
  protected:
    void SetUp() override {
        XorgDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        manager_ = VirtualDisplayManager::create(virtualDisplayManagerParts(runtime_, services_));
        auto windows = WindowCatalog::create({.runtime = runtime_,
                                              .screenCapture = desktop_.capture,
                                              .windowServer = services_.windowServer,
                                              .workspace = services_.workspace,
                                              .accessibility = services_.accessibility});
        catalog_ = AppCatalog::create({.runtime = runtime_,
                                       .userDefaults = std::make_shared<UserDefaults>(data_.path() / "defaults.json"),
                                       .dataFolder = data_.path(),
                                       .windowCatalog = windows,
                                       .windowServer = services_.windowServer,
                                       .workspace = services_.workspace,
                                       .accessibility = services_.accessibility,
                                       .launcher = services_.launcher,
                                       .screens = services_.screens,
                                       .appBundles = services_.appBundles});
        magnet_ = VirtualDisplayWindowMagnet::create({.runtime = runtime_,
                                                      .appCatalog = catalog_,
                                                      .windowServer = services_.windowServer,
                                                      .workspace = services_.workspace,
                                                      .accessibility = services_.accessibility});
        magnet_->setOnWindowPulled([this] { ++pulled_; });
    }

    void TearDown() override {
        if (magnet_) magnet_->deactivate();
        if (manager_) manager_->destroyVirtualDisplay(std::nullopt);
    }

    // The upper-left corner xwininfo gives for the window titled `title`.
    std::optional<std::pair<int, int>> cornerOf(const std::string& title) const {
        const auto info = x_->run("xwininfo -name " + title);
        std::smatch x, y;
        static const std::regex left(R"(Absolute upper-left X:\s+(-?\d+))"), top(R"(Absolute upper-left Y:\s+(-?\d+))");
        if (!std::regex_search(info, x, left) || !std::regex_search(info, y, top)) return std::nullopt;
        return std::pair{std::stoi(x[1]), std::stoi(y[1])};
    }

    std::shared_ptr<VirtualDisplayManager> manager_;
    std::shared_ptr<AppCatalog> catalog_;
    std::shared_ptr<VirtualDisplayWindowMagnet> magnet_;
    std::atomic<int> pulled_{0};
};

TEST_F(VirtualDisplayWindowMagnetX11Test, AWindowOpenedAfterAClickIsPulledOntoTheStage) {
    const auto acquired = manager_->acquireVirtualDisplay({1920, 1080, 1, 60, "Orvane Retina"});
    ASSERT_TRUE(acquired) << message(acquired.error());
    const auto stage = desktop_.windowServer->displayBounds(acquired->displayID);
    ASSERT_TRUE(stage);
    magnet_->activate(acquired->displayID, *stage);
    magnet_->armWatchForNewWindow(4.5);

    x_->spawn({"xterm", "-T", "pulled", "-geometry", "60x20+100+100"});
    ASSERT_TRUE(waitUntil([&] { return pulled_.load() > 0; }, 6s)) << x_->run("wmctrl -lpG");
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto corner = cornerOf("pulled");
            return corner && stage->contains({static_cast<double>(corner->first), static_cast<double>(corner->second)});
        },
        3s))
        << x_->run("xwininfo -name pulled");
}

}  // namespace
}  // namespace orvane::testing
