#include <gtest/gtest.h>

#include "host/app/HostMenuBarModel.h"
#include "support/ModelTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ModelTestBed;

TEST(HostViewModelTest, StartsFromTheComponentsLiveValues) {
    ModelTestBed bed;
    auto& model = *bed.model;
    EXPECT_EQ(model.serverState(), HostServerState::stopped());
    EXPECT_EQ(model.natMapping().natType, "probing");
    EXPECT_EQ(model.telemetryModel().snapshot(), HostSessionSnapshot::idle());
    EXPECT_TRUE(model.preferNewWindowOnVirtualStage());
    EXPECT_TRUE(model.muteMacAudioWhileStreaming());
    EXPECT_FALSE(model.physicalMouseFenceEnabled());
    EXPECT_EQ(model.isolatedSeatStatus().state, IsolatedSeatState::unsupported);
    EXPECT_EQ(model.isolatedSeatStatus().statusMessage, IsolatedSeatManager::unsupportedMessage);
    EXPECT_EQ(bed.server->count("attachSeat"), 1);
    ASSERT_TRUE(model.qrImage());
    EXPECT_EQ(bed.links, std::vector<std::string>{bed.server->record.toPairingURI()});
}

TEST(HostViewModelTest, StartIfNeededStartsTheServerOnceAndPollsPermissionsUntilBothAreGranted) {
    ModelTestBed bed;
    auto& model = *bed.model;
    bed.onMain([&] { model.startIfNeeded(); });
    bed.onMain([&] { model.startIfNeeded(); });
    EXPECT_EQ(bed.server->count("start"), 1);
    EXPECT_TRUE(model.hasAutoStarted());
    EXPECT_TRUE(model.permissionPollRunning());

    bed.screenPermission = true;
    bed.advance(2s);
    EXPECT_TRUE(model.hasScreenRecordingPermission());
    EXPECT_TRUE(model.permissionPollRunning());
    bed.accessibilityPermission = true;
    bed.advance(1999ms);
    EXPECT_FALSE(model.hasAccessibilityPermission());
    bed.advance(1ms);
    EXPECT_TRUE(model.hasAccessibilityPermission());
    EXPECT_FALSE(model.permissionPollRunning());

    // A later start polls again, and its first tick ends the poll.
    bed.onMain([&] { model.startIfNeeded(); });
    EXPECT_TRUE(model.permissionPollRunning());
    bed.advance(2s);
    EXPECT_FALSE(model.permissionPollRunning());
    EXPECT_EQ(bed.server->count("start"), 1);
}

// Each permission action: the system prompt, then its settings page, then
// both flags read again, and no toast; a grant made in the settings later
// shows at the poll's next tick.
TEST(HostViewModelTest, APermissionActionPromptsOpensItsPageAndRereadsBothFlags) {
    using Flag = bool ModelTestBed::*;
    using Shown = bool (HostViewModel::*)() const;
    struct Case {
        std::string name;
        void (HostViewModel::*action)();
        std::string_view permission;
        std::string_view url;
        Flag granted, other;
        Shown shown, otherShown;
    };
    const Case cases[] = {
        {"accessibility", &HostViewModel::requestAccessibilityPermission, "accessibility",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
         &ModelTestBed::accessibilityPermission, &ModelTestBed::screenPermission,
         &HostViewModel::hasAccessibilityPermission, &HostViewModel::hasScreenRecordingPermission},
        {"screen recording", &HostViewModel::requestScreenRecordingPermission, "screenCapture",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
         &ModelTestBed::screenPermission, &ModelTestBed::accessibilityPermission,
         &HostViewModel::hasScreenRecordingPermission, &HostViewModel::hasAccessibilityPermission},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ModelTestBed bed;
        auto& model = *bed.model;
        bed.onMain([&] { model.startIfNeeded(); });
        // The other permission, granted meanwhile, is read by the action too.
        bed.*test.other = true;
        bed.onMain([&] { (model.*test.action)(); });
        EXPECT_TRUE((model.*test.otherShown)());
        EXPECT_FALSE((model.*test.shown)());
        EXPECT_FALSE(model.toastMessage());
        EXPECT_EQ(bed.journal(),
                  (std::vector<nlohmann::json>{{{"effect", "permissionPrompt"}, {"permission", test.permission}},
                                               {{"effect", "openURL"}, {"url", test.url}}}));

        bed.*test.granted = true;
        bed.advance(1999ms);
        EXPECT_FALSE((model.*test.shown)());
        bed.advance(1ms);
        EXPECT_TRUE((model.*test.shown)());
        EXPECT_FALSE(model.toastMessage());
    }
}

