#include "platform/media/ImageSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/ImageDestination.h"
#include "platform/media/PngEncoder.h"
#include "tests/platform/media/support/OutsideTools.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace image_source_test {
namespace {

using testing::readFile;

// Files written by outside encoders: Pillow for the raster formats, heif-enc
// for HEIF. The photo is 4000 × 3000, stored with its top half red and its
// bottom half blue, and tagged with EXIF orientation 6 (a viewer turns it a
// quarter clockwise). The samples are 64 × 48, left half green, right half
// yellow. orient<k>.tif holds a 5 × 3 picture tagged with orientation k and
// upright<k>.png the same picture turned by Pillow's own transpose for k.
constexpr const char* makeFixtures = R"(
import sys
from PIL import Image
out = sys.argv[1]
im = Image.new('RGB', (4000, 3000), (220, 30, 30))
im.paste((30, 30, 220), (0, 1500, 4000, 3000))
exif = Image.Exif(); exif[0x0112] = 6
im.save(out + '/photo.jpg', quality=90, exif=exif)
s = Image.new('RGB', (64, 48), (20, 200, 40)); s.paste((240, 220, 20), (32, 0, 64, 48))
for name, options in (('png', {}), ('jpg', {'quality': 95}), ('tif', {}), ('gif', {}), ('bmp', {}),
                      ('webp', {'lossless': True})):
    s.save(out + '/sample.' + name, **options)
s.resize((256, 192), Image.NEAREST).save(out + '/heif-source.png')
turn = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM, 5: Image.TRANSPOSE,
        6: Image.ROTATE_270, 7: Image.TRANSVERSE, 8: Image.ROTATE_90}
for o in range(1, 9):
    t = Image.new('RGB', (5, 3)); t.putdata([(i * 40 % 256, i * 17 % 256, 255 - i * 12) for i in range(15)])
    t.save(out + '/orient%d.tif' % o, tiffinfo={274: o})
    (t.transpose(turn[o]) if o in turn else t).save(out + '/upright%d.png' % o)
print('ok')
)";

class ImageSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryFolder();
        if (!testing::hasPillow()) return;
        ready_ = testing::runPython(folder_->path(), makeFixtures, "'" + folder_->path().string() + "'") == "ok";
        if (::access("/usr/bin/heif-enc", X_OK) == 0) {
            testing::commandOutput("/usr/bin/heif-enc -q 90 -o '" + (folder_->path() / "sample.heic").string() + "' '" +
                                   (folder_->path() / "heif-source.png").string() + "'");
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available to write the sample files";
    }
    static Bytes file(const std::string& name) { return readFile(folder_->path() / name); }
    static std::filesystem::path path(const std::string& name) { return folder_->path() / name; }

    static inline testing::TemporaryFolder* folder_ = nullptr;
    static inline bool ready_ = false;
};

// The colour at (x, y), RGB whatever the channels.
std::array<int, 3> pixel(const ImageBitmap& bitmap, uint32_t x, uint32_t y) {
    const uint8_t* p = bitmap.pixels.data() + (size_t{y} * bitmap.width + x) * bitmap.channels;
    return {p[0], p[1], p[2]};
}

void expectNear(std::array<int, 3> expected, std::array<int, 3> actual, int tolerance) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(expected[c], actual[c], tolerance) << "component " << c;
}

TEST_F(ImageSourceTest, ARotatedPhotoGivesAnUprightThumbnailOf135By180) {
    const Bytes photo = file("photo.jpg");
    EXPECT_EQ((ImageProperties{.format = ImageFormat::jpeg, .pixelWidth = 4000, .pixelHeight = 3000, .orientation = 6}),
              readImageProperties(photo).value());

    const auto jpeg = makeJpegThumbnail(photo, 180, 0.78);
    ASSERT_TRUE(jpeg.has_value()) << message(jpeg.error());
    const auto thumbnail = decodeImage(*jpeg);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(135u, thumbnail->width);
    EXPECT_EQ(180u, thumbnail->height);
    // The stored top (red) is on the right once turned a quarter clockwise.
    expectNear({30, 30, 220}, pixel(*thumbnail, 20, 90), 40);
    expectNear({220, 30, 30}, pixel(*thumbnail, 115, 90), 40);

    // Never enlarged: a thumbnail bigger than the photo keeps its size.
    const auto whole = decodeThumbnail(file("sample.png"), 500);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(64u, whole->width);
    EXPECT_EQ(48u, whole->height);
}

