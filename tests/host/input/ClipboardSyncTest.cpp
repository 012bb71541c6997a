#include "host/input/ClipboardSync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/ImageSource.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/input/support/FileTestRoot.h"
#include "tests/host/input/support/RecordingPasteboard.h"
#include "tests/platform/media/support/OutsideTools.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int32_t finderPid = 301, notesPid = 404;

class ClipboardSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clipboard->setLocalChangeHandlers(
            [this](const std::string& text, int64_t changeCount) { texts.emplace_back(text, changeCount); },
            [this](const Bytes& data, const std::string& mimeType, int64_t changeCount) {
                images.push_back({data, mimeType, changeCount});
            });
    }
    std::chrono::nanoseconds now() const { return std::chrono::nanoseconds(runtime.clock().monotonicNs()); }
    int64_t changeCount() {
        return runtime.mainQueue()->sync([&] { return desktop.services.pasteboard->changeCount(); });
    }
    void copyText(std::string_view text, std::vector<std::string> markers = {}) {
        desktop.pasteboard->copy({SimulatedPasteboard::textItem(text, std::move(markers))});
    }
    void copyImage(std::string_view type, Bytes bytes) {
        desktop.pasteboard->copy({PasteboardItem{{{std::string(type), std::move(bytes)}}}});
    }
    std::optional<bool> applyImage(const Bytes& data, const std::string& mimeType) {
        std::optional<bool> result;
        clipboard->applyRemoteImage(data, mimeType, [&](bool written) { result = written; });
        runtime.runUntilIdle();
        return result;
    }
    void startMonitoring() {
        clipboard->start();
        runtime.runUntilIdle();
    }

    struct Image {
        Bytes data;
        std::string mimeType;
        int64_t changeCount;
    };

    VirtualRuntime runtime;
    testing::FileTestRoot root;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::shared_ptr<testing::RecordingPasteboard> pasteboard = std::make_shared<testing::RecordingPasteboard>(
        desktop.services.pasteboard, [this] { return std::chrono::nanoseconds(runtime.clock().monotonicNs()); });
    std::shared_ptr<ClipboardSync> clipboard = ClipboardSync::create({.runtime = runtime,
                                                                      .pasteboard = pasteboard,
                                                                      .workspace = desktop.services.workspace,
                                                                      .policy = root.policy()});
    std::vector<std::pair<std::string, int64_t>> texts;
    std::vector<Image> images;
};

TEST_F(ClipboardSyncTest, AnotherAppsCopyIsReportedOnceAtTheNextPoll) {
    copyText("there before");
    startMonitoring();
    runtime.advance(2400ms);  // three polls
    EXPECT_TRUE(texts.empty());

    copyText("copied");
    runtime.advance(799ms);
    EXPECT_TRUE(texts.empty());
    runtime.advance(1ms);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ((std::pair<std::string, int64_t>{"copied", changeCount()}), texts[0]);
    // The same text copied again is not news; a marked copy is never reported.
    copyText("copied");
    copyText("secret", {std::string(pasteboard_type::concealed)});
    runtime.advance(5s);
    EXPECT_EQ(1u, texts.size());
    clipboard->stop();
    copyText("after stop");
    runtime.advance(5s);
    EXPECT_EQ(1u, texts.size());
}

TEST_F(ClipboardSyncTest, TwoMiBOfTextPassBothWaysAndOneByteMorePassesNeither) {
    startMonitoring();
    const std::string exact(ClipboardSync::maxTextBytes, 'a');
    const std::string over(ClipboardSync::maxTextBytes + 1, 'b');
    copyText(over);
    runtime.advance(800ms);
    EXPECT_TRUE(texts.empty());
    copyText(exact);
    runtime.advance(800ms);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(exact.size(), texts[0].first.size());

    const std::string fromClient = std::string(ClipboardSync::maxTextBytes, 'c');
    clipboard->applyRemoteText(fromClient);
    runtime.runUntilIdle();
    EXPECT_EQ(fromClient, runtime.mainQueue()->sync([&] { return *pasteboard->string(pasteboard_type::string); }));
    const auto before = changeCount();
    clipboard->applyRemoteText(std::string(ClipboardSync::maxTextBytes + 1, 'd'));
    runtime.runUntilIdle();
    EXPECT_EQ(before, changeCount());
    // The client's own text is not sent back, even rewritten by another app.
    copyText(fromClient);
    runtime.advance(2s);
    EXPECT_EQ(1u, texts.size());
}

