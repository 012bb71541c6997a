#include "host/seat/IPSWDownloadDelegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A scripted download: the test plays the transfer's reports.
struct DelegateBench {
    DelegateBench()
        : delegate(std::make_shared<IPSWDownloadDelegate>(
              folder / "cache" / "image.ipsw", runtime.clock(),
              [this](int64_t written, int64_t expected) { progress.emplace_back(written, expected); },
              [this](std::expected<std::filesystem::path, DownloadError> result) { finishes.push_back(result); })) {}

    std::filesystem::path temporary(const std::string& contents) {
        const auto file = folder / "cache" / ".download.tmp";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << contents;
        return file;
    }

    VirtualRuntime runtime;
    testing::TemporaryFolder folder;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<std::expected<std::filesystem::path, DownloadError>> finishes;
    std::shared_ptr<IPSWDownloadDelegate> delegate;
};

TEST(IPSWDownloadDelegateTest, ProgressIsThrottledOnTheMediaClock) {
    DelegateBench bench;
    bench.delegate->didWriteData(1, 100);
    bench.runtime.advance(100ms);
    bench.delegate->didWriteData(2, 100);  // 0.1 s after the last report: dropped
    bench.runtime.advance(350ms);
    bench.delegate->didWriteData(3, 100);
    EXPECT_EQ(bench.progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 100}, {3, 100}}));
}

TEST(IPSWDownloadDelegateTest, BothCompletionsGiveOneFinish) {
    struct Case {
        const char* name;
        bool finishedFirst;
    };
    for (const Case test : {Case{"finished, then completed", true}, Case{"completed without a file", false}}) {
        SCOPED_TRACE(test.name);
        DelegateBench bench;
        if (test.finishedFirst) bench.delegate->didFinishDownloading(bench.temporary("image"));
        bench.delegate->didComplete(std::nullopt);
        bench.delegate->didFinishDownloading(bench.temporary("late"));
        ASSERT_EQ(bench.finishes.size(), 1u);
        if (test.finishedFirst) {
            ASSERT_TRUE(bench.finishes[0].has_value());
            EXPECT_EQ(*bench.finishes[0], bench.folder / "cache" / "image.ipsw");
        } else {
            EXPECT_EQ(bench.finishes[0].error(),
                      (DownloadError{"Orvane.IPSWDownload", -1, "下载意外结束但未生成镜像文件"}));
        }
    }
}

// A download that plays its reports when started, from the test's thread.
struct ScriptedDownload final : RestoreImageDownload {
    std::function<void(RestoreImageDownloadDelegate&)> script;
    int cancels = 0;
    void start(std::shared_ptr<RestoreImageDownloadDelegate> delegate) override { script(*delegate); }
    void cancel() override { ++cancels; }
};

TEST(IPSWDownloadDelegateTest, AScriptedDownloadEndsInOneFinishWithTheImage) {
    DelegateBench bench;
    ScriptedDownload download;
    download.script = [&](RestoreImageDownloadDelegate& delegate) {
        for (int64_t written = 1; written <= 5; ++written) {
            delegate.didWriteData(written * 10, 50);
            bench.runtime.advance(250ms);
        }
        delegate.didFinishDownloading(bench.temporary("image"));
        delegate.didComplete(std::nullopt);
    };
    download.start(bench.delegate);
    EXPECT_EQ(bench.progress, (std::vector<std::pair<int64_t, int64_t>>{{10, 50}, {30, 50}, {50, 50}}));
    ASSERT_EQ(bench.finishes.size(), 1u);
    EXPECT_TRUE(bench.finishes[0].has_value());
    EXPECT_TRUE(std::filesystem::exists(bench.folder / "cache" / "image.ipsw"));
}

TEST(IPSWDownloadDelegateTest, AFailedMoveKeepsTheOlderImage) {
    DelegateBench bench;
    const auto destination = bench.folder / "cache" / "image.ipsw";
    std::filesystem::create_directories(destination.parent_path());
    std::ofstream(destination) << "older image";
    bench.delegate->didFinishDownloading(bench.folder / "cache" / "missing.tmp");
    ASSERT_EQ(bench.finishes.size(), 1u);
    EXPECT_FALSE(bench.finishes[0].has_value());
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older image");
}

TEST(IPSWDownloadDelegateTest, TheNewImageReplacesTheOlderOne) {
    DelegateBench bench;
    const auto destination = bench.folder / "cache" / "image.ipsw";
    std::filesystem::create_directories(destination.parent_path());
    std::ofstream(destination) << "older image";
    bench.delegate->didFinishDownloading(bench.temporary("newer image"));
    ASSERT_TRUE(bench.finishes.at(0).has_value());
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer image");
}

}  // namespace
}  // namespace orvane
