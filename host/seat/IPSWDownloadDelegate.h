#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "host/seat/RestoreImageDownload.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// Follows one restore-image download: throttles its progress to a report
// every 0.4 s of the media clock, moves the finished file to its destination,
// and reports the outcome exactly once, whichever of "finished" and
// "completed" comes first.
//
// Called on the download's thread; the callbacks run there and must be safe
// to call from it. The lock guards the throttle's time.
class IPSWDownloadDelegate final : public RestoreImageDownloadDelegate {
  public:
    static constexpr double progressIntervalSeconds = 0.4;
    static constexpr std::string_view errorDomain = "Orvane.IPSWDownload";
    static constexpr std::string_view noFileText = "下载意外结束但未生成镜像文件";

    using Progress = std::function<void(int64_t bytesWritten, int64_t bytesExpected)>;
    using Finish = std::function<void(std::expected<std::filesystem::path, DownloadError> result)>;

    IPSWDownloadDelegate(std::filesystem::path destination, const Clock& clock, Progress onProgress, Finish onFinish);
    IPSWDownloadDelegate() = delete;

    void didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpected) override;
    void didFinishDownloading(const std::filesystem::path& temporaryFile) override;
    void didComplete(std::optional<DownloadError> error) override;

  private:
    // Moves the file over the destination in one rename, so an older image
    // there stays whole until the new one replaces it.
    std::expected<std::filesystem::path, DownloadError> moveIntoPlace(const std::filesystem::path& temporaryFile);

    const std::filesystem::path destinationURL_;
    const Clock& clock_;
    const Progress onProgress_;
    const Finish onFinish_;
    std::mutex lock_;
    double lastReportTime_ = -progressIntervalSeconds;  // guarded by lock_
    std::atomic<bool> completed_{false};
};

}  // namespace orvane
