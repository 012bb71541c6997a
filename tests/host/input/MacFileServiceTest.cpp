#include "host/input/MacFileService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/common/TextUtilities.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/ImageDestination.h"
#include "platform/media/ImageSource.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/input/support/FileTestRoot.h"
#include "tests/platform/media/support/OutsideTools.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class MacFileServiceTest : public ::testing::Test {
  protected:
    MacFileService& service() {
        if (!service_)
            service_ = std::make_unique<MacFileService>(MacFileService::Options{.policy = *root.policy(),
                                                                                .clock = runtime.clock(),
                                                                                .beforeLink = beforeLink,
                                                                                .afterSizeCheck = afterSizeCheck});
        return *service_;
    }
    static Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

    VirtualRuntime runtime;
    testing::FileTestRoot root;
    std::function<void(int, const std::string&)> beforeLink;
    std::function<void(const std::string&)> afterSizeCheck;
    std::unique_ptr<MacFileService> service_;
};

TEST_F(MacFileServiceTest, AHundredImagesGetSixtyThumbnailsAndTheCacheServesTheSecondListing) {
    const fs::path folder = root.home() / "Pictures/many";
    fs::create_directories(folder);
    for (int i = 0; i < 100; ++i) {
        testing::FileTestRoot::write(folder / fmt::format("img{:03}.png", i),
                                     testing::FileTestRoot::png(400 + i, 300, static_cast<uint8_t>(i)));
    }
    auto listing = service().listDirectory(folder.string(), true);
    ASSERT_EQ(100u, listing.entries.size());
    size_t withThumbnail = 0;
    for (const auto& entry : listing.entries) {
        if (!entry.thumbnailJPEG) continue;
        ++withThumbnail;
        auto properties = readImageProperties(*entry.thumbnailJPEG);
        ASSERT_TRUE(properties.has_value());
        EXPECT_EQ(ImageFormat::jpeg, properties->format);
        EXPECT_LE(std::max(properties->pixelWidth, properties->pixelHeight), 180u);
    }
    EXPECT_EQ(60u, withThumbnail);
    EXPECT_EQ(60u, service().debugState().thumbnailsMade);
    // The first 60 in sorted order carry them.
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(i < 60, listing.entries[i].thumbnailJPEG.has_value()) << i;

    if (testing::hasPillow()) {
        const auto sample = root.root() / "thumb.jpg";
        testing::FileTestRoot::write(sample, *listing.entries[0].thumbnailJPEG);
        EXPECT_EQ("ok", testing::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                               "im = Image.open(sys.argv[1]); im.load(); "
                                               "print('ok' if max(im.size) <= 180 else im.size)\" '" +
                                               sample.string() + "'"));
    }

    auto again = service().listDirectory(folder.string(), true);
    EXPECT_EQ(listing, again);
    EXPECT_EQ(60u, service().debugState().thumbnailsMade);

    // Touching one image gives it a new key: exactly one new decode.
    const fs::path touched = folder / listing.entries[10].name;
    struct timespec times[2] = {{.tv_sec = 2'000'000'000, .tv_nsec = 0}, {.tv_sec = 2'000'000'000, .tv_nsec = 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, touched.c_str(), times, 0));
    (void)service().listDirectory(folder.string(), true);
    EXPECT_EQ(61u, service().debugState().thumbnailsMade);
}

