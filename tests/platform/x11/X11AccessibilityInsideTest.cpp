// Inside the windows of a real GTK app through the accessibility bus: its
// menu bar with states and shortcuts, a pressed item, the focused entry with
// its value, typing and writing, the password entry kept secret, the element
// at a point matched to its own X window and raised, and a stopped app.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "core/common/Log.h"
#include "platform/x11/X11Accessibility.h"
#include "tests/platform/x11/support/AccessibilityBusSession.h"
#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace accessibility;

class X11AccessibilityInsideTest : public testing::X11DesktopTest {
  protected:
    void SetUp() override {
        auto started = testing::AccessibilityBusSession::startWithApp();
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(started->x);
        bus_ = std::move(started->bus);
        pid_ = started->pid;
        ASSERT_GT(pid_, 0) << "the GTK app did not start";
        auto desktop = X11Desktop::open(runtime_, x_->display(), {.sessionBusAddress = bus_->sessionAddress()});
        ASSERT_TRUE(desktop) << desktop.error();
        desktop_ = std::move(*desktop);
        ASSERT_TRUE(desktop_.accessibility->bus());
        app_ = desktop_.accessibility->applicationElement(pid_);
        // The app registers on the bus a moment after its windows show.
        ASSERT_TRUE(testing::waitUntil([&] { return element(app_, menuBarAttribute).has_value(); }, 10s));
    }

