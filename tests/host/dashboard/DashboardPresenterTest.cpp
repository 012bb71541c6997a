#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/dashboard/DashboardPresenter.h"
#include "support/RecordingDesktopActions.h"
#include "tests/host/app/support/ModelTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::ModelTestBed;
using K = DashboardAction::Kind;

// The presenter over the model test bed on virtual time, with one open page.
struct PresenterBed {
    PresenterBed()
        : bed({"orvane-host"}, [this](ModelTestBed& b) {
              b.dashboardWindowVisible = [this] { return presenter && presenter->windowVisible(); };
          }) {
        bed.onMain([&] {
            presenter = DashboardPresenter::create({.runtime = bed.runtime,
                                                    .model = bed.model,
                                                    .desktop = desktop,
                                                    .feed = feed,
                                                    .virtualDisplayAvailable = [this] { return displaysAvailable; },
                                                    .onAppear = [this] { ++appearances; }});
        });
    }
    ~PresenterBed() {
        bed.onMain([&] { presenter.reset(); });
    }

    void open(const std::string& page = "p") {
        bed.onMain([&] { presenter->pageOpened(page); });
    }
    void perform(DashboardAction action, const std::string& page = "p") {
        bed.onMain([&] { presenter->perform(page, action); });
    }
    Json state(const std::string& page = "p") { return Json::parse(feed->stateDocument(page)); }
    std::vector<std::string> copied(const std::string& page = "p") {
        return state(page)["page"]["copied"].get<std::vector<std::string>>();
    }
    void record(HostEndpointRecord record) {
        bed.server->reports.onEndpointRecordUpdated(record);
        bed.runtime.runUntilIdle();
    }

    std::shared_ptr<DashboardPresenter> presenter;
    std::shared_ptr<testing::RecordingDesktopActions> desktop = std::make_shared<testing::RecordingDesktopActions>();
    std::shared_ptr<DashboardFeed> feed = std::make_shared<DashboardFeed>();
    int appearances = 0;
    bool displaysAvailable = true;
    ModelTestBed bed;
};

HostEndpointRecord recordWithLan(std::string lan) {
    HostEndpointRecord record{.hostID = "host-1", .hostName = "Studio", .secretKeyBase64 = "c2VjcmV0"};
    record.lanIPv4 = std::move(lan);
    record.controlPort = 9470;
    record.mediaPort = 9471;
    return record;
}

TEST(DashboardPresenterTest, DocumentsFollowTheModelAndNeverHoldTheSecret) {
    PresenterBed t;
    t.open();
    t.record(recordWithLan("192.168.1.20"));
    auto doc = t.state();
    EXPECT_EQ(doc["global"]["endpointLine"], "Studio · TCP 9470 · UDP 9471");
    EXPECT_EQ(doc["global"]["addresses"][0]["address"], "192.168.1.20");
    EXPECT_EQ(doc["global"]["statusSummary"], "需要处理");
    EXPECT_EQ(doc["global"]["statusDot"], "idle");

    struct Case {
        HostServerState state;
        const char* dot;
        bool disconnect;
        const char* service;
    };
    const Case cases[] = {
        {HostServerState::connected("iPad", NetworkPathKind::lan), "warn", true, "运行中"},
        {HostServerState::streaming("iPad", NetworkPathKind::lan), "ok", true, "运行中"},
        {HostServerState::listening(), "ok", false, "运行中"},
        {HostServerState::error("x"), "danger", false, "已停止"},
        {HostServerState::stopped(), "idle", false, "已停止"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.state));
        t.bed.server->reports.onServerStateChanged(c.state);
        t.bed.runtime.runUntilIdle();
        doc = t.state();
        EXPECT_EQ(doc["global"]["statusDot"], c.dot);
        EXPECT_EQ(doc["global"]["showDisconnect"], c.disconnect);
        EXPECT_EQ(doc["global"]["service"]["text"], c.service);
        EXPECT_EQ(doc["global"]["documentTitle"], "Orvane Host · " + HostViewModel::statusSummary(c.state));
    }

    t.bed.server->reports.onNATUpdated({.natType = "Symmetric", .publicIPv4 = "203.0.113.9", .publicPort = 41000});
    t.bed.runtime.runUntilIdle();
    doc = t.state();
    EXPECT_EQ(doc["global"]["addresses"][2]["address"], "203.0.113.9:41000");
    EXPECT_EQ(doc["global"]["addresses"][2]["status"], "warn");

    const std::string text = t.feed->stateDocument("p");
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(text.find("orvane://"), std::string::npos);
    EXPECT_EQ(t.feed->link(), t.bed.model->pairingURI());
    EXPECT_TRUE(t.feed->qrPng().has_value());
}