TEST_F(MacFileServiceTest, ListingsSortFoldersFirstKeepTwoHundredAndSkipHiddenAndNonUtf8Names) {
    const fs::path folder = root.home() / "Documents/big";
    fs::create_directories(folder);
    for (int i = 0; i < 240; ++i) testing::FileTestRoot::write(folder / fmt::format("f{:03}.txt", i), "x");
    for (int i = 0; i < 10; ++i) fs::create_directories(folder / fmt::format("d{}", i));
    testing::FileTestRoot::write(folder / ".hidden", "x");
    testing::FileTestRoot::write(folder / std::string("bad\xff\xfe.txt"), "x");
    auto listing = service().listDirectory(" " + folder.string() + "/./\n", false);
    EXPECT_EQ(folder.string(), listing.directoryPath);
    EXPECT_EQ((root.home() / "Documents").string(), listing.parentPath);
    ASSERT_EQ(200u, listing.entries.size());
    for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(listing.entries[i].isDirectory) << i;
    for (const auto& entry : listing.entries) {
        EXPECT_NE(".hidden", entry.name);
        EXPECT_EQ(std::string::npos, entry.name.find("bad"));
    }
    EXPECT_FALSE(service().listDirectory("/", false).parentPath.has_value());

    // The roots: existing personal folders and, once made, the transfer folder.
    auto roots = service().listDirectory("  ", false);
    EXPECT_EQ("", roots.directoryPath);
    std::vector<std::string> names;
    for (const auto& entry : roots.entries) names.push_back(entry.name);
    EXPECT_EQ((std::vector<std::string>{"桌面", "下载", "文稿", "图片", "主目录", "Orvane 传输"}), names);
}

TEST_F(MacFileServiceTest, ReadsAnswerWithTheServicesWordsInOrder) {
    const fs::path documents = root.home() / "Documents";
    {
        const int fd = ::open((documents / "big.pdf").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, 50 * 1024 * 1024));
        ::close(fd);
    }
    testing::FileTestRoot::write(documents / "empty.txt", "");
    testing::FileTestRoot::write(root.home() / ".zshrc", "export X=1");
    testing::FileTestRoot::write(documents / "note.md", "hello");
    struct Case {
        std::string path;
        std::optional<std::string> error;
        std::string mimeType;
        std::optional<std::string> data;
    };
    const Case cases[] = {
        {(documents / "big.pdf").string(), "文件体积超过 40 MB 限制（当前 50.0 MB）。", "application/pdf", {}},
        {"~/.zshrc", "出于安全策略，禁止远端读取系统或敏感路径：.zshrc", "application/octet-stream", {}},
        {"~/Documents", "无法直接读取文件夹：Documents", "application/octet-stream", {}},
        {"~/Documents/missing.txt", "文件不存在：missing.txt", "application/octet-stream", {}},
        {"Documents/note.md", "出于安全策略，禁止远端读取系统或敏感路径：note.md", "application/octet-stream", {}},
        {"../etc/passwd", "出于安全策略，禁止远端读取系统或敏感路径：passwd", "application/octet-stream", {}},
        {"~root/.profile", "出于安全策略，禁止远端读取系统或敏感路径：.profile", "application/octet-stream", {}},
        {"~/Documents/empty.txt", {}, "text/plain", ""},
        {" ~/Documents/note.md\n", {}, "text/plain", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = service().readFileData(c.path, std::nullopt);
        EXPECT_EQ(c.error, read.error);
        EXPECT_EQ(c.mimeType, read.mimeType);
        if (c.data) {
            EXPECT_EQ(bytes(*c.data), read.data);
        } else {
            EXPECT_FALSE(read.data.has_value());
        }
    }
}

// The file changes between the size check and the read: what would go out
// is not the file, so the client gets an error instead of short data.
TEST_F(MacFileServiceTest, AFileThatChangesSizeWhileReadIsAnError) {
    const fs::path documents = root.home() / "Documents";
    const std::string changed = "读取文件失败：文件在读取过程中被修改，请重试";
    struct Case {
        const char* name;
        std::string file;
        std::optional<int64_t> maxDimensionPx;
        std::function<void(const std::string&)> change;
        std::optional<std::string> error;
        std::string mimeType;
    };
    const auto cut = [](const std::string& path) { fs::resize_file(path, 2); };
    const auto grow = [](const std::string& path) { testing::FileTestRoot::write(path, "hello, and more"); };
    const std::vector<Case> cases = {
        {"untouched", "note.txt", {}, {}, {}, "text/plain"},
        {"cut short", "note.txt", {}, cut, changed, "text/plain"},
        {"grown", "note.txt", {}, grow, changed, "text/plain"},
        {"an image cut short before its preview", "wide.png", 1024, cut, changed, "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FileTestRoot::write(documents / "note.txt", "hello");
        testing::FileTestRoot::write(documents / "wide.png", testing::FileTestRoot::png(200, 100));
        afterSizeCheck = c.change;
        service_.reset();
        const auto read = service().readFileData((documents / c.file).string(), c.maxDimensionPx);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.mimeType, c.mimeType);
        EXPECT_EQ(read.data.has_value(), !c.error.has_value());
    }
}