TEST(HostViewModelTest, AutoInstallSeatIsHonouredOnlyWithTheSwitch) {
    for (const bool withSwitch : {false, true}) {
        SCOPED_TRACE(withSwitch);
        ModelTestBed bed(withSwitch ? std::vector<std::string>{"orvane-host", "--auto-install-seat"}
                                    : std::vector<std::string>{"orvane-host"});
        bed.onMain([&] { bed.model->startIfNeeded(); });
        EXPECT_EQ(bed.model->isolatedSeatStatus().statusMessage,
                  withSwitch ? IsolatedSeatManager::unsupportedHardwareText : IsolatedSeatManager::unsupportedMessage);
        // The changed status went to the client once.
        EXPECT_EQ(bed.server->broadcasts.size(), withSwitch ? 1u : 0u);
    }
}

TEST(HostViewModelTest, AToastLasts2400MillisecondsFromItsOwnStart) {
    ModelTestBed bed;
    auto& model = *bed.model;
    bed.onMain([&] { model.showToast("one"); });
    bed.advance(2000ms);
    bed.onMain([&] { model.showToast("two"); });
    bed.advance(2399ms);
    EXPECT_EQ(model.toastMessage(), "two");
    bed.advance(1ms);
    EXPECT_EQ(model.toastMessage(), std::nullopt);
}

TEST(HostViewModelTest, SwitchesPersistWithTheirLogAndToastTexts) {
    ModelTestBed bed;
    auto& model = *bed.model;
    struct Case {
        std::function<void(bool)> set;
        std::string key;
        std::string logOn, logOff, toastOn, toastOff;
    };
    const std::vector<Case> cases = {
        {[&](bool on) { model.setPhysicalMouseFenceEnabled(on); }, "OrvaneHost.physicalMouseFenceEnabled",
         "已开启物理鼠标防误入围栏（按住 ⌥ 可临时跨屏）", "已关闭物理鼠标防误入围栏", "已开启物理鼠标防误入围栏",
         "已关闭物理鼠标围栏"},
        {[&](bool on) { model.setPreferNewWindowOnVirtualStage(on); }, "OrvaneHost.preferNewWindowOnVirtualStage",
         "已开启优先新建独立窗口（不抢主屏窗口）", "已关闭优先新建独立窗口", "iPad 打开应用将优先新建独立窗口",
         "已切回直接调度现有窗口"},
        {[&](bool on) { model.setMuteMacAudioWhileStreaming(on); }, "OrvaneHost.muteLocalAudioWhileStreaming",
         "已开启串流时自动静音 Mac 本机扬声器", "已关闭串流自动静音（Mac 与接收端同时发声）",
         "串流时将自动静音 Mac 扬声器", "已关闭 Mac 自动静音"},
        {[&](bool on) { model.setSyncNightShiftEnabled(on); }, "OrvaneHost.syncNightShift",
         "已开启系统夜览色温同步到串流画面", "已关闭串流夜览色温同步", "串流画面已同步系统夜览色温",
         "串流画面已恢复原色"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.key);
        for (const bool on : {false, true}) {
            bed.onMain([&] { test.set(on); });
            EXPECT_EQ(UserDefaults(bed.defaults->file()).boolValue(test.key), on);
            EXPECT_EQ(bed.logMessages().back(), on ? test.logOn : test.logOff);
            EXPECT_EQ(model.toastMessage(), on ? test.toastOn : test.toastOff);
        }
    }
    EXPECT_TRUE(bed.catalog->preferNewWindowOnVirtualStage());
    EXPECT_TRUE(model.physicalMouseFenceEnabled());
    EXPECT_FALSE(model.physicalMouseFenceProtecting());  // no virtual display
}