TEST(DashboardPresenterTest, ToastsSayTheirKindAndAControlThatCannotWorkSaysWhy) {
    PresenterBed t;
    t.open();
    t.perform({.kind = K::setSwitch, .target = "syncNightShift", .value = false});
    auto global = t.state()["global"];
    EXPECT_EQ(global["toastKind"], "result");
    EXPECT_EQ(global["toastIcon"]["symbol"], "checkmark");
    t.bed.onMain([&] { t.bed.model->showToast("未能创建测试虚拟屏：x", HostViewModel::ToastKind::failure); });
    global = t.state()["global"];
    EXPECT_EQ(global["toast"], "未能创建测试虚拟屏：x");
    EXPECT_EQ(global["toastKind"], "error");
    EXPECT_EQ(global["toastIcon"]["symbol"], "exclamationmark.circle.fill");
    EXPECT_EQ(global["toastIcon"]["color"], "ovDanger");
    EXPECT_EQ(global["service"]["testDisplayDisabled"], false);
    EXPECT_TRUE(global["service"]["testDisplayReason"].is_null());

    t.displaysAvailable = false;
    t.bed.onMain([&] { t.presenter->refresh(); });
    global = t.state()["global"];
    EXPECT_EQ(global["service"]["testDisplayDisabled"], true);
    EXPECT_EQ(global["service"]["testDisplayReason"], "此桌面不支持虚拟显示器");
}

TEST(DashboardPresenterTest, CopiesOneSecondApartKeepTheMarkUntil2200Milliseconds) {
    PresenterBed t;
    t.open();
    t.record(recordWithLan("192.168.1.20"));
    t.perform({.kind = K::copyAddress, .target = "lan"});
    EXPECT_EQ(t.copied(), std::vector<std::string>{"lan"});
    EXPECT_EQ(t.bed.model->toastMessage(), "已复制局域网地址");
    t.bed.advance(1000ms);
    t.perform({.kind = K::copyAddress, .target = "lan"});
    t.bed.advance(1199ms);  // 2.199 s: the first reset found a newer copy
    EXPECT_EQ(t.copied(), std::vector<std::string>{"lan"});
    t.bed.advance(1ms);
    EXPECT_TRUE(t.copied().empty());
    EXPECT_EQ(t.desktop->copied, (std::vector<std::string>{"192.168.1.20", "192.168.1.20"}));
}

TEST(DashboardPresenterTest, AnEmptyAddressCopiesNothingAndMarksNothing) {
    PresenterBed t;
    t.open();
    HostEndpointRecord record = recordWithLan("");
    record.publicIPv6 = "";  // present but empty
    t.record(record);
    for (const char* row : {"lan", "ipv6", "tailscale", "punch"}) {
        SCOPED_TRACE(row);
        t.perform({.kind = K::copyAddress, .target = row});
        EXPECT_TRUE(t.copied().empty());
    }
    EXPECT_TRUE(t.desktop->copied.empty());
    EXPECT_FALSE(t.bed.model->toastMessage());
}

TEST(DashboardPresenterTest, TheResetAlertResetsOnceAndCancelResetsNothing) {
    PresenterBed t;
    t.open();
    t.perform({.kind = K::showResetAlert});
    EXPECT_TRUE(t.state()["page"]["alert"]);
    t.perform({.kind = K::cancelReset});
    EXPECT_FALSE(t.state()["page"]["alert"]);
    EXPECT_EQ(t.bed.server->count("resetPairingKey"), 0);
    t.perform({.kind = K::confirmReset});  // no alert open: nothing
    EXPECT_EQ(t.bed.server->count("resetPairingKey"), 0);
    t.perform({.kind = K::showResetAlert});
    t.perform({.kind = K::confirmReset});
    t.perform({.kind = K::confirmReset});
    EXPECT_EQ(t.bed.server->count("resetPairingKey"), 1);
    EXPECT_EQ(t.bed.model->toastMessage(), "已生成新的配对密钥与二维码");
    EXPECT_FALSE(t.state()["page"]["alert"]);
}