// Without a home folder no path can be judged: the service reads and saves
// nothing, wherever the client points.
TEST_F(MacFileServiceTest, WithoutAHomeEveryPathIsRefused) {
    testing::FileTestRoot::write(root.home() / "Documents/note.md", "hello");
    MacFileService service({.policy = FilePathPolicy(FilePathPolicy::refusingEverything()), .clock = runtime.clock()});
    for (const std::string& path : {(root.home() / "Documents/note.md").string(), std::string("/etc/hostname"),
                                    std::string("~/Documents/note.md")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(service.readFileData(path, std::nullopt).data.has_value());
        EXPECT_TRUE(service.isBlockedSensitivePath(path));
    }
    EXPECT_TRUE(service.listDirectory("", false).entries.empty());
    const auto saved = service.saveUploadedFile((root.home() / "Documents").string(), "x.txt", bytes("x"), false);
    EXPECT_FALSE(saved.savedPath.has_value());
    EXPECT_FALSE(fs::exists(root.home() / "Documents/x.txt"));
}

TEST_F(MacFileServiceTest, PreviewsAreClampedAndAnUndecodableImageFallsBackToItsBytes) {
    const fs::path pictures = root.home() / "Pictures";
    testing::FileTestRoot::write(pictures / "wide.png", testing::FileTestRoot::png(2000, 1000));
    for (auto [asked, longest] : {std::pair<int64_t, uint32_t>{1024, 1024}, {10, 64}}) {
        auto read = service().readFileData((pictures / "wide.png").string(), asked);
        ASSERT_TRUE(read.data.has_value());
        EXPECT_EQ("image/jpeg", read.mimeType);
        EXPECT_EQ(longest, readImageProperties(*read.data)->pixelWidth);
    }
    auto whole = service().readFileData((pictures / "wide.png").string(), 0);
    EXPECT_EQ("image/png", whole.mimeType);
    EXPECT_EQ(testing::readFile(pictures / "wide.png"), whole.data);
}

TEST_F(MacFileServiceTest, UploadsStopAtNinetyFiveMiBAndNeverReplaceAFile) {
    Bytes exact(static_cast<size_t>(MacFileService::maxUploadBytes), 0x5A);
    auto saved = service().saveUploadedFile("", "big.bin", exact, false);
    ASSERT_TRUE(saved.savedPath.has_value()) << saved.error.value_or("");
    const fs::path transfer = root.home() / "Downloads/OrvaneTransfers";
    EXPECT_EQ((transfer / "big.bin").string(), *saved.savedPath);
    EXPECT_EQ(fs::file_size(transfer / "big.bin"), exact.size());
    exact.push_back(0);
    EXPECT_EQ((FileSaveResult{.error = "上传文件超过 95 MB 安全上限"}),
              service().saveUploadedFile("", "bigger.bin", exact, false));

    // A file that appears under the chosen name just before the link is
    // kept; the upload takes the next name.
    int calls = 0;
    beforeLink = [&](int directoryFd, const std::string& name) {
        if (calls++ == 0) {
            const int fd = ::openat(directoryFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(5, ::write(fd, "early", 5));
            ::close(fd);
        }
    };
    service_.reset();
    saved = service().saveUploadedFile("~/Documents", "report.txt", bytes("upload"), false);
    ASSERT_TRUE(saved.savedPath.has_value()) << saved.error.value_or("");
    EXPECT_EQ((root.home() / "Documents/report (1).txt").string(), *saved.savedPath);
    EXPECT_EQ(bytes("early"), testing::readFile(root.home() / "Documents/report.txt"));
    EXPECT_EQ(bytes("upload"), testing::readFile(root.home() / "Documents/report (1).txt"));
    // The ordinary mode: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(0, ::stat(saved.savedPath->c_str(), &info));
    EXPECT_EQ(0666 & ~mask, info.st_mode & 0777);
}

TEST_F(MacFileServiceTest, UploadNamesAreSanitizedAndDestinationsConfined) {
    EXPECT_EQ("passwd", MacFileService::sanitizedUploadFileName("../../etc/passwd", 7));
    EXPECT_EQ("a_b.txt", MacFileService::sanitizedUploadFileName("a..b.txt", 7));
    EXPECT_EQ("hidden", MacFileService::sanitizedUploadFileName("..\\.hidden", 7));
    EXPECT_EQ("Orvane_7.bin", MacFileService::sanitizedUploadFileName("   ", 7));
    EXPECT_EQ("Orvane_7.bin", MacFileService::sanitizedUploadFileName(".", 7));
    // A NUL between two dots is dropped after the dots were paired off.
    EXPECT_EQ("a..", MacFileService::sanitizedUploadFileName(std::string_view("a.\0.", 4), 7));
    EXPECT_EQ("Orvane_7.bin", MacFileService::sanitizedUploadFileName(std::string_view(".\0.", 3), 7));

    const std::string destinationError = "目标目录不在允许写入的个人目录范围内（支持桌面/下载/文稿/图片/影片/外接卷）";
    fs::create_symlink(root.root() / "outside", root.home() / "Documents/escape");
    for (const std::string& destination :
         std::vector<std::string>{"/tmp", "~/Library", "~", (root.root() / "outside").string(), "~/Documents/escape"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(destinationError, service().saveUploadedFile(destination, "x.txt", bytes("x"), false).error);
    }
    auto onVolume = service().saveUploadedFile((root.root() / "volume/photos").string(), "x.txt", bytes("x"), false);
    EXPECT_EQ((root.root() / "volume/photos/x.txt").string(), onVolume.savedPath);
    EXPECT_FALSE(fs::exists(root.root() / "outside/x.txt"));
}

// A name that would show as another name, or move a terminal's cursor, is
// refused and nothing is written; what sanitizing removes is not held
// against it.
TEST_F(MacFileServiceTest, UploadNamesWithLayoutControlsAreRefused) {
    const std::string refused = "文件名含有控制字符或文字方向控制符，已拒绝上传";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"plain.txt", "plain.txt"},
        {" trailing line feed.txt\n", "trailing line feed.txt"},
        {std::string("nul\0.txt", 8), "nul.txt"},
        {"\x1B[2Jclear.txt", std::nullopt},
        {"tab\tinside.txt", std::nullopt},
        {"line\nbreak.txt", std::nullopt},
        {"del\x7F.txt", std::nullopt},
        {"c1\xC2\x9B.txt", std::nullopt},
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         std::nullopt},
        {"\x1B/ignored folder/kept.txt", "kept.txt"},
    };
    const fs::path transfer = root.home() / "Downloads/OrvaneTransfers";
    for (const auto& [name, savedAs] : cases) {
        SCOPED_TRACE(escapeControlCharacters(name));
        const auto saved = service().saveUploadedFile("", name, bytes("x"), false);
        if (savedAs) {
            EXPECT_EQ(saved.savedPath, (transfer / *savedAs).string());
        } else {
            EXPECT_EQ(saved, (FileSaveResult{.error = refused}));
        }
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(transfer)) ++files;
    EXPECT_EQ(files, 4u);
}

