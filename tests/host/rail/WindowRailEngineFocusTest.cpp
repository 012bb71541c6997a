#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/rail/WindowRailEngine.h"
#include "platform/system/SystemLog.h"
#include "support/RailTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::railScene;
using test::RailTestBed;
using test::railWindow;

constexpr int32_t editorPid = 530;
constexpr int32_t viewerPid = 640;

// The editor (windows 812 and 813) and a viewer (900), the one in front
// chosen by the test.
DesktopScene editorScene(int32_t front, SceneApp::StaysBehind editorStays = SceneApp::StaysBehind::never,
                         bool editorOnScreen = true) {
    auto scene = railScene();
    scene.apps.push_back({.pid = editorPid,
                          .bundleID = "com.example.editor",
                          .name = "Editor",
                          .bundlePath = "/apps/editor.desktop",
                          .staysBehind = editorStays});
    scene.apps.push_back({.pid = viewerPid, .bundleID = "com.example.viewer", .name = "Viewer"});
    auto editorWindow = [&](uint32_t number, Rect bounds, std::string title) {
        auto window = railWindow(number, editorPid, bounds, std::move(title));
        window.isOnScreen = editorOnScreen;
        return window;
    };
    scene.windows = {railWindow(900, viewerPid, {50, 50, 900, 700}, "Photo"),
                     editorWindow(812, {0, 0, 800, 600}, "Draft"), editorWindow(813, {100, 100, 800, 600}, "Notes")};
    if (front == editorPid) std::rotate(scene.windows.begin(), scene.windows.begin() + 1, scene.windows.end());
    scene.frontmostPid = front;
    return scene;
}

// What happened, by virtual millisecond after the focus was taken: the
// desktop's activations, raises and launches, and the settle callbacks.
class Timeline {
  public:
    explicit Timeline(RailTestBed& bed) : bed_(bed), seen_(bed.desktop.model->events().size()) {}

    // Desktop events that came first are listed first.
    void note(std::string what) {
        drain();
        lines_.push_back(fmt::format("{} {}", elapsed_, what));
    }

