#include "host/app/HostLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/Log.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

struct HostLogFixture : ::testing::Test {
    ScopedLogCapture logger;
    HostLog log{{.now = [] { return std::chrono::system_clock::time_point{}; }}};
    const std::string prefix = "[" + hostLogTime(std::chrono::system_clock::time_point{}) + "] ";
};

TEST_F(HostLogFixture, KeepsTheNewest2000LinesAndTheLoggerSeesAll) {
    for (int line = 1; line <= 2001; ++line) log.append("line " + std::to_string(line));
    ASSERT_EQ(log.recentLogs().size(), 2000u);
    EXPECT_EQ(log.recentLogs().front(), (HostLogLine{2, prefix + "line 2"}));
    EXPECT_EQ(log.recentLogs().back(), (HostLogLine{2001, prefix + "line 2001"}));
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), 2001u);
    EXPECT_EQ(entries.front(), (CapturingLogSink::Entry{LogLevel::info, "Host", "line 1"}));
}

TEST_F(HostLogFixture, NumberingContinuesAfterClearing) {
    for (int line = 1; line <= 41; ++line) log.append("x");
    log.clear();
    EXPECT_EQ(log.logText(), "");
    log.append("after");
    ASSERT_EQ(log.recentLogs().size(), 1u);
    EXPECT_EQ(log.recentLogs().front().id, 42u);
    EXPECT_EQ(log.logText(), prefix + "after");
    EXPECT_EQ(logger->messages("Host").size(), 42u);
}

// The window keeps the text as it came (the dashboard escapes for its page);
// the sinks escape it when they format it.
TEST_F(HostLogFixture, HandsMessagesOnUnchanged) {
    log.append("two\nlines");
    log.append("bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    EXPECT_EQ(log.logText(), prefix + "two\nlines\n" + prefix + "bell\x07 esc\x1b[2J tab\t back\\slash 设备");
    EXPECT_EQ(logger->messages("Host"),
              (std::vector<std::string>{"two\nlines", "bell\x07 esc\x1b[2J tab\t back\\slash 设备"}));
}

// Lines the components hand the host, each with the level and the one tag
// it gets in every sink and whether the dashboard's window shows it.
TEST_F(HostLogFixture, EachLineGetsTheLevelItsContentDeservesAndOneTag) {
    struct Case {
        std::string message;
        LogLevel level;
        std::string tag;
        bool shown;
    };
    const Case cases[] = {
        {"Orvane Host 已监听 TCP 9470 / UDP 9471 / USB 直连 9480 / build=dev", LogLevel::info, "Host", true},
        {"设备已认证连接: iPad (lan)", LogLevel::info, "Host", true},
        {"客户端已断开: Client closed connection (iPad)", LogLevel::info, "Host", true},
        {"已开启物理鼠标防误入围栏（按住 ⌥ 可临时跨屏）", LogLevel::info, "Host", true},
        {"[Punch] 收到客户端打洞请求 (Host=NAT2 ↔ Client=NAT4)", LogLevel::info, "Punch", true},
        {"[USB] 已打通有线直连通道 (设备 #5)，等待客户端握手", LogLevel::info, "USB", true},
        {"[Dashboard] 控制台已在 127.0.0.1:9490 启动。", LogLevel::info, "Dashboard", true},
        {"启动失败: Address already in use", LogLevel::error, "Host", true},
        {"创建测试虚拟屏失败: 虚拟屏需要 RandR 1.5", LogLevel::error, "Host", true},
        {"UDP 监听错误: socket closed", LogLevel::error, "Host", true},
        {"[Punch] 绑定端口失败: Address already in use", LogLevel::error, "Punch", true},
        {"Control message 7 (9000 bytes) refused: single-UDP messages carry at most 1200 bytes", LogLevel::warning,
         "Host", true},
        {"Dropped a hello pushed by the isolated seat's guest", LogLevel::warning, "Host", true},
        {"[STATS] res=1920x1080 capFps=60 enc=2.1ms br=12.0M cliFps=60 drop=0", LogLevel::debug, "STATS", false},
        {"[WAN] path=lan res=1920x1080 capFps=60 cliFps=60 br=12.0M rtt=3ms", LogLevel::debug, "WAN", false},
        {"[IDR] frame#3 size=3KB (4 pkts, fec=20%, br=20.0Mbps)", LogLevel::debug, "IDR", false},
    };
    for (const auto& c : cases) log.append(c.message);
    const auto entries = logger->entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    std::vector<std::string> shown;
    for (size_t at = 0; at < entries.size(); ++at) {
        const auto& c = cases[at];
        SCOPED_TRACE(c.message);
        EXPECT_EQ(entries[at].level, c.level);
        EXPECT_EQ(entries[at].tag, c.tag);
        EXPECT_EQ(entries[at].message, c.tag == "Host" ? c.message : c.message.substr(c.tag.size() + 3));
        if (c.shown) shown.push_back(prefix + c.message);
    }
    std::vector<std::string> window;
    for (const auto& line : log.recentLogs()) window.push_back(line.text);
    EXPECT_EQ(window, shown);
}

TEST(HostLogTest, StatisticsComeInAtTheLevelTheSettingAsks) {
    ScopedLogCapture logger;
    HostLog log{{.now = [] { return std::chrono::system_clock::time_point{}; }, .statisticsLevel = LogLevel::info}};
    log.append("[STATS] res=1920x1080 br=12.0M");
    log.append("[WAN] path=lan br=12.0M");
    ASSERT_EQ(logger->entries().size(), 2u);
    EXPECT_EQ(logger->entries()[0].level, LogLevel::info);
    EXPECT_EQ(logger->entries()[1].level, LogLevel::debug);
    ASSERT_EQ(log.recentLogs().size(), 1u);
}

// What another component writes through the one logger reaches the window
// too, at info and above, with its tag; from another thread, it enters on
// the window's queue.
TEST(HostLogTest, TheWindowShowsEveryLineAtInfoAndAboveFromAnyWriter) {
    VirtualRuntime runtime;
    HostLog log{{.now = [] { return std::chrono::system_clock::time_point{}; }, .queue = runtime.mainQueue()}};
    int appended = 0;
    log.setOnAppended([&] {
        EXPECT_TRUE(runtime.mainQueue()->isCurrent());
        ++appended;
    });
    const Logger refused{"Refused"};
    refused.warning("refused 10.0.0.9: hello: Authentication failed for iPad");
    Logger{"USB"}.debug("poll");
    Logger{"USB"}.info("USB door off: no usbmuxd socket at /run/usbmuxd");
    EXPECT_TRUE(log.recentLogs().empty());
    runtime.runUntilIdle();
    const std::string prefix = "[" + hostLogTime(std::chrono::system_clock::time_point{}) + "] ";
    ASSERT_EQ(log.recentLogs().size(), 2u);
    EXPECT_EQ(log.recentLogs()[0].text, prefix + "[Refused] refused 10.0.0.9: hello: Authentication failed for iPad");
    EXPECT_EQ(log.recentLogs()[1].text, prefix + "[USB] USB door off: no usbmuxd socket at /run/usbmuxd");
    EXPECT_EQ(appended, 2);
}

}  // namespace
}  // namespace orvane
