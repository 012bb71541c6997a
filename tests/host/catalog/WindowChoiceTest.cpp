#include "host/catalog/WindowChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace window_choice_test {
namespace {

WindowFacts window(uint64_t token, std::optional<uint32_t> number, std::optional<Rect> frame, std::string title = "",
                   bool standard = true, bool minimised = false) {
    return {.element = {.pid = 7, .token = token},
            .number = number,
            .frame = frame,
            .title = std::move(title),
            .isStandard = standard,
            .isMinimised = minimised};
}

TEST(WindowChoiceTest, PhantomSurfacesAndTinyWindowsAreNotPlausible) {
    struct Case {
        const char* name;
        std::optional<Rect> frame;
        std::string title;
        bool plausible;
    };
    const std::vector<Case> cases{
        {"untitled full-screen surface", Rect{0, 0, 1440, 900}, "", false},
        {"titled", Rect{0, 0, 1440, 900}, "Notes", true},
        {"one point down", Rect{0, 1, 1440, 900}, "", true},
        {"smaller than 1400 x 800", Rect{0, 0, 1399, 900}, "", true},
        {"narrow though titled", Rect{10, 10, 159, 500}, "Notes", false},
        {"low", Rect{10, 10, 500, 119}, "", false},
        {"unreadable", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowChoice::isPlausibleAppWindow(c.frame, c.title), c.plausible);
    }
}

TEST(WindowChoiceTest, ChoosingFollowsTheRulesInOrder) {
    const Rect stage{1920, 30, 1600, 1000};
    const auto phantom = window(1, 1, Rect{0, 0, 1440, 900});
    const auto onStage = window(2, 2, Rect{2000, 100, 800, 600}, "Doc");
    const auto minimised = window(3, 3, Rect{100, 100, 800, 600}, "Min", true, true);
    const auto panel = window(4, 4, Rect{100, 100, 800, 600}, "", false);
    const auto plain = window(5, 5, Rect{100, 100, 800, 600}, "Plain");
    struct Case {
        const char* name;
        std::vector<WindowFacts> windows;
        std::optional<WindowFacts> main;
        std::optional<uint32_t> preferred;
        std::optional<uint32_t> excluding;
        std::optional<Rect> stage;
        std::optional<uint64_t> chosen;
    };
    const std::vector<Case> cases{
        {"preferred", {plain, onStage}, std::nullopt, 2, std::nullopt, std::nullopt, 2},
        {"preferred phantom not honoured", {phantom, plain}, std::nullopt, 1, std::nullopt, std::nullopt, 5},
        {"on the stage", {plain, onStage}, std::nullopt, std::nullopt, std::nullopt, stage, 2},
        // The exclusion counts for the stage and main-window rules only.
        {"on the stage but excluded", {onStage, plain}, std::nullopt, std::nullopt, 2, stage, 2},
        {"excluded main window", {panel, plain}, plain, std::nullopt, 5, std::nullopt, 5},
        {"main window", {panel, plain}, plain, std::nullopt, std::nullopt, std::nullopt, 5},
        {"phantom main never", {phantom, panel}, phantom, std::nullopt, std::nullopt, std::nullopt, 4},
        {"not minimised first", {minimised, plain}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5},
        {"a minimised one last", {panel, minimised}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3},
        {"only phantoms", {phantom}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
        {"nothing", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = WindowChoice::chooseAppWindow(c.windows, c.main, c.preferred, c.excluding, c.stage);
        EXPECT_EQ(chosen ? std::optional<uint64_t>(chosen->token) : std::nullopt, c.chosen);
    }
}

TEST(WindowChoiceTest, ParkedNewAndStageWindows) {
    const std::vector<WindowFacts> windows{window(7, 7, Rect{0, 30, 800, 600}, "a"),
                                           window(9, 9, Rect{2000, 100, 800, 600}, "b"),
                                           window(10, std::nullopt, Rect{0, 30, 800, 600}, "c")};
    const std::vector<uint32_t> parked{7, 9};
    EXPECT_EQ(WindowChoice::findParkedWindow(false, parked, std::nullopt, windows)->token, 9u);
    EXPECT_EQ(WindowChoice::findParkedWindow(false, parked, 9, windows)->token, 7u);
    EXPECT_EQ(WindowChoice::findParkedWindow(true, parked, std::nullopt, windows), std::nullopt);
    EXPECT_EQ(WindowChoice::findNewWindow(windows, {7}, std::nullopt)->token, 9u);
    EXPECT_EQ(WindowChoice::findNewWindow(windows, {7}, 9), std::nullopt);  // 10 has no number
    EXPECT_EQ(WindowChoice::findWindowOnStage(windows, std::nullopt, {1920, 30, 1600, 1000})->token, 9u);
    EXPECT_EQ(WindowChoice::windowsExcludingNumber(windows, 9).size(), 2u);
}

TEST(WindowChoiceTest, FreshWindowsGoToBrowsersEditorsTerminalsAndTheFileManager) {
    struct Case {
        const char* bundleID;
        bool fresh;
    };
    const std::vector<Case> cases{
        {"com.sublimetext.4", true},     {"COM.APPLE.FINDER", true},
        {"com.apple.Safari", true},      {"com.apple.safari.beta", true},
        {"com.mitchellh.ghostty", true}, {"com.apple.Notes", false},
        {"com.sublimetext", false},      {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID);
        EXPECT_EQ(WindowChoice::prefersFreshWindow(c.bundleID), c.fresh);
    }
}

TEST(WindowChoiceTest, NewWindowMenuTitles) {
    struct Case {
        const char* title;
        bool matches;
    };
    const std::vector<Case> cases{
        {"New Window…", true},     {"New Window...", true},
        {"  new window  ", true},  {"新建窗口", true},
        {"新建访达窗口…", true},   {"New Finder Window", true},
        {"New Tab", false},        {"…", false},
        {"New Window Tab", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(WindowChoice::isNewWindowCommand(c.title), c.matches);
    }
    const std::vector<std::string> menus{"Apple", "Chrome", "Edit", "View", "File", "Window", "Help", "Shell"};
    EXPECT_EQ(WindowChoice::menuSearchOrder(menus), (std::vector<size_t>{4, 5, 0, 1, 2, 3, 6}));
}

}  // namespace
}  // namespace window_choice_test
}  // namespace orvane