TEST_F(MacFileServiceTest, HostileImagesGetNoThumbnailAndTheListingCompletes) {
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available";
    const fs::path folder = root.home() / "Pictures/hostile";
    fs::create_directories(folder);
    // A PNG whose header claims 60000 × 60000 pixels, padded to 2 KB.
    Bytes bomb = testing::FileTestRoot::png(8, 8);
    bomb[16] = 0x00, bomb[17] = 0x00, bomb[18] = 0xEA, bomb[19] = 0x60;  // width 60000
    bomb[20] = 0x00, bomb[21] = 0x00, bomb[22] = 0xEA, bomb[23] = 0x60;  // height 60000
    bomb.resize(2048, 0);
    testing::FileTestRoot::write(folder / "bomb.png", bomb);
    ASSERT_EQ("ok", testing::runPython(root.root(), R"(
import sys
from PIL import Image
out = sys.argv[1]
im = Image.new('RGB', (64, 48), (200, 30, 30))
im.save(out + '/valid.jpg', quality=90)
data = open(out + '/valid.jpg', 'rb').read()
i = data.index(b'\xff\xc0')
big = data[:i + 5] + (65500).to_bytes(2, 'big') + (65500).to_bytes(2, 'big') + data[i + 9:]
open(out + '/huge.jpg', 'wb').write(big)
open(out + '/cut.jpg', 'wb').write(data[:len(data) // 2])
im.save(out + '/whole.png')
png = open(out + '/whole.png', 'rb').read()
open(out + '/cut.png', 'wb').write(png[:len(png) // 2])
open(out + '/cut.heic', 'wb').write(b'\x00\x00\x00\x18ftypheic\x00\x00\x00\x00mif1heic' + b'\x00' * 40)
frames = [Image.new('P', (4, 4), i % 256) for i in range(10000)]
frames[0].save(out + '/many.gif', save_all=True, append_images=frames[1:], duration=10)
print('ok')
)",
                                       "'" + folder.string() + "'"));
    auto listing = service().listDirectory(folder.string(), true);
    std::map<std::string, bool> thumbnails;
    for (const auto& entry : listing.entries) thumbnails[entry.name] = entry.thumbnailJPEG.has_value();
    EXPECT_EQ((std::map<std::string, bool>{{"bomb.png", false},
                                           {"cut.heic", false},
                                           {"cut.jpg", false},
                                           {"cut.png", false},
                                           {"huge.jpg", false},
                                           {"many.gif", true},
                                           {"valid.jpg", true},
                                           {"whole.png", true}}),
              thumbnails);
    for (const char* name : {"bomb.png", "huge.jpg", "cut.png"}) {
        SCOPED_TRACE(name);
        auto read = service().readFileData((folder / name).string(), 512);
        // No preview can be made: the file itself comes back.
        EXPECT_EQ(testing::readFile(folder / name), read.data);
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(MacFileServiceRevealTest, ASavedFileIsShownInTheFileViewerOnTheMainQueueWhenAsked) {
    VirtualRuntime runtime;
    testing::FileTestRoot root;
    auto desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    MacFileService service({.policy = *root.policy(),
                            .clock = runtime.clock(),
                            .workspace = desktop.services.workspace,
                            .mainQueue = runtime.mainQueue()});
    auto quiet = service.saveUploadedFile("~/Desktop", "quiet.txt", Bytes{'q'}, false);
    auto shown = service.saveUploadedFile("~/Desktop", "shown.txt", Bytes{'s'}, true);
    ASSERT_TRUE(quiet.savedPath && shown.savedPath);
    EXPECT_TRUE(desktop.workspace->fileViewerSelections().empty());
    runtime.runUntilIdle();
    EXPECT_EQ(std::vector<std::vector<std::string>>{{*shown.savedPath}}, desktop.workspace->fileViewerSelections());
}

}  // namespace
}  // namespace orvane