TEST_F(ClipboardSyncTest, TheClientsImageReencodedWithinTwoPixelsIsNotSentBack) {
    startMonitoring();
    const Bytes client = testing::FileTestRoot::png(120, 90, 1);
    EXPECT_EQ(true, applyImage(client, "image/png"));
    const auto types = runtime.mainQueue()->sync([&] { return pasteboard->types(); });
    EXPECT_EQ((std::vector<std::string>{std::string(pasteboard_type::png), std::string(pasteboard_type::tiff)}), types);

    runtime.advance(7s);
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(122, 88, 9));
    runtime.advance(800ms);
    EXPECT_TRUE(images.empty());
    // A different picture is news once the same-size window has passed.
    runtime.advance(16s);
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(300, 200, 3));
    runtime.advance(800ms);
    ASSERT_EQ(1u, images.size());
    EXPECT_EQ("image/png", images[0].mimeType);

    // Empty, oversized and undecodable client images are refused, the
    // pasteboard untouched.
    const auto before = changeCount();
    bool immediate = true;
    clipboard->applyRemoteImage({}, "image/png", [&](bool written) { immediate = written; });
    EXPECT_FALSE(immediate);
    immediate = true;
    clipboard->applyRemoteImage(Bytes(ClipboardSync::maxImageBytes + 1, 1), "image/png",
                                [&](bool written) { immediate = written; });
    EXPECT_FALSE(immediate);
    EXPECT_EQ(false, applyImage(Bytes(5000, 0x42), "image/jpeg"));
    EXPECT_EQ(false, applyImage(Bytes(5000, 0x42), "image/png"));
    EXPECT_EQ(before, changeCount());
}

TEST_F(ClipboardSyncTest, AnImageCopiedDuringThePauseIsReportedOnceAfterIt) {
    startMonitoring();
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(200, 100, 1));
    runtime.advance(800ms);
    ASSERT_EQ(1u, images.size());
    runtime.advance(2s);
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(640, 480, 2));
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(800, 600, 3));
    runtime.advance(3s);
    EXPECT_EQ(1u, images.size());
    runtime.advance(2s);
    ASSERT_EQ(2u, images.size());
    EXPECT_EQ(800u, readImageProperties(images[1].data)->pixelWidth);
    EXPECT_EQ(changeCount(), images[1].changeCount);
    runtime.advance(10s);
    EXPECT_EQ(2u, images.size());
}

TEST_F(ClipboardSyncTest, AFortyMiBTiffWhosePngIsTooLargeGoesAsAJpeg) {
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available";
    const auto tiff = root.root() / "noise.tif";
    ASSERT_EQ("ok", testing::runPython(root.root(), R"(
import os, sys
from PIL import Image
side = 3800
Image.frombytes('RGB', (side, side), os.urandom(side * side * 3)).save(sys.argv[1])
print('ok')
)",
                                       "'" + tiff.string() + "'"));
    const Bytes bytes = testing::readFile(tiff);
    ASSERT_GT(bytes.size(), 40u << 20);
    ASSERT_LE(bytes.size(), ClipboardSync::maxLocalTiffBytes);
    startMonitoring();
    copyImage(pasteboard_type::tiff, bytes);
    runtime.advance(800ms);
    ASSERT_EQ(1u, images.size());
    EXPECT_EQ("image/jpeg", images[0].mimeType);
    EXPECT_LE(images[0].data.size(), ClipboardSync::maxImageBytes);
    const auto jpeg = root.root() / "sent.jpg";
    testing::FileTestRoot::write(jpeg, images[0].data);
    EXPECT_EQ("JPEG 3800", testing::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                                  "im = Image.open(sys.argv[1]); im.load(); "
                                                  "print(im.format, im.size[0])\" '" +
                                                  jpeg.string() + "'"));
}

TEST_F(ClipboardSyncTest, AThreeMiBPngFileGoesAsImageFileAndNamesAndIsNotReportedBack) {
    startMonitoring();
    const fs::path file = root.home() / "Pictures/Shot.PNG";
    // Noise does not compress: about 3 MiB of PNG.
    ImageBitmap noise{.width = 1024, .height = 1024, .channels = 3};
    noise.pixels.resize(1024 * 1024 * 3);
    uint32_t state = 12345;
    for (auto& byte : noise.pixels) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    const Bytes png = encodePng(noise).value();
    ASSERT_GT(png.size(), 3u << 20);
    ASSERT_LT(png.size(), ClipboardSync::maxPngWithTiffBytes);
    testing::FileTestRoot::write(file, png);

    std::optional<bool> result;
    clipboard->applyRemoteFiles({" " + file.string() + "\n", file.string()}, [&](bool written) { result = written; });
    runtime.runUntilIdle();
    EXPECT_EQ(true, result);
    ASSERT_EQ(1u, pasteboard->writes.size());
    EXPECT_EQ((std::vector<std::string>{std::string(pasteboard_type::png), std::string(pasteboard_type::tiff),
                                        std::string(pasteboard_type::fileURL)}),
              pasteboard->writes[0].types);
    runtime.mainQueue()->sync([&] {
        EXPECT_EQ(png, pasteboard->data(pasteboard_type::png));
        EXPECT_EQ(ClipboardSync::fileURL(file.string()), pasteboard->string(pasteboard_type::fileURL));
        EXPECT_EQ(std::vector<std::string>{file.string()}, pasteboard->stringList(pasteboard_type::fileNames));
    });
    runtime.advance(30s);
    EXPECT_TRUE(images.empty());
}

