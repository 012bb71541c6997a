// The CLIPBOARD selection with xclip as the other app: copies in both
// directions, INCR both ways, file lists, and an owner that never answers.

#include "platform/x11/X11Pasteboard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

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

}  // namespace
}  // namespace orvane
