#include "host/app/HostTrayIcon.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "support/ModelTestBed.h"
#include "tests/platform/system/support/PrivateBus.h"
#include "tests/platform/system/support/TrayWatcher.h"

namespace orvane {
namespace {

using Action = HostMenuItem::Action;
using testing::ShownMenu;
using testing::TrayWatcher;

// The host model on virtual time, its tray icon on a private session bus and
// a tray host of ours reading it.
class HostTrayIconTest : public testing::PrivateBusTest {
  protected:
    void SetUp() override {
        PrivateBusTest::SetUp();
        if (IsSkipped()) return;
        watcher_ = std::make_unique<TrayWatcher>(address_);
        ASSERT_TRUE(watcher_->ok());
        bed_.onMain([&] {
            tray_ = HostTrayIcon::start(bed_.model, menuBar_,
                                        {.runtime = bed_.runtime,
                                         .busRuntime = busRuntime_,
                                         .busAddress = address_,
                                         .terminate = [this] { ++terminated_; },
                                         .openDashboard = [this] { ++dashboardsOpened_; },
                                         .onLog = [this](const std::string& line) { lines_.push_back(line); }});
        });
        ASSERT_TRUE(settle([&] { return tray_->icon().debugState().registered; }));
    }
    void TearDown() override {
        if (tray_) bed_.onMain([&] { tray_.reset(); });
    }

    // Serves the bus and runs the model's work until `condition` holds.
    template <class F>
    bool settle(F condition) {
        return watcher_->pumpUntil([&] {
            bed_.runtime.runUntilIdle();
            return condition();
        });
    }
    const std::string& service() const { return tray_->icon().busName(); }
    std::optional<std::string> click(Action action) { return watcher_->click(service(), HostTrayIcon::itemID(action)); }
    const testing::ShownMenuItem& shown(const ShownMenu& menu, Action action) const {
        for (const auto& item : menu.items) {
            if (item.id == HostTrayIcon::itemID(action)) return item;
        }
        static const testing::ShownMenuItem absent{.label = "<absent>"};
        return absent;
    }
    bool shows(Action action) {
        const auto menu = watcher_->layout(service());
        return menu && shown(*menu, action).label != "<absent>";
    }

    testing::ModelTestBed bed_;
    ThreadRuntime busRuntime_;
    std::unique_ptr<TrayWatcher> watcher_;
    std::shared_ptr<HostMenuBarModel> menuBar_ = std::make_shared<HostMenuBarModel>();
    std::shared_ptr<HostTrayIcon> tray_;
    int terminated_ = 0;
    int dashboardsOpened_ = 0;
    std::vector<std::string> lines_;
};

TEST_F(HostTrayIconTest, TheTrayShowsTheMenuModelAndAClickedSwitchFlipsOnTheModel) {
    EXPECT_TRUE(menuBar_->isBound());
    EXPECT_EQ("Orvane Host", watcher_->itemProperty(service(), "Title"));
    EXPECT_EQ("video-display", watcher_->itemProperty(service(), "IconName"));
    const auto menu = watcher_->layout(service());
    ASSERT_TRUE(menu);
    std::vector<std::string> labels;
    for (const auto& item : menu->items) labels.push_back(item.label);
    EXPECT_EQ(
        (std::vector<std::string>{"需要处理", "打开控制面板", "拷贝连接地址", "启动服务", "物理鼠标防误入围栏（关）",
                                  "✓ 优先新建独立窗口（开）", "✓ 串流时自动静音 Mac 扬声器（开）",
                                  "✓ 同步系统夜览色温（开）", "安装独立席位 Mac", "", "退出 Orvane Host"}),
        labels);
    EXPECT_FALSE(shown(*menu, Action::none).enabled);         // the status line
    EXPECT_FALSE(shown(*menu, Action::copyAddress).enabled);  // no address yet
    EXPECT_EQ("separator", shown(*menu, Action::separator).type);
    EXPECT_EQ(std::optional<int32_t>(0), shown(*menu, Action::toggleMouseFence).toggleState);
    EXPECT_EQ(std::optional<int32_t>(1), shown(*menu, Action::togglePreferNewWindow).toggleState);
    EXPECT_EQ(std::nullopt, shown(*menu, Action::toggleServer).toggleState);
    EXPECT_EQ((std::vector<std::string>{"Control", "q"}), shown(*menu, Action::quit).shortcut);

    EXPECT_EQ(std::nullopt, click(Action::toggleMouseFence));
    ASSERT_TRUE(settle([&] { return bed_.model->physicalMouseFenceEnabled(); }));
    ASSERT_TRUE(settle([&] { return watcher_->layoutUpdates >= 1; }));
    const auto after = watcher_->layout(service());
    ASSERT_TRUE(after);
    EXPECT_GT(after->revision, menu->revision);
    EXPECT_EQ("✓ 物理鼠标防误入围栏（开）", shown(*after, Action::toggleMouseFence).label);
    EXPECT_EQ(std::optional<int32_t>(1), shown(*after, Action::toggleMouseFence).toggleState);

    EXPECT_EQ(std::nullopt, click(Action::openDashboard));
    ASSERT_TRUE(settle([&] { return dashboardsOpened_ == 1; }));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(HostTrayIconTest, TheIconFollowsTheServerStateAndTheServiceItemStopsTheServer) {
    bed_.server->running = true;
    bed_.server->reports.onServerStateChanged(HostServerState::streaming("my_iPad", NetworkPathKind::lan));
    ASSERT_TRUE(settle([&] { return watcher_->itemProperty(service(), "IconName") == "network-transmit-receive"; }));
    ASSERT_TRUE(settle([&] { return shows(Action::disconnect); }));
    const auto menu = watcher_->layout(service());
    ASSERT_TRUE(menu);
    EXPECT_EQ("正在串流到 my__iPad", shown(*menu, Action::none).label);  // "_" doubled: not an access key
    EXPECT_EQ("停止服务", shown(*menu, Action::toggleServer).label);

    EXPECT_EQ(std::nullopt, click(Action::toggleServer));
    ASSERT_TRUE(settle([&] { return bed_.server->count("stop") == 1; }));
    EXPECT_FALSE(bed_.server->running);

    // Once the client is gone the disconnect item is too, and a click on it
    // (a menu shown before the change) does nothing.
    bed_.server->reports.onServerStateChanged(HostServerState::stopped());
    ASSERT_TRUE(settle([&] { return !shows(Action::disconnect); }));
    EXPECT_EQ("video-display", watcher_->itemProperty(service(), "IconName"));
    EXPECT_EQ(std::optional<std::string>("org.freedesktop.DBus.Error.InvalidArgs"), click(Action::disconnect));
    bed_.runtime.runUntilIdle();
    EXPECT_EQ(0, bed_.server->count("disconnect"));
    EXPECT_EQ(0, terminated_);
}

}  // namespace
}  // namespace orvane