TEST_F(ClipboardSyncTest, ThreeFilesArePastedAtOnceIntoTheFileViewerAndOneByOneElsewhere) {
    std::vector<std::string> paths;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        paths.push_back((root.home() / "Documents" / name).string());
        testing::FileTestRoot::write(paths.back(), name);
    }
    std::vector<std::chrono::nanoseconds> pastes;
    auto paste = [&] { pastes.push_back(now()); };

    desktop.model->activateApp(finderPid, false);
    runtime.runUntilIdle();
    auto start = now();
    clipboard->applyRemoteFilesAndPaste(paths, true, paste);
    runtime.advance(2s);
    ASSERT_EQ(1u, pasteboard->writes.size());
    EXPECT_EQ(3u, pasteboard->writes[0].items);
    ASSERT_EQ(1u, pastes.size());
    EXPECT_EQ(55ms, pastes[0] - pasteboard->writes[0].at);
    EXPECT_EQ(start, pasteboard->writes[0].at);

    pasteboard->writes.clear();
    pastes.clear();
    desktop.model->activateApp(notesPid, false);
    runtime.runUntilIdle();
    start = now();
    clipboard->applyRemoteFilesAndPaste(paths, true, paste);
    runtime.advance(5s);
    ASSERT_EQ(4u, pasteboard->writes.size());
    ASSERT_EQ(3u, pastes.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1u, pasteboard->writes[i].items);
        EXPECT_EQ(45ms, pastes[i] - pasteboard->writes[i].at);
    }
    EXPECT_EQ(220ms, pasteboard->writes[1].at - pastes[0]);
    EXPECT_EQ(220ms, pasteboard->writes[2].at - pastes[1]);
    EXPECT_EQ(280ms, pasteboard->writes[3].at - pastes[2]);
    EXPECT_EQ(3u, pasteboard->writes[3].items);
    EXPECT_EQ(start, pasteboard->writes[0].at);

    // One file pastes 55 ms after its write; a blocked or missing one not at all.
    pasteboard->writes.clear();
    pastes.clear();
    clipboard->applyRemoteFilesAndPaste({paths[0]}, true, paste);
    clipboard->applyRemoteFilesAndPaste({"~/.ssh/id_rsa", "~/Documents/none.txt"}, true, paste);
    runtime.advance(1s);
    ASSERT_EQ(1u, pastes.size());
    ASSERT_EQ(1u, pasteboard->writes.size());
    EXPECT_EQ(55ms, pastes[0] - pasteboard->writes[0].at);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(ClipboardSyncTest, SeveralFilesGoAsNamesAndPauseImagePollingForFiveSeconds) {
    startMonitoring();
    const fs::path big = root.home() / "Pictures/huge.jpg";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(30 << 20);
        out.put('\0');
    }
    const fs::path text = root.home() / "Documents/a.txt";
    testing::FileTestRoot::write(text, "a");
    fs::create_symlink(text, root.home() / "Documents/link.txt");

    // A 30 MiB image file goes as its name only.
    std::optional<bool> result;
    clipboard->applyRemoteFiles({big.string()}, [&](bool written) { result = written; });
    runtime.runUntilIdle();
    EXPECT_EQ(true, result);
    ASSERT_EQ(1u, pasteboard->writes.size());
    EXPECT_EQ(std::vector<std::string>{std::string(pasteboard_type::fileURL)}, pasteboard->writes[0].types);

    // The same file named three ways is written once, in request order.
    clipboard->applyRemoteFiles({"~/Documents/link.txt", big.string(), " " + text.string(), "~/.ssh/id_rsa"},
                                [&](bool written) { result = written; });
    runtime.runUntilIdle();
    ASSERT_EQ(2u, pasteboard->writes.size());
    EXPECT_EQ(2u, pasteboard->writes[1].items);
    EXPECT_EQ((std::vector<std::string>{text.string(), big.string()}),
              runtime.mainQueue()->sync([&] { return *pasteboard->stringList(pasteboard_type::fileNames); }));

    // No image is reported within 5 s of the write; the first poll after
    // reports the one copied meanwhile.
    copyImage(pasteboard_type::png, testing::FileTestRoot::png(50, 40, 5));
    runtime.advance(4s);
    EXPECT_TRUE(images.empty());
    runtime.advance(1600ms);
    EXPECT_EQ(1u, images.size());

    result.reset();
    clipboard->applyRemoteFiles({"~/.ssh/id_rsa", "relative.txt"}, [&](bool written) { result = written; });
    EXPECT_EQ(false, result);
}

}  // namespace
}  // namespace orvane