TEST_F(ImageSourceTest, EveryFormatReadsItsSizeAndPixels) {
    const struct {
        const char* file;
        ImageFormat format;
        uint32_t width, height;
        int tolerance;
    } cases[] = {{"sample.png", ImageFormat::png, 64, 48, 0},     {"sample.jpg", ImageFormat::jpeg, 64, 48, 12},
                 {"sample.tif", ImageFormat::tiff, 64, 48, 0},    {"sample.gif", ImageFormat::gif, 64, 48, 8},
                 {"sample.bmp", ImageFormat::bmp, 64, 48, 0},     {"sample.webp", ImageFormat::webp, 64, 48, 0},
                 {"sample.heic", ImageFormat::heif, 256, 192, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes data = file(c.file);
        if (data.empty() && c.format == ImageFormat::heif) {
            ADD_FAILURE() << "heif-enc (libheif-examples) wrote no HEIF file";
            continue;
        }
        const auto properties = readImageProperties(data);
        ASSERT_TRUE(properties.has_value()) << message(properties.error());
        EXPECT_EQ((ImageProperties{.format = c.format, .pixelWidth = c.width, .pixelHeight = c.height}), *properties);
        const auto bitmap = decodeImage(data);
        ASSERT_TRUE(bitmap.has_value()) << message(bitmap.error());
        ASSERT_EQ(c.width, bitmap->width);
        ASSERT_EQ(c.height, bitmap->height);
        expectNear({20, 200, 40}, pixel(*bitmap, c.width / 4, c.height / 2), c.tolerance);
        expectNear({240, 220, 20}, pixel(*bitmap, 3 * c.width / 4, c.height / 2), c.tolerance);
    }
}

// The TIFF decodes in stored order and applyOrientation turns it exactly as
// Pillow's transposes do, for all eight orientations.
TEST_F(ImageSourceTest, OrientationsTurnAsAnOutsideLibraryTurnsThem) {
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        const Bytes tiff = file("orient" + std::to_string(k) + ".tif");
        const auto properties = readImageProperties(tiff);
        ASSERT_TRUE(properties.has_value());
        EXPECT_EQ(k, properties->orientation);
        auto stored = decodeImage(tiff);
        ASSERT_TRUE(stored.has_value());
        auto upright = decodeImage(file("upright" + std::to_string(k) + ".png"));
        ASSERT_TRUE(upright.has_value());
        ImageBitmap turned = applyOrientation(std::move(*stored), properties->orientation);
        ImageBitmap expected = std::move(*upright);
        // The TIFF decodes as RGBA, the PNG as RGB: compare colours only.
        ASSERT_EQ(expected.width, turned.width);
        ASSERT_EQ(expected.height, turned.height);
        for (uint32_t y = 0; y < turned.height; ++y) {
            for (uint32_t x = 0; x < turned.width; ++x) ASSERT_EQ(pixel(expected, x, y), pixel(turned, x, y));
        }
    }
}

std::string pillowDescribes(const std::filesystem::path& path) {
    return testing::commandOutput(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(im.format, im.size[0], im.size[1], im.mode, im.convert('RGB').getpixel((3, 3)))\" '" +
        path.string() + "'");
}

TEST_F(ImageSourceTest, PillowReadsOurPngJpegAndTiff) {
    ImageBitmap rgba{.width = 40, .height = 30, .channels = 4};
    for (uint32_t i = 0; i < 40 * 30; ++i) rgba.pixels.insert(rgba.pixels.end(), {200, 100, 50, 255});
    ImageBitmap rgb{.width = 40, .height = 30, .channels = 3};
    for (uint32_t i = 0; i < 40 * 30; ++i) rgb.pixels.insert(rgb.pixels.end(), {200, 100, 50});

    testing::writeFile(path("ours.png"), encodePng(rgba).value());
    testing::writeFile(path("ours.tif"), encodeTiff(rgba).value());
    testing::writeFile(path("ours-rgb.tif"), encodeTiff(rgb).value());
    testing::writeFile(path("ours.jpg"), encodeJpeg(rgb, 0.9).value());
    EXPECT_EQ("PNG 40 30 RGBA (200, 100, 50)", pillowDescribes(path("ours.png")));
    EXPECT_EQ("TIFF 40 30 RGBA (200, 100, 50)", pillowDescribes(path("ours.tif")));
    EXPECT_EQ("TIFF 40 30 RGB (200, 100, 50)", pillowDescribes(path("ours-rgb.tif")));
    const std::string jpeg = pillowDescribes(path("ours.jpg"));
    EXPECT_EQ(0u, jpeg.rfind("JPEG 40 30 RGB (", 0)) << jpeg;

    // And our own reader gets back what it wrote.
    EXPECT_EQ(rgba, decodeImage(encodeTiff(rgba).value()).value());
    EXPECT_EQ(rgb, decodeImage(encodePng(rgb).value()).value());
}

