#include "platform/desktop/DesktopJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/Log.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace desktop_journal_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::fileMode;
using testing::TemporaryFolder;

constexpr int32_t hostPid = 100, safariPid = 300, notesPid = 400;

DesktopScene journalScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    SceneApp notes{.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes"};
    notes.focusPath = {
        {.role = "AXTextArea", .attributes = {{"AXValue", std::string("a")}}, .settableAttributes = {"AXValue"}}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = safariPid, .bundleID = "com.apple.Safari", .name = "Safari", .isHidden = true},
                  std::move(notes)};
    scene.windows = {{.number = 1, .ownerPid = notesPid, .bounds = {0, 0, 400, 300}, .actions = {"AXClose"}},
                     {.number = 2, .ownerPid = safariPid, .bounds = {500, 0, 400, 300}}};
    scene.frontmostPid = notesPid;
    scene.installedApps = {{.bundleID = "org.example.Editor",
                            .name = "Editor",
                            .bundlePath = "/apps/org.example.Editor.desktop",
                            .launchTime = 100ms}};
    return scene;
}

// The journal's lines as JSON, each checked for its sequence number, which
// is then dropped so that the cases compare the effects alone.
std::vector<json> readLines(const std::filesystem::path& file) {
    std::vector<json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto parsed = json::parse(line);
        EXPECT_EQ(parsed.value("seq", 0), static_cast<int>(lines.size()) + 1) << line;
        parsed.erase("seq");
        lines.push_back(std::move(parsed));
    }
    return lines;
}

class DesktopJournalTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return folder / "journal.jsonl"; }
    std::shared_ptr<DesktopJournal> openJournal() {
        auto journal = DesktopJournal::open(file());
        EXPECT_TRUE(journal) << journal.error();
        return journal ? *journal : nullptr;
    }

    TemporaryFolder folder;
    VirtualRuntime runtime;
};

AccessibilityElement windowElement(Accessibility& accessibility, int32_t pid) {
    auto windows =
        accessibility.copyAttributeValue(accessibility.applicationElement(pid), accessibility::windowsAttribute);
    return std::get<std::vector<AccessibilityElement>>(windows.value()).at(0);
}

AccessibilityElement focusedElement(Accessibility& accessibility, int32_t pid) {
    auto focused =
        accessibility.copyAttributeValue(accessibility.applicationElement(pid), accessibility::focusedElementAttribute);
    return std::get<AccessibilityElement>(focused.value());
}

SystemEvent typed(std::u16string text) {
    return {.type = SystemEventType::keyDown, .location = {5, 6}, .keyCode = 14, .text = std::move(text)};
}

// Each effect through the service a component uses, and the lines it leaves:
// one per effect, whichever route led to it.
TEST_F(DesktopJournalTest, EachEffectLeavesItsLineThroughTheServices) {
    struct Case {
        std::string name;
        std::function<void(SimulatedDesktop&, VirtualRuntime&)> act;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"frame written through accessibility",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             auto window = windowElement(*d.accessibility, notesPid);
             ASSERT_TRUE(d.accessibility->setAttributeValue(window, accessibility::positionAttribute, Point{10, 20}));
             ASSERT_TRUE(d.accessibility->setAttributeValue(window, accessibility::sizeAttribute, Size{640.5, 480}));
         },
         {R"({"effect":"windowFrame","windowNumber":1,"pid":400,"frame":{"x":10.0,"y":20.0,"width":400.0,"height":300.0}})",
          R"({"effect":"windowFrame","windowNumber":1,"pid":400,"frame":{"x":10.0,"y":20.0,"width":640.5,"height":480.0}})"}},
        {"window raised",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             ASSERT_TRUE(
                 d.accessibility->performAction(windowElement(*d.accessibility, notesPid), accessibility::raiseAction));
         },
         {R"({"effect":"windowOrder","windowNumber":1,"pid":400})"}},
        {"window minimised",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             ASSERT_TRUE(d.accessibility->setAttributeValue(windowElement(*d.accessibility, notesPid),
                                                            accessibility::minimizedAttribute, true));
         },
         {R"({"effect":"windowMinimize","windowNumber":1,"pid":400,"minimized":true})"}},
        {"window closed by its action and by Cmd-W",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             ASSERT_TRUE(d.accessibility->performAction(windowElement(*d.accessibility, notesPid), "AXClose"));
             ASSERT_TRUE(d.workspace->activate(safariPid, {}));
             ASSERT_TRUE(d.workspace->unhide(safariPid));
             SystemEvent commandW{.type = SystemEventType::keyDown, .flags = event_flag::command, .keyCode = 13};
             d.eventPoster->post(commandW);
         },
         {R"({"effect":"windowClose","windowNumber":1,"pid":400})",
          R"({"effect":"windowOrder","windowNumber":2,"pid":300})",
          R"({"effect":"appActivate","pid":300,"bundleID":"com.apple.Safari"})",
          R"({"effect":"appHide","pid":300,"bundleID":"com.apple.Safari","hidden":false})",
          R"({"effect":"postedEvent","type":"keyDown","x":0.0,"y":0.0,"keyCode":13})",
          R"({"effect":"windowClose","windowNumber":2,"pid":300})"}},
        {"app activated through the workspace",
         [](SimulatedDesktop& d, VirtualRuntime&) { ASSERT_TRUE(d.workspace->activate(notesPid, {})); },
         {R"({"effect":"windowOrder","windowNumber":1,"pid":400})",
          R"({"effect":"appActivate","pid":400,"bundleID":"com.apple.Notes"})"}},
        {"installed app launched",
         [](SimulatedDesktop& d, VirtualRuntime& runtime) {
             d.workspace->openApplication("/apps/org.example.Editor.desktop", {}, runtime.mainQueue(),
                                          [](std::expected<int32_t, WorkspaceError>) {});
             runtime.advance(200ms);
         },
         {R"({"effect":"appLaunch","pid":5000,"bundleID":"org.example.Editor"})"}},
        {"typing into the focused field",
         [](SimulatedDesktop& d, VirtualRuntime&) { d.eventPoster->post(typed(u"h\u00e9")); },
         {R"({"effect":"postedEvent","type":"keyDown","x":5.0,"y":6.0,"keyCode":14,"text":"h\u00e9"})",
          R"({"effect":"fieldValue","pid":400,"value":"ah\u00e9"})"}},
        {"field value written through accessibility",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             ASSERT_TRUE(d.accessibility->setAttributeValue(focusedElement(*d.accessibility, notesPid),
                                                            accessibility::valueAttribute, std::string("new")));
         },
         {R"({"effect":"fieldValue","pid":400,"value":"new"})"}},
        {"a click raises and activates",
         [](SimulatedDesktop& d, VirtualRuntime&) {
             d.eventPoster->post(mouseButtonEvent(0, true, {10, 10}));
             d.eventPoster->post(mouseButtonEvent(0, false, {10, 10}));
         },
         {R"({"effect":"postedEvent","type":"leftMouseDown","x":10.0,"y":10.0})",
          R"({"effect":"windowOrder","windowNumber":1,"pid":400})",
          R"({"effect":"appActivate","pid":400,"bundleID":"com.apple.Notes"})",
          R"({"effect":"postedEvent","type":"leftMouseUp","x":10.0,"y":10.0})"}},
        {"pasteboard written: types and count, no contents",
         [](SimulatedDesktop& d, VirtualRuntime& runtime) {
             runtime.mainQueue()->sync([&] {
                 d.pasteboard->clearContents();
                 ASSERT_TRUE(d.pasteboard->setString("secret", pasteboard_type::string));
             });
         },
         {R"({"effect":"pasteboardWrite","changeCount":2,"types":["text/plain;charset=utf-8"]})"}},
        {"trust prompt and opened URL",
         [](SimulatedDesktop& d, VirtualRuntime& runtime) {
             d.accessibility->requestTrust();
             d.workspace->openURL("x-example:settings?a", runtime.mainQueue(), [](bool) {});
         },
         {R"({"effect":"permissionPrompt","permission":"accessibility"})",
          R"({"effect":"openURL","url":"x-example:settings?a"})"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(file());
        auto desktop = SimulatedDesktop::make(runtime, journalScene(), {}, openJournal());
        test.act(desktop, runtime);
        runtime.runUntilIdle();
        std::vector<json> expected;
        for (const auto& line : test.lines) expected.push_back(json::parse(line));
        EXPECT_EQ(readLines(file()), expected);
    }
}