TEST(HostViewModelTest, TheTestDisplayArmsTheFenceAfter200Milliseconds) {
    ModelTestBed bed;
    auto& model = *bed.model;
    bed.onMain([&] { model.setPhysicalMouseFenceEnabled(true); });
    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    ASSERT_TRUE(model.testVirtualDisplayActive()) << bed.logMessages().back();
    const auto displayID = *model.testVirtualDisplayID();
    EXPECT_EQ(bed.logMessages().back(),
              "已创建测试 Retina 虚拟屏 (2420×1668 @ 2x 120Hz, ID: " + std::to_string(displayID) + ")");
    EXPECT_EQ(model.toastMessage(), "测试虚拟屏已创建 (ID: " + std::to_string(displayID) + ")");
    EXPECT_EQ(bed.fence->state().virtualDisplayID, 0u);
    bed.advance(200ms);
    EXPECT_EQ(bed.fence->state().virtualDisplayID, displayID);
    EXPECT_TRUE(model.physicalMouseFenceProtecting());

    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    bed.advance(200ms);
    EXPECT_FALSE(model.testVirtualDisplayActive());
    EXPECT_FALSE(bed.displays->currentDisplayID());
    EXPECT_EQ(bed.fence->state().virtualDisplayID, 0u);
    EXPECT_EQ(bed.logMessages().back(), "测试虚拟屏已销毁。");
    EXPECT_EQ(model.toastMessage(), "已关闭测试虚拟屏");
}

TEST(HostViewModelTest, TwoTogglesWithin200MillisecondsArmNothing) {
    ModelTestBed bed;
    auto& model = *bed.model;
    bed.onMain([&] { model.setPhysicalMouseFenceEnabled(true); });
    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    ASSERT_TRUE(model.testVirtualDisplayActive());
    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    bed.advance(1s);
    EXPECT_EQ(bed.fence->state().virtualDisplayID, 0u);
    EXPECT_FALSE(model.physicalMouseFenceProtecting());
}

TEST(HostViewModelTest, TheTestDisplayNeverTakesOrRemovesAnotherDisplay) {
    ModelTestBed bed;
    auto& model = *bed.model;
    // A session's display, made before the button is pressed.
    const VirtualDisplayConfiguration sessionConfig(1920, 1200, 2.0, 60.0, "Orvane Retina");
    std::optional<uint32_t> sessionDisplay;
    bed.model->actionQueue()->async(
        [&] { sessionDisplay = bed.displays->ensureVirtualDisplay(sessionConfig).value_or(0); });
    bed.runtime.runUntilIdle();
    for (int step = 0; step < 5000 && !sessionDisplay; ++step) bed.advance(1ms);
    ASSERT_TRUE(sessionDisplay && *sessionDisplay != 0);
    const auto generation = bed.displays->currentOwnerGeneration();

    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    EXPECT_FALSE(model.testVirtualDisplayActive());
    const std::string inUse = "The virtual display is in use by the current streaming session.";
    EXPECT_EQ(bed.logMessages().back(), "创建测试虚拟屏失败: " + inUse);
    // The toast says what to do, as a failure; the log keeps the detail.
    EXPECT_EQ(model.toastMessage(), "未能创建测试虚拟屏：当前串流正在使用虚拟显示器，断开客户端后再试");
    EXPECT_EQ(model.toastKind(), HostViewModel::ToastKind::failure);
    EXPECT_EQ(bed.displays->currentDisplayID(), sessionDisplay);
    EXPECT_EQ(bed.displays->currentOwnerGeneration(), generation);
    EXPECT_EQ(bed.displays->currentConfiguration()->pixelWidth(), 1920);

    // A test display replaced by a session's is left to the session.
    bed.onMain([&] { bed.displays->destroyVirtualDisplay(std::nullopt); });
    bed.advance(1s);
    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    ASSERT_TRUE(model.testVirtualDisplayActive());
    bed.model->actionQueue()->async([&] {
        bed.displays->destroyVirtualDisplay(std::nullopt);
        sessionDisplay = bed.displays->ensureVirtualDisplay(sessionConfig).value_or(0);
    });
    bed.advance(1s);
    ASSERT_TRUE(bed.displays->currentDisplayID());
    const auto sessionGeneration = bed.displays->currentOwnerGeneration();
    bed.onMain([&] { model.toggleTestVirtualDisplay(); });
    bed.advance(1s);
    EXPECT_FALSE(model.testVirtualDisplayActive());
    EXPECT_EQ(bed.displays->currentOwnerGeneration(), sessionGeneration);
    EXPECT_TRUE(bed.displays->currentDisplayID());
}