    void TearDown() override {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    Accessibility& ax() { return *desktop_.accessibility; }

    template <class T>
    std::optional<T> read(const AccessibilityElement& element, std::string_view attribute) {
        auto value = ax().copyAttributeValue(element, attribute);
        if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
        return std::get<T>(*value);
    }
    std::optional<AccessibilityElement> element(const AccessibilityElement& of, std::string_view attribute) {
        return read<AccessibilityElement>(of, attribute);
    }
    std::vector<AccessibilityElement> children(const AccessibilityElement& of) {
        return read<std::vector<AccessibilityElement>>(of, childrenAttribute)
            .value_or(std::vector<AccessibilityElement>{});
    }
    bool recorded(const std::string& line) {
        return testing::waitUntil([&] {
            const auto lines = bus_->record();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    // The app's windows, main first, by title.
    uint32_t windowTitled(const std::string& title) {
        for (const auto& window : read<std::vector<AccessibilityElement>>(app_, windowsAttribute)
                                      .value_or(std::vector<AccessibilityElement>{})) {
            if (read<std::string>(window, titleAttribute) == title) return static_cast<uint32_t>(window.token);
        }
        return 0;
    }

    std::unique_ptr<testing::AccessibilityBusSession> bus_;
    pid_t pid_ = -1;
    AccessibilityElement app_{};
};

TEST_F(X11AccessibilityInsideTest, TheMenuBarListsMenusInOrderWithStatesAndAPressReachesTheApp) {
    const auto bar = *element(app_, menuBarAttribute);
    EXPECT_EQ(read<std::string>(bar, roleAttribute), "AXMenuBar");
    const auto top = children(bar);
    ASSERT_EQ(top.size(), 3u);  // the empty system menu, File, Edit
    EXPECT_EQ(read<std::string>(top[0], titleAttribute), "");
    EXPECT_TRUE(children(top[0]).empty());
    EXPECT_EQ(read<std::string>(top[1], titleAttribute), "File");
    EXPECT_EQ(read<std::string>(top[1], roleAttribute), "AXMenuBarItem");
    EXPECT_EQ(read<std::string>(top[2], titleAttribute), "Edit");

    const auto menu = children(top[1]);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(read<std::string>(menu[0], roleAttribute), "AXMenu");
    const auto items = children(menu[0]);
    struct Item {
        std::string title;
        bool enabled;
        std::optional<std::string> mark;
        std::optional<std::string> key;
        std::optional<int64_t> modifiers;
    };
    const std::vector<Item> expected{
        {"New", true, std::nullopt, "n", 0},
        {"Word Wrap", true, "\u2713", std::nullopt, std::nullopt},
        {"Print", false, std::nullopt, std::nullopt, std::nullopt},
        {"", true, std::nullopt, std::nullopt, std::nullopt},  // the separator
        {"Quit", true, std::nullopt, "q", 0},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(read<std::string>(items[i], titleAttribute), expected[i].title);
        EXPECT_EQ(read<bool>(items[i], enabledAttribute), expected[i].enabled);
        EXPECT_EQ(read<std::string>(items[i], "AXMenuItemMarkChar"), expected[i].mark);
        EXPECT_EQ(read<std::string>(items[i], "AXMenuItemCmdChar"), expected[i].key);
        EXPECT_EQ(read<int64_t>(items[i], "AXMenuItemCmdModifiers"), expected[i].modifiers);
    }
    const auto copy = children(children(top[2]).at(0)).at(0);
    EXPECT_EQ(read<int64_t>(copy, "AXMenuItemCmdModifiers"), 1);  // ⇧⌘C

    EXPECT_EQ(ax().actionNames(items[0]), std::vector<std::string>{std::string(pressAction)});
    ASSERT_TRUE(ax().performAction(items[0], pressAction));
    EXPECT_TRUE(recorded("activate New"));
    EXPECT_EQ(ax().performAction(menu[0], pressAction).error(), AccessibilityError::actionUnsupported);
}

TEST_F(X11AccessibilityInsideTest, TheFocusedEntryIsAnEditableFieldWhoseValueFollowsTypingAndWrites) {
    const auto entry = *element(app_, focusedElementAttribute);
    EXPECT_EQ(element(ax().systemWideElement(), focusedElementAttribute), entry);
    EXPECT_EQ(read<std::string>(entry, roleAttribute), "AXTextField");
    EXPECT_EQ(read<bool>(entry, "AXEditable"), true);
    EXPECT_EQ(read<bool>(entry, enabledAttribute), true);
    EXPECT_EQ(read<std::string>(entry, valueAttribute), "hello");
    EXPECT_EQ(read<std::string>(entry, "AXPlaceholderValue"), "Name");
    EXPECT_EQ(ax().isAttributeSettable(entry, valueAttribute), true);

    // Keys typed into the X server land in the field the bus reads.
    x_->run("xdotool key --delay 20 End type --delay 20 ' world'");
    EXPECT_TRUE(testing::waitUntil([&] { return read<std::string>(entry, valueAttribute) == "hello world"; }))
        << read<std::string>(entry, valueAttribute).value_or("(none)");

    ASSERT_TRUE(ax().setAttributeValue(entry, valueAttribute, std::string("written")));
    EXPECT_TRUE(recorded("entry written"));
    EXPECT_EQ(read<std::string>(entry, valueAttribute), "written");
    EXPECT_EQ(ax().setAttributeValue(entry, valueAttribute, true).error(), AccessibilityError::illegalArgument);

    // The entry's window is the app's main one, not its second.
    const uint32_t main = windowTitled("Orvane accessible");
    ASSERT_NE(main, 0u);
    EXPECT_EQ(element(entry, "AXWindow"), (AccessibilityElement{pid_, main}));
}

TEST_F(X11AccessibilityInsideTest, ThePasswordEntryIsEditableAndSecureAndItsTextNeverLeaves) {
    ScopedLogCapture log;
    const auto entry = *element(app_, focusedElementAttribute);
    const auto box = *element(entry, parentAttribute);
    const auto fields = children(box);
    const auto secret = std::find_if(fields.begin(), fields.end(), [&](const auto& field) {
        return read<std::string>(field, subroleAttribute) == "AXSecureTextField";
    });
    ASSERT_NE(secret, fields.end());
    ASSERT_TRUE(ax().setAttributeValue(*secret, focusedAttribute, true));
    ASSERT_TRUE(testing::waitUntil([&] { return element(app_, focusedElementAttribute) == *secret; }));

    EXPECT_EQ(read<std::string>(*secret, roleAttribute), "AXTextField");
    EXPECT_EQ(read<bool>(*secret, "AXEditable"), true);
    for (const auto attribute : {valueAttribute, std::string_view("AXSelectedText")}) {
        SCOPED_TRACE(attribute);
        EXPECT_EQ(ax().copyAttributeValue(*secret, attribute).error(), AccessibilityError::attributeUnsupported);
    }
    // Every other text it has reads without the password in it.
    for (const auto attribute :
         {titleAttribute, std::string_view("AXDescription"), std::string_view("AXPlaceholderValue"), roleAttribute,
          std::string_view("AXRoleDescription")}) {
        const auto text = read<std::string>(*secret, attribute).value_or("");
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << attribute;
    }
    for (const auto& entry : log.sink().entries()) EXPECT_EQ(entry.message.find("hunter2"), std::string::npos);
}

TEST_F(X11AccessibilityInsideTest, TheElementAtAPointIsMatchedToItsOwnWindowWhichThenRises) {
    const uint32_t tools = windowTitled("Orvane accessible tools");
    ASSERT_NE(tools, 0u);
    const auto frame = *read<Point>({pid_, tools}, positionAttribute);
    const auto size = *read<Size>({pid_, tools}, sizeAttribute);
    const Point middle{frame.x + size.width / 2, frame.y + size.height / 2};
    const auto hit = ax().elementAtPosition(ax().systemWideElement(), middle);
    ASSERT_TRUE(hit);
    EXPECT_EQ(read<std::string>(*hit, roleAttribute), "AXButton");
    EXPECT_EQ(read<std::string>(*hit, titleAttribute), "Tool");
    // Two windows of one pid: the button's is the one its frame lies on.
    const auto window = element(*hit, "AXWindow");
    ASSERT_EQ(window, (AccessibilityElement{pid_, tools}));
    ASSERT_TRUE(ax().performAction(*window, raiseAction));
    EXPECT_TRUE(testing::waitUntil([&] { return element(app_, focusedWindowAttribute) == window; }));
}

TEST_F(X11AccessibilityInsideTest, TheSessionsAccessibilityIsOnWhileTheDesktopIsOpenAndPutBackAfter) {
    EXPECT_EQ(bus_->accessibilityEnabled(), true);
    EXPECT_TRUE(desktop_.accessibility->bus()->turnedAccessibilityOn());
    desktop_ = X11Desktop{};
    EXPECT_EQ(bus_->accessibilityEnabled(), false);
}

TEST_F(X11AccessibilityInsideTest, TreesAreCutAtTheBoundsNotWalkedToTheEnd) {
    // The test app's entry and menu bar sit three levels down (frame, box,
    // them); its File menu has five items.
    const auto with = [&](X11Accessibility::Bounds bounds) {
        return std::make_unique<X11Accessibility>(desktop_.connection, desktop_.displays, desktop_.accessibility->bus(),
                                                  bounds);
    };
    const auto list = [](Accessibility& ax, const AccessibilityElement& of) {
        auto value = ax.copyAttributeValue(of, childrenAttribute);
        return value ? std::get<std::vector<AccessibilityElement>>(*value) : std::vector<AccessibilityElement>{};
    };
    EXPECT_EQ(with({.deepest = 2})->copyAttributeValue(app_, focusedElementAttribute).error(),
              AccessibilityError::noValue);
    EXPECT_EQ(with({.nodesPerSearch = 2})->copyAttributeValue(app_, focusedElementAttribute).error(),
              AccessibilityError::noValue);
    EXPECT_TRUE(element(app_, focusedElementAttribute));

    const auto narrow = with({.childrenPerElement = 2});
    const auto bar = narrow->copyAttributeValue(app_, menuBarAttribute);
    ASSERT_TRUE(bar && std::holds_alternative<AccessibilityElement>(*bar));
    const auto menus = list(*narrow, std::get<AccessibilityElement>(*bar));
    ASSERT_EQ(menus.size(), 3u);  // the system menu, and two of the bar's children
    const auto file = list(*narrow, menus[1]);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(list(*narrow, file[0]).size(), 2u);
}

TEST_F(X11AccessibilityInsideTest, AStoppedAppCostsOneTimeoutAndOneLogLineWhileTheWindowsStillAnswer) {
    ScopedLogCapture log;
    const auto bar = *element(app_, menuBarAttribute);
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    ax().setMessagingTimeout(app_, 300ms);
    ax().setMessagingTimeout(bar, 300ms);
    const auto before = desktop_.accessibility->bus()->stats();
    EXPECT_EQ(ax().copyAttributeValue(app_, menuBarAttribute).error(), AccessibilityError::noValue);
    EXPECT_FALSE(element(app_, focusedElementAttribute));
    EXPECT_TRUE(children(bar).empty());
    EXPECT_EQ(ax().copyAttributeValue(bar, titleAttribute).error(), AccessibilityError::cannotComplete);
    const auto after = desktop_.accessibility->bus()->stats();
    EXPECT_EQ(after.timedOut - before.timedOut, 1u);
    EXPECT_GE(after.refusedWhileQuiet - before.refusedWhileQuiet, 3u);
    const auto lines = log.sink().messages("Accessibility");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) { return line.find("did not answer") != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    // The window layer does not ask the app.
    EXPECT_FALSE(read<std::vector<AccessibilityElement>>(app_, windowsAttribute)
                     .value_or(std::vector<AccessibilityElement>{})
                     .empty());
}

}  // namespace
}  // namespace orvane