// A long value is cut at a whole character, and says so.
TEST_F(DesktopJournalTest, ALongFieldValueIsCutAtAWholeCharacter) {
    auto journal = openJournal();
    ASSERT_TRUE(journal);
    const std::string accented = "\u00e9";  // two bytes
    std::string value = std::string(DesktopJournal::maxValueBytes - 1, 'a') + accented;
    journal->fieldValue(7, value);
    journal->fieldValue(7, std::string(DesktopJournal::maxValueBytes, 'a'));
    const auto lines = readLines(file());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["value"], value.substr(0, DesktopJournal::maxValueBytes - 1));
    EXPECT_EQ(lines[0]["truncated"], true);
    EXPECT_FALSE(lines[1].contains("truncated"));
}

TEST_F(DesktopJournalTest, WithoutAJournalNothingIsWritten) {
    auto desktop = SimulatedDesktop::make(runtime, journalScene());
    EXPECT_FALSE(desktop.model->journal().isOn());
    desktop.eventPoster->post(typed(u"x"));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(DesktopJournalTest, TheFileIsPrivateAndAppendedTo) {
    auto journal = openJournal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(fileMode(file()), 0600u);
    journal->openURL("a:b");
    journal.reset();
    // An existing file keeps its lines and is narrowed to its owner.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    journal = openJournal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(fileMode(file()), 0600u);
    journal->openURL("c:d");
    std::ifstream in(file());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(json::parse(first)["url"], "a:b");
    // Each opening counts its own lines.
    EXPECT_EQ(json::parse(second), json::parse(R"({"seq":1,"effect":"openURL","url":"c:d"})"));
}

TEST_F(DesktopJournalTest, RefusesASymbolicLinkAndAFolder) {
    const auto target = folder / "target";
    std::ofstream(target).put('x');
    std::filesystem::create_symlink(target, file());
    auto linked = DesktopJournal::open(file());
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();
    EXPECT_EQ(std::filesystem::file_size(target), 1u);
    EXPECT_FALSE(DesktopJournal::open(folder.path()));
    EXPECT_FALSE(DesktopJournal::open(""));
}

// A failed write says so once and turns the journal off; the desktop goes on.
TEST_F(DesktopJournalTest, AWriteFailureLogsOnceAndTurnsItOff) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to fail writes on";
    ScopedLogCapture log;
    auto journal = DesktopJournal::open("/dev/full");
    ASSERT_TRUE(journal) << journal.error();
    auto desktop = SimulatedDesktop::make(runtime, journalScene(), {}, *journal);
    desktop.eventPoster->post(typed(u"x"));
    desktop.eventPoster->post(typed(u"y"));
    EXPECT_FALSE((*journal)->isOn());
    EXPECT_EQ(log->messages("Desktop").size(), 1u);
    EXPECT_TRUE(log->contains("the desktop journal stops"));
    EXPECT_EQ(desktop.model->postedEvents().size(), 2u);
}

}  // namespace
}  // namespace desktop_journal_test
}  // namespace orvane
