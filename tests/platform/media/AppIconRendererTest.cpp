#include "platform/media/AppIconRenderer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/desktop/AppBundles.h"
#include "platform/media/ImageSource.h"
#include "platform/media/PngEncoder.h"
#include "tests/platform/media/support/OutsideTools.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A wide SVG: a red bar twice as wide as it is high.
constexpr std::string_view wideSvg =
    R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="64" height="32" viewBox="0 0 64 32">)"
    R"(<rect x="0" y="0" width="64" height="32" fill="#ff0000"/></svg>)";

constexpr std::string_view smallXpm = R"(/* XPM */
static char * icon_xpm[] = {
"4 2 3 1",
"  c None",
"r c #FF0000",
"b c blue",
"rrbb",
"  bb"};
)";

uint8_t alphaAt(const RgbaImage& image, uint32_t x, uint32_t y) {
    return image.pixels[(size_t{y} * image.width + x) * 4 + 3];
}

TEST(AppIconRendererTest, EveryKindOfIconFileGivesTheSquareAskedFor) {
    ImageBitmap square{.width = 48, .height = 48, .channels = 4};
    square.pixels.assign(size_t{4} * 48 * 48, 200);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"svg", bytesOf(wideSvg)}, {"xpm", bytesOf(smallXpm)}, {"png", encodePng(square).value()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const uint32_t side : {AppIconRenderer::catalogIconSide, 32u}) {
            const auto icon = AppIconRenderer::renderIcon(c.file, side);
            ASSERT_TRUE(icon.has_value()) << message(icon.error());
            EXPECT_EQ(side, icon->width);
            EXPECT_EQ(side, icon->height);
            EXPECT_TRUE(icon->isWellFormed());
        }
    }
    // A wide picture keeps its proportions: transparent above and below.
    for (const Bytes& wide : {bytesOf(wideSvg), bytesOf(smallXpm)}) {
        const auto icon = AppIconRenderer::renderIcon(wide, 160).value();
        EXPECT_EQ(0, alphaAt(icon, 80, 5));
        EXPECT_EQ(0, alphaAt(icon, 80, 154));
        EXPECT_GT(alphaAt(icon, 20, 60), 240);
    }
    // The XPM's "None" stays transparent: its bottom-left quarter.
    const auto xpm = AppIconRenderer::renderIcon(bytesOf(smallXpm), 160).value();
    EXPECT_EQ(0, alphaAt(xpm, 20, 100));
    EXPECT_EQ(255, alphaAt(xpm, 140, 100));
}

TEST(AppIconRendererTest, PillowReadsThe160PixelIconAsRgba) {
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available";
    testing::TemporaryFolder folder;
    const auto png = AppIconRenderer::renderIconPng(bytesOf(wideSvg), AppIconRenderer::catalogIconSide);
    ASSERT_TRUE(png.has_value());
    testing::writeFile(folder / "icon.png", *png);
    EXPECT_EQ("PNG 160 160 RGBA (255, 0, 0, 255) (0, 0, 0, 0)",
              testing::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                     "im = Image.open(sys.argv[1]); im.load(); "
                                     "print(im.format, im.size[0], im.size[1], im.mode, im.getpixel((80, 80)), "
                                     "im.getpixel((80, 2)))\" '" +
                                     (folder / "icon.png").string() + "'"));
}

// From an installed entry to the catalog's icon: the entry's icon name is
// found in the hicolor theme and drawn as the 160-pixel square.
TEST(AppIconRendererTest, AnInstalledEntrysThemeIconBecomesA160PixelPng) {
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available";
    testing::TemporaryFolder folder;
    const auto write = [&](const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    write(folder / "applications/org.example.Notes.desktop",
          "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\nIcon=org.example.Notes\nNoDisplay=1\n");
    write(folder / "icons/hicolor/scalable/apps/org.example.Notes.svg", wideSvg);
    const AppBundles bundles({.applicationFolders = {folder / "applications"}, .iconFolders = {folder / "icons"}});
    const auto notes = bundles.bundle("org.example.Notes");
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(notes->uiElement, BundleFlag(std::string("1")));  // not a Boolean: kept as text
    const auto path = bundles.iconPath(*notes, AppIconRenderer::catalogIconSide);
    ASSERT_EQ(path, folder / "icons/hicolor/scalable/apps/org.example.Notes.svg");
    std::ifstream in(*path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto png = AppIconRenderer::renderIconPng(file, AppIconRenderer::catalogIconSide);
    ASSERT_TRUE(png.has_value());
    testing::writeFile(folder / "icon.png", *png);
    EXPECT_EQ("PNG 160 160 RGBA", testing::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                                         "im = Image.open(sys.argv[1]); im.load(); "
                                                         "print(im.format, im.size[0], im.size[1], im.mode)\" '" +
                                                         (folder / "icon.png").string() + "'"));
}

TEST(AppIconRendererTest, BadIconFilesGiveTypedErrors) {
    const struct {
        const char* name;
        Bytes file;
        uint32_t side;
        ImageError error;
    } cases[] = {
        {"side 0", bytesOf(wideSvg), 0, ImageError::invalidArgument},
        {"side too large", bytesOf(wideSvg), 4096, ImageError::invalidArgument},
        {"not an icon", bytesOf("hello"), 160, ImageError::unknownFormat},
        {"broken svg", bytesOf("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"), 160, ImageError::corrupt},
        {"huge xpm", bytesOf("/* XPM */\n\"100000 100000 1 1\",\n\"a c #000000\""), 160, ImageError::tooLarge},
        {"short xpm", bytesOf("/* XPM */\n\"4 4 1 1\",\n\"a c #000000\",\n\"aaaa\""), 160, ImageError::truncated},
        {"unknown colour", bytesOf("/* XPM */\n\"1 1 1 1\",\n\"a c papayawhip\",\n\"a\""), 160,
         ImageError::unsupported},
        {"pixel outside the palette", bytesOf("/* XPM */\n\"1 1 1 1\",\n\"a c #000\",\n\"z\""), 160,
         ImageError::corrupt},
        {"unclosed comment", bytesOf("/* XPM */\n/* \"1 1 1 1\""), 160, ImageError::corrupt},
        {"file too large", Bytes(AppIconRenderer::maxIconFileBytes + 1, ' '), 160, ImageError::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = AppIconRenderer::renderIconPng(c.file, c.side);
        ASSERT_FALSE(icon.has_value());
        EXPECT_EQ(c.error, icon.error());
    }
}

}  // namespace
}  // namespace orvane