TEST(HostViewModelTest, StatusTextsAndOneMenuSubscription) {
    ModelTestBed bed;
    auto& model = *bed.model;
    auto menu = std::make_shared<HostMenuBarModel>();
    EXPECT_EQ(menu->symbolName(), "display");
    EXPECT_EQ(menu->statusSummary(), "就绪 · 等待连接");
    bed.onMain([&] {
        menu->bind(model);
        menu->bind(model);
    });
    EXPECT_EQ(model.serverStateSubscriberCount(), 1u);
    EXPECT_EQ(menu->statusSummary(), "需要处理");

    struct Case {
        HostServerState state;
        std::string summary;
        std::string_view symbol;
    };
    const std::vector<Case> cases = {
        {HostServerState::streaming("Anna 的 iPad Pro", NetworkPathKind::lan), "正在串流到 Anna 的 iPad Pro",
         HostMenuBarModel::streamingSymbol},
        {HostServerState::connected("iPad", NetworkPathKind::lan), "已暂停", HostMenuBarModel::idleSymbol},
        {HostServerState::listening(), "就绪 · 等待连接", HostMenuBarModel::idleSymbol},
        {HostServerState::error("TCP"), "需要处理", HostMenuBarModel::idleSymbol},
        {HostServerState::stopped(), "需要处理", HostMenuBarModel::idleSymbol},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.summary);
        bed.server->reports.onServerStateChanged(test.state);
        bed.runtime.runUntilIdle();
        EXPECT_EQ(HostViewModel::statusSummary(test.state), test.summary);
        EXPECT_EQ(menu->statusSummary(), test.summary);
        EXPECT_EQ(menu->symbolName(), test.symbol);
    }
    // The same state twice writes nothing.
    const int writes = menu->writes();
    bed.server->reports.onServerStateChanged(HostServerState::stopped());
    bed.runtime.runUntilIdle();
    EXPECT_EQ(menu->writes(), writes);
}

TEST(HostViewModelTest, MenuItemsFollowTheServerAndSeatStates) {
    ModelTestBed bed;
    auto& model = *bed.model;
    auto texts = [&] {
        std::vector<std::string> result;
        for (const auto& item : hostMenuItems(model)) result.push_back(item.text);
        return result;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"需要处理", "打开控制面板", "拷贝连接地址", "启动服务",
                                                 "物理鼠标防误入围栏（关）", "✓ 优先新建独立窗口（开）",
                                                 "✓ 串流时自动静音 Mac 扬声器（开）", "✓ 同步系统夜览色温（开）",
                                                 "安装独立席位 Mac", "", "退出 Orvane Host"}));
    EXPECT_FALSE(hostMenuItems(model)[2].enabled);  // no address yet
    // The four switches carry their state for a check mark; nothing else does.
    std::vector<std::optional<bool>> checks;
    for (const auto& item : hostMenuItems(model)) checks.push_back(item.checked);
    EXPECT_EQ(checks, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                                        true, true, true, std::nullopt, std::nullopt, std::nullopt}));
    bed.server->reports.onServerStateChanged(HostServerState::streaming("iPad", NetworkPathKind::lan));
    bed.runtime.runUntilIdle();
    const auto items = texts();
    EXPECT_EQ(items[3], "停止服务");
    EXPECT_EQ(items[items.size() - 3], "断开客户端");
}

TEST(HostViewModelTest, TheTelemetryGateHoldsStreamingSnapshotsWhileNoDashboardIsVisible) {
    ModelTestBed bed;
    auto& model = *bed.model;
    HostSessionSnapshot streaming;
    streaming.isStreaming = true;
    streaming.captureFPS = 60;
    bed.server->reports.onTelemetryUpdated(streaming);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(model.latestTelemetrySnapshot(), streaming);
    EXPECT_EQ(model.telemetryModel().snapshot(), HostSessionSnapshot::idle());
    bed.onMain([&] {
        model.setDashboardVisible(false);
        model.setDashboardVisible(true);  // headless: no window is ever visible
    });
    EXPECT_EQ(model.dashboardMountCount(), 1);
    EXPECT_EQ(model.telemetryModel().snapshot(), HostSessionSnapshot::idle());
    // The end of a stream always goes through.
    bed.server->reports.onTelemetryUpdated(HostSessionSnapshot::idle());
    bed.server->reports.onTelemetryUpdated(HostSessionSnapshot::idle());
    bed.runtime.runUntilIdle();
    EXPECT_EQ(model.telemetryModel().changes(), 0);
}

TEST(HostViewModelTest, TheNightShiftHandlerAlreadyInstalledKeepsRunningFirst) {
    std::vector<std::string> seen;
    ModelTestBed bed({"orvane-host"}, [&](ModelTestBed& components) {
        components.nightShift->setOnStateChanged(
            [&](const NightShiftLiveState& state) { seen.push_back(state.syncEnabled ? "server on" : "server off"); });
    });
    bed.onMain([&] { bed.model->setSyncNightShiftEnabled(false); });
    EXPECT_EQ(seen, std::vector<std::string>{"server off"});
    EXPECT_FALSE(bed.model->syncNightShiftEnabled());
    bed.onMain([&] { bed.nightShift->setSyncEnabled(true); });
    EXPECT_EQ(seen, (std::vector<std::string>{"server off", "server on"}));
    EXPECT_TRUE(bed.model->syncNightShiftEnabled());
}