TEST(DashboardPresenterTest, WhileTheOnlyPageIsHiddenStreamingSnapshotsWait) {
    PresenterBed t;
    t.open();
    t.perform({.kind = K::visibility, .value = false});
    HostSessionSnapshot streaming;
    streaming.isStreaming = true;
    streaming.captureFPS = 59.96;
    streaming.bitrateKbps = 25000;
    streaming.sentKbps = 24100;
    t.bed.server->reports.onTelemetryUpdated(streaming);
    streaming.captureFPS = 30;
    t.bed.server->reports.onTelemetryUpdated(streaming);
    t.bed.runtime.runUntilIdle();
    DashboardFeed::Cursor cursor;
    auto pending = t.feed->takePending("p", cursor);
    ASSERT_TRUE(pending.telemetry);
    EXPECT_FALSE(Json::parse(*pending.telemetry)["streaming"]);

    t.perform({.kind = K::visibility, .value = true});
    pending = t.feed->takePending("p", cursor);
    ASSERT_TRUE(pending.telemetry);
    const auto telemetry = Json::parse(*pending.telemetry);
    EXPECT_TRUE(telemetry["streaming"]);
    EXPECT_EQ(telemetry["cells"][0]["value"], "30.0 fps");
    EXPECT_EQ(telemetry["cells"][2]["value"], "24.1 Mbps · 目标 25.0");
}

TEST(DashboardPresenterTest, PagesCountAsMountedDashboardsWhileTheirStreamsAreOpen) {
    PresenterBed t;
    t.open("a");
    t.open("a");  // a reconnecting stream of the same page
    t.open("b");
    EXPECT_EQ(t.bed.model->dashboardMountCount(), 3);
    EXPECT_EQ(t.appearances, 3);  // every appearance, not only the first
    EXPECT_TRUE(t.bed.model->hasAutoStarted());
    t.bed.onMain([&] {
        t.presenter->pageClosed("a");
        t.presenter->pageClosed("a");
        t.presenter->pageClosed("b");
        t.presenter->pageClosed("b");  // one close too many
    });
    EXPECT_EQ(t.bed.model->dashboardMountCount(), 0);
    EXPECT_EQ(t.presenter->openPages(), 0u);
}

TEST(DashboardPresenterTest, TheLogFollowsUntilScrolledUpAndJumpFollowsAgain) {
    PresenterBed t;
    t.open();
    for (int i = 0; i < 30; ++i) t.bed.onMain([&] { t.bed.model->appendLog("line"); });
    struct Step {
        const char* what;
        DashboardAction action;
        bool following;
        bool jump;
    };
    const Step steps[] = {
        {"at the bottom",
         {.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 800},
         true,
         false},
        {"16 points up",
         {.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 784},
         true,
         false},
        {"17 points up",
         {.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 783},
         false,
         true},
        {"back near the bottom",
         {.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 790},
         true,
         false},
        {"up again",
         {.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 0},
         false,
         true},
        {"jump", {.kind = K::jumpToLatest}, true, false},
    };
    uint64_t scrollRequest = t.state()["page"]["scrollRequest"];
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        t.perform(step.action);
        const auto page = t.state()["page"];
        EXPECT_EQ(page["following"], step.following);
        EXPECT_EQ(page["showJump"], step.jump);
    }
    EXPECT_EQ(t.state()["page"]["scrollRequest"], scrollRequest + 1);
    EXPECT_TRUE(t.state()["page"]["scrollAnimated"]);
    // Scrolled up with an empty log: no jump button.
    t.bed.onMain([&] { t.bed.model->clearLogs(); });
    t.perform({.kind = K::scroll, .contentHeight = 1000, .containerHeight = 200, .contentOffset = 0});
    EXPECT_FALSE(t.state()["page"]["showJump"]);
}

