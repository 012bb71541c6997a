// XTest input on a real X server: the test client reports what reaches it.

#include "platform/x11/X11EventPoster.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class X11EventPosterTest : public testing::X11DesktopTest {
  protected:
    void SetUp() override {
        X11DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window_ = startClient();
        ASSERT_NE(window_, 0u);
        const auto facts = X11WindowFactsReader(desktop_.connection).read(window_);
        ASSERT_TRUE(facts);
        client_area_ = facts->clientRootPixels;
        ASSERT_TRUE(desktop_.eventPoster->isAvailable());
    }

    // The client's lines until `count` arrived or 3 s passed without one;
    // the modifier keys' own presses are left out.
    std::vector<std::string> lines(size_t count) {
        std::vector<std::string> got;
        while (got.size() < count) {
            auto line = testing::XvfbSession::readLine(*client_, 3s);
            if (!line) break;
            const auto keysym = line->substr(line->rfind(' ') + 1);
            if (line->starts_with("key ") && keysym >= "0xffe1" && keysym <= "0xffee" && keysym.size() == 6) continue;
            got.push_back(*line);
        }
        return got;
    }

    SystemEvent keyEvent(uint16_t keyCode, bool down, uint64_t flags) {
        SystemEvent event{.type = down ? SystemEventType::keyDown : SystemEventType::keyUp, .flags = flags};
        event.keyCode = keyCode;
        return event;
    }

    // Whether any key of the keyboard is still down.
    bool anyKeyDown() {
        auto reply =
            desktop_.connection->waitReply<xcb_query_keymap_reply_t>(xcb_query_keymap(desktop_.connection->raw()));
        for (const uint8_t byte : reply->keys) {
            if (byte != 0) return true;
        }
        return false;
    }

    uint32_t window_ = 0;
    Rect client_area_{};
};

TEST_F(X11EventPosterTest, AClickAtTheCentreArrivesAsButtonOneWindowRelative) {
    const Point centre = client_area_.centre();
    auto& poster = *desktop_.eventPoster;
    poster.post(SystemEvent{.type = SystemEventType::mouseMoved, .location = centre});
    poster.post(mouseButtonEvent(0, true, centre));
    poster.post(mouseButtonEvent(0, false, centre));
    poster.post(mouseButtonEvent(1, true, centre));
    poster.post(mouseButtonEvent(1, false, centre));
    EXPECT_EQ(lines(2), (std::vector<std::string>{"button 1 200 150", "button 3 200 150"}));
    EXPECT_LT(poster.secondsSinceLastEvent(SystemEventType::leftMouseDown), 5.0);
}

TEST_F(X11EventPosterTest, PixelScrollsBecomeWheelClicksWithTheRemainderKept) {
    auto& poster = *desktop_.eventPoster;
    poster.post(SystemEvent{.type = SystemEventType::mouseMoved, .location = client_area_.centre()});
    SystemEvent up{.type = SystemEventType::scrollWheel, .location = client_area_.centre()};
    up.scrollPixels = {120, 0};
    poster.post(up);
    // 30 + 30 px down: one click, 20 px left over.
    SystemEvent down = up;
    down.scrollPixels = {-30, 0};
    poster.post(down);
    poster.post(down);
    const auto got = lines(4);
    EXPECT_EQ(got, (std::vector<std::string>{"button 4 200 150", "button 4 200 150", "button 4 200 150",
                                             "button 5 200 150"}));
}

TEST_F(X11EventPosterTest, KeysTextAndModifiersReachTheFocusedWindow) {
    ASSERT_TRUE(testing::waitUntil([&] {
        auto focus = desktop_.connection->waitReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus(desktop_.connection->raw()));
        return focus && focus->focus == window_;
    })) << "the client never got the focus";
    auto& poster = *desktop_.eventPoster;
    // Key 0 (A) with Shift, then "é€" as text.
    poster.post(keyEvent(0, true, event_flag::shift));
    poster.post(keyEvent(0, false, event_flag::shift));
    SystemEvent text = keyEvent(0, true, 0);
    text.text = u"é€";
    poster.post(text);
    const auto got = lines(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].ends_with(" 0x41")) << got[0];
    EXPECT_TRUE(got[1].ends_with(" 0xe9")) << got[1];
    EXPECT_TRUE(got[2].ends_with(" 0x10020ac")) << got[2];
    EXPECT_FALSE(anyKeyDown());
}

TEST_F(X11EventPosterTest, CommandBecomesControl) {
    ASSERT_TRUE(testing::waitUntil([&] {
        auto focus = desktop_.connection->waitReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus(desktop_.connection->raw()));
        return focus && focus->focus == window_;
    }));
    auto& poster = *desktop_.eventPoster;
    poster.post(keyEvent(8, true, event_flag::command));  // command-C
    poster.post(keyEvent(8, false, event_flag::command));
    const auto got = lines(1);
    ASSERT_EQ(got.size(), 1u);
    // key <keycode> <state> <keysym>: Control (4) is held, the key is c.
    EXPECT_TRUE(got[0].ends_with(" 4 0x63")) << got[0];
    EXPECT_FALSE(anyKeyDown());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// With the setting at "super", command is held as Super (Mod4 on Xvfb's map).
class X11SuperCommandTest : public X11EventPosterTest {
  protected:
    X11Desktop::Options options() const override { return {.commandModifier = commandModifierFromSetting("super")}; }
};

TEST_F(X11SuperCommandTest, CommandBecomesSuper) {
    ASSERT_TRUE(testing::waitUntil([&] {
        auto focus = desktop_.connection->waitReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus(desktop_.connection->raw()));
        return focus && focus->focus == window_;
    }));
    desktop_.eventPoster->post(keyEvent(8, true, event_flag::command));
    desktop_.eventPoster->post(keyEvent(8, false, event_flag::command));
    const auto got = lines(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(" 64 0x63")) << got[0];
    EXPECT_FALSE(anyKeyDown());
}

}  // namespace
}  // namespace orvane
