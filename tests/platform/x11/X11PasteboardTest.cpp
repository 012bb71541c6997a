// The CLIPBOARD selection with xclip as the other app: copies in both
// directions, INCR both ways, file lists, an owner that never answers and
// owners that send their chunks slowly.

#include "platform/x11/X11Pasteboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class X11PasteboardTest : public testing::X11DesktopTest {
  protected:
    void SetUp() override {
        X11DesktopTest::SetUp();
        if (!IsSkipped() && std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xclip";
    }

    template <class F>
    auto onMain(F body) {
        decltype(body()) result{};
        runtime_.mainQueue()->sync([&] { result = body(); });
        return result;
    }

    std::filesystem::path writeFile(const std::string& name, const Bytes& bytes) {
        const auto path = files_.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    Bytes readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // xclip owning the clipboard with this file as `type`, until the test ends.
    void xclipCopies(const std::filesystem::path& file, const std::string& type) {
        x_->spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
    }

    static Bytes randomBytes(size_t size) {
        std::mt19937 random(7);
        Bytes bytes(size);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        return bytes;
    }

    testing::TemporaryFolder files_;
};

TEST_F(X11PasteboardTest, XclipCopiesBumpTheCountAndReadBack) {
    auto& pasteboard = *desktop_.pasteboard;
    const auto before = onMain([&] { return pasteboard.changeCount(); });
    xclipCopies(writeFile("text", Bytes{'h', 'e', 'l', 'l', 'o'}), "UTF8_STRING");
    ASSERT_TRUE(testing::waitUntil([&] { return onMain([&] { return pasteboard.changeCount(); }) > before; }));
    EXPECT_TRUE(testing::waitUntil(
        [&] { return onMain([&] { return pasteboard.string(pasteboard_type::string); }) == "hello"; }));
    EXPECT_EQ(onMain([&] { return pasteboard.types(); }),
              (std::vector<std::string>{std::string(pasteboard_type::string)}));

    // A 3 MiB PNG comes in INCR chunks.
    const auto png = randomBytes(3u << 20);
    const auto middle = onMain([&] { return pasteboard.changeCount(); });
    xclipCopies(writeFile("big.png", png), "image/png");
    ASSERT_TRUE(testing::waitUntil([&] { return onMain([&] { return pasteboard.changeCount(); }) > middle; }));
    std::optional<Bytes> read;
    ASSERT_TRUE(testing::waitUntil([&] {
        read = onMain([&] { return pasteboard.data(pasteboard_type::png); });
        return read.has_value();
    }));
    EXPECT_TRUE(*read == png);
}

TEST_F(X11PasteboardTest, ATransferGivenUpPastTheCapLeavesNothingForTheNextRead) {
    auto& pasteboard = *desktop_.pasteboard;
    const auto count = [&] { return onMain([&] { return pasteboard.changeCount(); }); };
    // A text 12 MiB over the cap, then a PNG: the text's owner still has
    // chunks to send when the PNG's read starts.
    const auto before = count();
    xclipCopies(writeFile("huge.txt", Bytes(X11Pasteboard::maxReadBytes + (12u << 20), 'a')), "UTF8_STRING");
    ASSERT_TRUE(testing::waitUntil([&] { return count() > before; }));
    EXPECT_FALSE(onMain([&] { return pasteboard.data(pasteboard_type::string); }));
    const auto png = randomBytes(3u << 20);
    const auto middle = count();
    xclipCopies(writeFile("next.png", png), "image/png");
    ASSERT_TRUE(testing::waitUntil([&] { return count() > middle; }));
    const auto read = onMain([&] { return pasteboard.data(pasteboard_type::png); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), png.size());
    EXPECT_TRUE(*read == png);
}

TEST_F(X11PasteboardTest, OurPngAndFileListComeOutOfXclipByteIdentical) {
    auto& pasteboard = *desktop_.pasteboard;
    const auto png = randomBytes(3u << 20);
    const auto count = onMain([&] { return pasteboard.clearContents(); });
    EXPECT_TRUE(onMain([&] { return pasteboard.setData(png, pasteboard_type::png); }));
    EXPECT_GT(onMain([&] { return pasteboard.changeCount(); }), count);
    const auto out = files_.path() / "out.png";
    x_->run("xclip -selection clipboard -o -t image/png > '" + out.string() + "'");
    EXPECT_TRUE(readFile(out) == png);

    EXPECT_TRUE(onMain([&] {
        return pasteboard.writeItems({PasteboardItem{{{std::string(pasteboard_type::string), Bytes{'h', 'i'}}}}}) &&
               pasteboard.setStringList({"/tmp/a b.txt", "/tmp/\xC3\xA9"}, pasteboard_type::fileNames);
    }));
    EXPECT_EQ(x_->run("xclip -selection clipboard -o -t text/uri-list"),
              "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%A9\r\n");
    EXPECT_EQ(x_->run("xclip -selection clipboard -o -t x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A9");
    EXPECT_EQ(x_->run("xclip -selection clipboard -o -t UTF8_STRING"), "hi");
    EXPECT_EQ(onMain([&] { return pasteboard.stringList(pasteboard_type::fileNames); }),
              (std::vector<std::string>{"/tmp/a b.txt", "/tmp/\xC3\xA9"}));
}

TEST_F(X11PasteboardTest, ASilentOwnerFailsTheReadWithinASecond) {
    // An owner that takes the clipboard and never answers a request.
    xcb_connection_t* silent = xcb_connect(x_->display().c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
    const xcb_window_t window = xcb_generate_id(silent);
    xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(silent, window, desktop_.connection->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(silent, xcb_get_input_focus(silent), nullptr));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(onMain([&] { return desktop_.pasteboard->data(pasteboard_type::png); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    xcb_disconnect(silent);
}

// Another app owning the clipboard's PNG that sends it in INCR chunks of
// `chunk` bytes, one each `gap`; `chunks` of them, or without end when 0.
class SlowIncrOwner {
  public:
    SlowIncrOwner(const std::string& display, size_t chunk, size_t chunks, std::chrono::milliseconds gap)
        : connection_(xcb_connect(display.c_str(), nullptr)), chunk_(chunk), chunks_(chunks), gap_(gap) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowIncrOwner() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(connection_);
    }
    SlowIncrOwner(const SlowIncrOwner&) = delete;
    SlowIncrOwner& operator=(const SlowIncrOwner&) = delete;

    Bytes sent() const {
        Bytes bytes;
        for (size_t i = 0; i < chunks_; ++i) bytes.insert(bytes.end(), chunk_, static_cast<uint8_t>(i));
        return bytes;
    }

  private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    void serve() {
        const xcb_atom_t incr = atom("INCR"), png = atom("image/png");
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        size_t next = 0;
        auto due = std::chrono::steady_clock::time_point::max();
        bool waitingForDelete = false;
        while (!stop_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const auto type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                    requestor = request.requestor;
                    property = request.property;
                    next = 0;
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
                    const uint32_t size = static_cast<uint32_t>(chunk_ * (chunks_ == 0 ? 1000 : chunks_));
                    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
                    xcb_selection_notify_event_t notify{};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.time = request.time;
                    notify.requestor = requestor;
                    notify.selection = request.selection;
                    notify.target = png;
                    notify.property = property;
                    xcb_send_event(connection_, 0, requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&notify));
                    waitingForDelete = true;
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (waitingForDelete && change.window == requestor && change.atom == property &&
                        change.state == XCB_PROPERTY_DELETE) {
                        waitingForDelete = false;
                        due = std::chrono::steady_clock::now() + gap_;
                    }
                }
                std::free(event);
            }
            if (std::chrono::steady_clock::now() >= due) {
                due = std::chrono::steady_clock::time_point::max();
                const bool last = chunks_ != 0 && next == chunks_;
                const Bytes bytes(last ? 0 : chunk_, static_cast<uint8_t>(next));
                xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, png, 8,
                                    static_cast<uint32_t>(bytes.size()), bytes.data());
                ++next;
                waitingForDelete = !last;
            }
            xcb_flush(connection_);
            std::this_thread::sleep_for(5ms);
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_NONE;
    size_t chunk_, chunks_;
    std::chrono::milliseconds gap_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(X11PasteboardTest, AnOwnerSendingSlowlyIsReadWholeAndATricklingOneOnlyUntilTheCeiling) {
    {
        // Five chunks 0.4 s apart: longer than the read waits for one step.
        SlowIncrOwner owner(x_->display(), 64u << 10, 5, 400ms);
        const auto read = onMain([&] { return desktop_.pasteboard->data(pasteboard_type::png); });
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == owner.sent());
    }
    {
        SlowIncrOwner owner(x_->display(), 1024, 0, 400ms);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(onMain([&] { return desktop_.pasteboard->data(pasteboard_type::png); }));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, X11Pasteboard::readCeiling);
        EXPECT_LT(took, X11Pasteboard::readCeiling + 1500ms);
    }
}

}  // namespace
}  // namespace orvane