TEST(DashboardPresenterTest, StreamsGetOnlyNewLinesAndAResetAfterAClear) {
    PresenterBed t;
    t.open();
    t.bed.onMain([&] { t.bed.model->clearLogs(); });
    DashboardFeed::Cursor cursor;
    (void)t.feed->takePending("p", cursor);
    t.bed.onMain([&] {
        t.bed.model->appendLog("一");
        t.bed.model->appendLog("启动失败");
    });
    auto pending = t.feed->takePending("p", cursor);
    ASSERT_TRUE(pending.logAppend);
    auto lines = Json::parse(*pending.logAppend);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["tint"], "danger");
    EXPECT_FALSE(pending.logReset);
    t.bed.onMain([&] { t.bed.model->appendLog("二"); });
    pending = t.feed->takePending("p", cursor);
    ASSERT_TRUE(pending.logAppend);
    EXPECT_EQ(Json::parse(*pending.logAppend).size(), 1u);
    // Cleared and written again in one turn: the stream starts over.
    t.bed.onMain([&] {
        t.bed.model->clearLogs();
        t.bed.model->appendLog("三");
    });
    pending = t.feed->takePending("p", cursor);
    ASSERT_TRUE(pending.logReset);
    lines = Json::parse(*pending.logReset);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0]["text"].get<std::string>().find("三"), std::string::npos);
    EXPECT_TRUE(t.feed->takePending("p", cursor).empty());
}

TEST(DashboardPresenterTest, EachControlCallsItsOneAction) {
    PresenterBed t;
    t.open();
    t.perform({.kind = K::requestScreenRecording});
    t.perform({.kind = K::requestAccessibility});
    // The model's own permission actions, each prompting and opening its page.
    std::vector<std::string> effects;
    for (const auto& line : t.bed.journal()) {
        effects.push_back(line["effect"].get<std::string>() + " " + line.value("permission", line.value("url", "")));
    }
    EXPECT_EQ(effects, (std::vector<std::string>{
                           "permissionPrompt screenCapture",
                           "openURL " + std::string(HostViewModel::screenRecordingSettingsURL),
                           "permissionPrompt accessibility",
                           "openURL " + std::string(HostViewModel::accessibilitySettingsURL),
                       }));
    t.perform({.kind = K::setSwitch, .target = "muteWhileStreaming", .value = false});
    EXPECT_FALSE(t.bed.model->muteMacAudioWhileStreaming());
    t.perform({.kind = K::refreshAddresses});
    t.perform({.kind = K::disconnect});
    EXPECT_EQ(t.bed.server->count("refresh(publish)"), 1);
    EXPECT_EQ(t.bed.server->count("disconnect"), 1);
    t.perform({.kind = K::copyPairingLink});
    EXPECT_EQ(t.desktop->copied.back(), t.bed.model->pairingURI());
    EXPECT_EQ(t.bed.model->toastMessage(), "已复制配对链接");
}

TEST(DashboardPresenterTest, ActionDocumentsAreReadStrictly) {
    struct Case {
        const char* json;
        std::optional<K> kind;
    };
    const Case cases[] = {
        {R"({"action":"disconnect"})", K::disconnect},
        {R"({"action":"setSwitch","target":"mouseFence","value":true})", K::setSwitch},
        {R"({"action":"setSwitch","target":"mouseFence"})", std::nullopt},
        {R"({"action":"setSwitch","target":"rm -rf","value":true})", std::nullopt},
        {R"({"action":"copyAddress","target":"lan"})", K::copyAddress},
        {R"({"action":"copyAddress","target":7})", std::nullopt},
        {R"({"action":"seat","target":"clearIPSWCache"})", K::seat},
        {R"({"action":"scroll","contentHeight":1,"containerHeight":2,"contentOffset":3})", K::scroll},
        {R"({"action":"scroll","contentHeight":1,"containerHeight":2})", std::nullopt},
        {R"({"action":"visibility","value":true,"displayScale":2})", K::visibility},
        {R"({"action":"visibility","value":true,"displayScale":"2"})", std::nullopt},
        {R"({"action":"DISCONNECT"})", std::nullopt},
        {R"(["disconnect"])", std::nullopt},
        {R"({"action":)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto action = parseDashboardAction(c.json);
        EXPECT_EQ(action.has_value(), c.kind.has_value());
        if (action && c.kind) {
            EXPECT_EQ(action->kind, *c.kind);
        }
    }
}

}  // namespace
}  // namespace orvane