TEST(HostViewModelTest, AnEndpointRecordReportRenewsTheRecordAndThePairingCode) {
    ModelTestBed bed;
    auto record = bed.server->record;
    record.secretKeyBase64 = "bmV3LXNlY3JldA==";
    bed.server->reports.onEndpointRecordUpdated(record);
    bed.server->reports.onEndpointRecordUpdated(record);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.model->endpointRecord(), record);
    ASSERT_EQ(bed.links.size(), 3u);
    EXPECT_EQ(bed.links.back(), record.toPairingURI());
    // A report after the model is gone changes nothing and does not fail.
    auto reports = bed.server->reports;
    bed.onMain([&] { bed.model.reset(); });
    reports.onLog("late");
    bed.runtime.runUntilIdle();
}

TEST(HostViewModelTest, ChangeSubscribersHearOncePerTurnAfterAnyPublishedChange) {
    ModelTestBed bed;
    auto& model = *bed.model;
    int heard = 0;
    HostViewModel::Subscription subscription;
    bed.onMain([&] { subscription = model.subscribeChanges([&] { ++heard; }); });
    EXPECT_EQ(heard, 0);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"toast", [&] { model.showToast("一"); }},
        {"log", [&] { model.appendLog("a line"); }},
        {"log cleared", [&] { model.clearLogs(); }},
        {"switch", [&] { model.setSyncNightShiftEnabled(false); }},
        {"three changes in one turn",
         [&] {
             model.appendLog("x");
             model.showToast("二");
             model.clearLogs();
         }},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.what);
        heard = 0;
        bed.onMain(change.change);
        EXPECT_EQ(heard, 1);
    }
    // A report from the server is a change of its own turn.
    heard = 0;
    bed.server->reports.onServerStateChanged(HostServerState::listening());
    bed.runtime.runUntilIdle();
    EXPECT_EQ(heard, 1);
    // The toast clearing itself 2.4 s later is heard too.
    heard = 0;
    bed.advance(2400ms);
    EXPECT_FALSE(model.toastMessage());
    EXPECT_EQ(heard, 1);
    // Nothing changed: nothing heard; a dropped handle hears nothing more.
    heard = 0;
    bed.onMain([&] { model.refreshPermissions(); });
    EXPECT_EQ(heard, 0);
    subscription.reset();
    bed.onMain([&] { model.showToast("三"); });
    EXPECT_EQ(heard, 0);
}

TEST(HostViewModelTest, InErrorTheServiceToggleRestartsInsteadOfLeavingItStopped) {
    ModelTestBed bed;
    auto& model = *bed.model;
    bed.onMain([&] { model.startIfNeeded(); });
    // A listener failure: the running flag stays set.
    bed.server->reports.onServerStateChanged(HostServerState::error("TCP 监听错误"));
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(bed.server->running);
    bed.server->calls.clear();
    bed.onMain([&] { model.toggleServer(); });
    EXPECT_EQ(bed.server->calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(bed.server->running);

    // Listening: the same button stops.
    bed.server->reports.onServerStateChanged(HostServerState::listening());
    bed.runtime.runUntilIdle();
    bed.server->calls.clear();
    bed.onMain([&] { model.toggleServer(); });
    EXPECT_EQ(bed.server->calls, (std::vector<std::string>{"stop"}));
}

TEST(HostViewModelTest, AVisibleDashboardWindowLetsStreamingSnapshotsThrough) {
    bool visible = false;
    ModelTestBed bed({"orvane-host"}, [&](ModelTestBed& b) { b.dashboardWindowVisible = [&] { return visible; }; });
    auto& model = *bed.model;
    HostSessionSnapshot streaming;
    streaming.isStreaming = true;
    streaming.captureFPS = 60;
    bed.onMain([&] { model.setDashboardVisible(true); });
    bed.server->reports.onTelemetryUpdated(streaming);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(model.telemetryModel().snapshot(), HostSessionSnapshot::idle());
    visible = true;
    bed.onMain([&] { model.pushTelemetryIfVisible(); });
    EXPECT_EQ(model.telemetryModel().snapshot(), streaming);
}

}  // namespace
}  // namespace orvane