    void run(std::chrono::milliseconds until) {
        collect();
        while (elapsed_ < until.count()) {
            ++elapsed_;
            bed_.runtime.advance(1ms);
            collect();
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    void collect() {
        bed_.runtime.runUntilIdle();
        drain();
    }
    void drain() {
        const auto events = bed_.desktop.model->events();
        for (; seen_ < events.size(); ++seen_) {
            const auto& event = events[seen_];
            switch (event.kind) {
                case DesktopEvent::Kind::activate: add(fmt::format("activate {}", event.pid)); break;
                case DesktopEvent::Kind::raise: add(fmt::format("raise {}", event.windowNumber)); break;
                case DesktopEvent::Kind::launch: add(fmt::format("launch {}", event.pid)); break;
                default: break;
            }
        }
    }

    void add(std::string what) { lines_.push_back(fmt::format("{} {}", elapsed_, what)); }

    RailTestBed& bed_;
    size_t seen_;
    int64_t elapsed_ = 0;
    std::vector<std::string> lines_;
};

TEST(WindowRailEngineFocusTest, FocusTimelines) {
    const struct {
        std::string_view name;
        DesktopScene scene;
        std::string id;
        std::vector<std::string> expected;
        std::vector<std::string> log;
    } cases[] = {
        {"same app in front, on screen", editorScene(editorPid), "wid:813", {"0 raise 813", "280 settled"}, {}},
        {"same app in front, off screen",
         editorScene(editorPid, SceneApp::StaysBehind::never, false),
         "wid:813",
         {"0 raise 813", "160 raise 813", "160 settled", "280 raise 813", "280 settled", "500 raise 813",
          "500 settled"},
         {}},
        {"another app in front, the editor comes forward",
         editorScene(viewerPid),
         " wid:812\n",
         {"0 activate 530", "0 activate 530", "0 raise 812", "280 settled"},
         {}},
        {"another app in front, the editor stays behind until opened",
         editorScene(viewerPid, SceneApp::StaysBehind::untilOpened, false),
         "wid:812",
         {"0 activate 530", "0 activate 530", "0 raise 812", "65 activate 530", "110 raise 812", "160 raise 812",
          "160 settled", "280 settled", "500 raise 812", "500 settled"},
         {"[WindowRail] StageManager openApplication escalation target=com.example.editor#812 frontNow=530 "
          "visiblyTop=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::ScopedCapture capture;
        RailTestBed bed(c.scene);
        Timeline timeline(bed);
        std::vector<std::string> completed;
        const uint64_t before = bed.engine->currentFocusSequence();
        EXPECT_EQ(bed.engine->enqueueFocusWindow(
                      c.id,
                      [&](std::optional<OVRailWindowItem> item, std::optional<OVRailSnapshot> snapshot) {
                          completed.push_back(item ? item->id : "nil");
                          EXPECT_TRUE(snapshot && snapshot->locked);
                      },
                      [&] { timeline.note("settled"); }),
                  before + 1);
        timeline.run(700ms);
        EXPECT_EQ(timeline.lines(), c.expected);
        EXPECT_EQ(completed, std::vector<std::string>{"wid:" + std::string(c.id == "wid:813" ? "813" : "812")});
        std::vector<std::string> railLines;
        for (const auto& line : capture.messages()) {
            if (line.starts_with("[WindowRail]")) railLines.push_back(line);
        }
        EXPECT_EQ(railLines, c.log);
    }
}

TEST(WindowRailEngineFocusTest, ASecondFocusCancelsTheFirstsDelayedWork) {
    RailTestBed bed(editorScene(editorPid, SceneApp::StaysBehind::never, false));
    Timeline timeline(bed);
    bed.engine->enqueueFocusWindow("wid:813", nullptr, [&] { timeline.note("first settled"); });
    timeline.run(300ms);
    bed.engine->enqueueFocusWindow("wid:812", nullptr, [&] { timeline.note("second settled"); });
    timeline.run(1000ms);
    const auto& lines = timeline.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "500 first settled"), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "280 first settled"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "800 second settled"), lines.end());
}

TEST(WindowRailEngineFocusTest, RequestsCoalesceLatestWins) {
    RailTestBed bed(editorScene(editorPid));
    // Lock the rail: viewer, editor 812, editor 813 in some order; read it.
    bed.engine->enqueueFocusWindow("wid:812", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    const auto rail = bed.engine->currentLockedSnapshotOrLive();
    ASSERT_TRUE(rail.locked);
    ASSERT_EQ(rail.items.size(), 3u);
    const auto cursorID = [&] {
        const auto now = bed.engine->currentLockedSnapshotOrLive();
        return now.items[static_cast<size_t>(now.activeIndex)].id;
    };
    const auto at = [&](int64_t offset) {
        const auto n = static_cast<int64_t>(rail.items.size());
        return rail.items[static_cast<size_t>(((rail.activeIndex + offset) % n + n) % n)].id;
    };

    // Two focus requests before the worker runs: only the second is done.
    std::vector<std::string> completions;
    const uint64_t first = bed.engine->enqueueFocusWindow(
        at(1), [&](auto item, auto) { completions.push_back("first " + (item ? item->id : "nil")); }, nullptr);
    const uint64_t second = bed.engine->enqueueFocusWindow(
        at(2), [&](auto item, auto) { completions.push_back("second " + (item ? item->id : "nil")); }, nullptr);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(bed.engine->enqueueFocusWindow(" \n", nullptr, nullptr), second);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(completions, std::vector<std::string>{"second " + at(2)});

    // +1, +1, −1 move one window; a pending focus is dropped by a step.
    bed.engine->enqueueFocusWindow(
        at(0), [&](auto, auto) { completions.push_back("dropped"); }, nullptr);
    bed.engine->stepWindowAsync(1, nullptr);
    bed.engine->stepWindowAsync(5, nullptr);
    bed.engine->stepWindowAsync(-1, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(cursorID(), at(0));  // from at(2), one forward wraps to at(0)
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(bed.engine->currentFocusSequence(), second + 4);

    // Inside the lock a focus needs no enumeration, only one window lookup.
    bed.windowServer->allSpacesQueries = 0;
    bed.windowServer->windowQueries = 0;
    bed.engine->enqueueFocusWindow(at(1), nullptr, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.windowServer->allSpacesQueries.load(), 0);
    EXPECT_EQ(bed.windowServer->windowQueries.load(), 1);
    EXPECT_EQ(cursorID(), at(1));
}

TEST(WindowRailEngineFocusTest, AStepOnAOneWindowRailRunsTheFallback) {
    auto scene = railScene();
    scene.apps.push_back({.pid = viewerPid, .bundleID = "com.example.viewer", .name = "Viewer"});
    scene.windows = {railWindow(900, viewerPid, {50, 50, 900, 700}, "Photo")};
    scene.frontmostPid = viewerPid;
    RailTestBed bed(scene);
    int fallbacks = 0;
    bed.engine->stepWindowAsync(1, [&] { ++fallbacks; });
    bed.runtime.runUntilIdle();
    EXPECT_EQ(fallbacks, 1);
}

std::vector<std::string> linesStartingWith(const SystemLog::ScopedCapture& capture, std::string_view prefix) {
    std::vector<std::string> lines;
    for (const auto& line : capture.messages()) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

OVRailWindowItem editorItem(uint32_t number, bool onScreen, std::string bundleID = "com.example.editor") {
    return {.id = fmt::format("wid:{}", number),
            .windowNumber = number,
            .pid = editorPid,
            .appName = "Editor",
            .bundleID = std::move(bundleID),
            .title = "Draft",
            .frame = {0, 0, 800, 600},
            .isOnScreen = onScreen};
}

TEST(WindowRailEngineRestoreTest, DriftRestoreTimelines) {
    auto finder = editorScene(editorPid, SceneApp::StaysBehind::always, false);
    finder.apps[1].bundleID = "com.apple.finder";
    const struct {
        std::string_view name;
        DesktopScene scene;
        OVRailWindowItem target;
        std::vector<std::string> expected;
        std::vector<std::string> log;
        std::vector<std::string> launched;
    } cases[] = {
        {"on stage", editorScene(editorPid), editorItem(812, true), {}, {}, {}},
        {"a window that vanished", editorScene(viewerPid), editorItem(999, true), {}, {}, {}},
        {"a same-app sibling in front",
         editorScene(editorPid),
         editorItem(813, true),
         {"0 raise 813"},
         {"[WindowLock] restore target=com.example.editor#813 actualBefore=530 (same-app sibling=812)"},
         {}},
        {"across, the app stays behind",
         editorScene(editorPid, SceneApp::StaysBehind::always, false),
         editorItem(812, false),
         {"0 activate 530", "0 activate 530", "0 raise 812", "110 raise 812", "260 raise 812"},
         {"[WindowLock] restore target=com.example.editor#812 actualBefore=530 topWID=0",
          "[WindowRail] StageManager openApplication escalation target=com.example.editor#812 frontNow=530 "
          "visiblyTop=0",
          "[WindowLock] StageManager LaunchServices open -b fallback target=com.example.editor#812 frontNow=530 "
          "hasFullOnStage=0"},
         {"com.example.editor"}},
        {"across, the app comes forward when opened",
         editorScene(viewerPid, SceneApp::StaysBehind::untilOpened, false),
         editorItem(812, false),
         {"0 activate 530", "0 activate 530", "0 raise 812", "65 activate 530", "110 raise 812"},
         {"[WindowLock] restore target=com.example.editor#812 actualBefore=640 topWID=0",
          "[WindowRail] StageManager openApplication escalation target=com.example.editor#812 frontNow=530 "
          "visiblyTop=0"},
         {}},
        {"the file manager",
         finder,
         editorItem(812, false, "com.apple.finder"),
         {"0 activate 530", "0 activate 530", "0 raise 812", "110 raise 812", "170 activate 530", "170 raise 812"},
         {"[WindowLock] restore target=com.apple.finder#812 actualBefore=530 topWID=0",
          "[WindowRail] StageManager openApplication escalation target=com.apple.finder#812 frontNow=530 "
          "visiblyTop=0",
          "[WindowLock] StageManager LaunchServices open -b fallback target=com.apple.finder#812 frontNow=530 "
          "hasFullOnStage=0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::ScopedCapture capture;
        RailTestBed bed(c.scene);
        const uint64_t sequence = bed.engine->currentFocusSequence();
        Timeline timeline(bed);
        bed.engine->restoreFrontmostWindowIfDrifted(c.target);
        timeline.run(400ms);
        EXPECT_EQ(timeline.lines(), c.expected);
        std::vector<std::string> lines = linesStartingWith(capture, "[WindowLock]");
        const auto rail = linesStartingWith(capture, "[WindowRail]");
        if (!rail.empty()) lines.insert(lines.begin() + 1, rail.begin(), rail.end());
        EXPECT_EQ(lines, c.log);
        EXPECT_EQ(bed.desktop.launcher->openedBundles(), c.launched);
        EXPECT_EQ(bed.engine->currentFocusSequence(), sequence);
    }
}

TEST(WindowRailEngineCloseTest, CloseControls) {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.example.notes", .name = "Notes"});
    scene.apps.push_back({.pid = viewerPid, .bundleID = "com.example.viewer", .name = "Viewer"});
    auto window = [](uint32_t number, int32_t owner, double x) {
        return railWindow(number, owner, {x, x, 800, 600}, fmt::format("Window {}", number));
    };
    scene.windows = {window(900, viewerPid, 0), window(31, 300, 10), window(32, 300, 20),
                     window(33, 300, 30),       window(34, 300, 40), window(35, 300, 50)};
    scene.windows[1].closeButtonContainers = {"AXToolbar", "AXGroup"};
    scene.windows[2].closeButtonContainers = {"AXToolbar", "AXGroup", "AXGroup"};
    scene.windows[3].closeButtonEnabled = false;
    scene.windows[3].actions = {"AXClose"};
    scene.windows[4].subrole = "AXDialog";
    scene.windows[4].hasCloseButton = false;
    scene.windows[4].actions = {"AXCancel"};
    scene.windows[5].closeButtonEnabled = false;
    scene.frontmostPid = viewerPid;
    RailTestBed bed(scene);

    const struct {
        std::string_view name;
        std::string id;
        bool closed;
        bool gone;
    } cases[] = {
        {"a button in a group in a toolbar", "wid:31", true, true},
        {"one level deeper", "wid:32", false, false},
        {"a disabled button, then the close action", "wid:33", true, true},
        {"a dialog without a button is cancelled", "wid:34", true, true},
        {"a disabled button and nothing else", "wid:35", false, false},
        {"an unknown id is gone already", " wid:999 ", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bed.engine->closeWindow(c.id), c.closed);
        const auto number = static_cast<uint32_t>(std::stoul(c.id.substr(c.id.find(':') + 1)));
        EXPECT_EQ(!bed.desktop.model->window(number).has_value(), c.gone);
    }
    // The first close happened unlocked: it locked the rail on the window
    // that was active, which is still the cursor's.
    const auto rail = bed.engine->currentLockedSnapshotOrLive();
    ASSERT_TRUE(rail.locked);
    EXPECT_EQ(rail.items[static_cast<size_t>(rail.activeIndex)].id, "wid:900");
}

TEST(WindowRailEngineCaptureTest, FrontmostCapture) {
    const auto front = [](int32_t pid, std::string bundleID, std::vector<SceneWindow> windows) {
        auto scene = railScene();
        scene.apps.push_back({.pid = pid, .bundleID = std::move(bundleID), .name = "Front"});
        scene.windows = std::move(windows);
        scene.frontmostPid = pid;
        return scene;
    };
    auto offSpace = [](uint32_t number, Rect bounds) {
        auto window = railWindow(number, 300, bounds);
        window.space = 2;
        return window;
    };
    const struct {
        std::string_view name;
        DesktopScene scene;
        std::string expected;  // id, or "nil"
    } cases[] = {
        {"a small window only", front(300, "com.example.a", {railWindow(7, 300, {0, 0, 200, 150})}), "wid:7"},
        {"too small", front(300, "com.example.a", {railWindow(7, 300, {0, 0, 150, 150})}), "pid:300:main"},
        {"the larger of two on another space",
         front(300, "com.example.a", {offSpace(7, {0, 0, 400, 300}), offSpace(8, {0, 0, 900, 700})}), "wid:8"},
        {"a file manager without windows", front(300, "com.apple.finder", {}), "nil"},
        {"the companion app", front(300, "com.quenlyworks.korvell.mac", {railWindow(7, 300, {0, 0, 800, 600})}), "nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RailTestBed bed(c.scene);
        const auto item = bed.engine->captureFrontmostActiveWindow();
        EXPECT_EQ(item ? item->id : "nil", c.expected);
        EXPECT_TRUE(!item || item->isOnScreen);
    }
}

}  // namespace
}  // namespace orvane