TEST_F(ImageSourceTest, ShortFilesFailWithoutACrash) {
    for (const char* name : {"sample.png", "sample.jpg", "sample.tif", "photo.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes whole = file(name);
        for (const size_t cut : {size_t{0}, size_t{3}, size_t{20}, whole.size() / 2, whole.size() - 16}) {
            SCOPED_TRACE(cut);
            const auto decoded = decodeImage(ByteView(whole).first(cut));
            ASSERT_FALSE(decoded.has_value());
            if (cut > 32) {
                EXPECT_EQ(ImageError::truncated, decoded.error());
            }
        }
    }
    // Every prefix of the small files of the other formats: an error or a
    // picture, never a crash or a read past the end.
    for (const char* name : {"sample.gif", "sample.bmp", "sample.webp", "sample.heic"}) {
        SCOPED_TRACE(name);
        const Bytes whole = file(name);
        for (size_t cut = 0; cut < whole.size(); cut += std::max<size_t>(1, whole.size() / 97)) {
            (void)readImageProperties(ByteView(whole).first(cut));
            (void)decodeImage(ByteView(whole).first(cut));
        }
    }
}

TEST_F(ImageSourceTest, ThePixelLimitHoldsForEveryFormat) {
    for (const char* name :
         {"sample.png", "sample.jpg", "sample.tif", "sample.gif", "sample.bmp", "sample.webp", "sample.heic"}) {
        SCOPED_TRACE(name);
        const Bytes data = file(name);
        if (data.empty()) continue;
        const auto decoded = decodeImage(data, {.maxPixels = 64 * 48 - 1});
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(ImageError::tooLarge, decoded.error());
        EXPECT_EQ(ImageError::tooLarge, decodeThumbnail(data, 16, {.maxPixels = 100}).error());
    }
    // The photo with its frame header claiming 60000 × 60000.
    Bytes photo = file("photo.jpg");
    for (size_t at = 2; at + 9 < photo.size(); ++at) {
        if (photo[at] == 0xFF && photo[at + 1] == 0xC0) {
            photo[at + 5] = photo[at + 7] = 0xEA;
            photo[at + 6] = photo[at + 8] = 0x60;
            break;
        }
    }
    EXPECT_EQ(ImageError::tooLarge, decodeImage(photo).error());
    EXPECT_EQ(ImageError::tooLarge, makeJpegThumbnail(photo, 180, 0.8).error());
}

// Headers that claim 60000 × 60000 pixels (14 GB as RGBA): refused before
// anything that size is allocated, which the sanitizer build would report.
TEST(ImageSourceLimitTest, AHugeHeaderIsRefusedBeforeItAllocates) {
    Bytes png = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                 0,    0xEA, 0x60, 0,   0,    0xEA, 0x60, 8,    6, 0, 0, 0,  0,   0,   0,   0};
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 0, 0};
    gif.resize(64, 0);
    Bytes bmp = {'B', 'M', 0, 0,    0,    0, 0, 0,    0,    0, 54, 0, 0, 0,  40,
                 0,   0,   0, 0x60, 0xEA, 0, 0, 0x60, 0xEA, 0, 0,  1, 0, 32, 0};
    bmp.resize(64, 0);
    // A baseline JPEG's start-of-frame segment only.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0,    17, 8, 0xEA, 0x60, 0xEA, 0x60, 3,
                  1,    0x22, 0,    2,    0x11, 1,  3, 0x11, 1,    0xFF, 0xD9};
    for (const Bytes* data : {&png, &gif, &bmp}) {
        const auto decoded = decodeImage(*data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(ImageError::tooLarge, decoded.error());
    }
    const auto decoded = decodeImage(jpeg);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(ImageError::unknownFormat, decoded.error());
    EXPECT_EQ(ImageError::unknownFormat, decodeImage(Bytes{'h', 'e', 'l', 'l', 'o'}).error());
    EXPECT_EQ(ImageError::invalidArgument, decodeThumbnail(png, 0).error());
}

}  // namespace
}  // namespace image_source_test
}  // namespace orvane
