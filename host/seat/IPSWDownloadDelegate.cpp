#include "host/seat/IPSWDownloadDelegate.h"

#include "platform/store/AtomicFile.h"

namespace orvane {

IPSWDownloadDelegate::IPSWDownloadDelegate(std::filesystem::path destination, const Clock& clock, Progress onProgress,
                                           Finish onFinish)
    : destinationURL_(std::move(destination)),
      clock_(clock),
      onProgress_(std::move(onProgress)),
      onFinish_(std::move(onFinish)) {}

void IPSWDownloadDelegate::didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpected) {
    const double now = clock_.mediaTimeSeconds();
    {
        std::lock_guard guard(lock_);
        if (now - lastReportTime_ < progressIntervalSeconds) return;
        lastReportTime_ = now;
    }
    if (onProgress_) onProgress_(totalBytesWritten, totalBytesExpected);
}

void IPSWDownloadDelegate::didFinishDownloading(const std::filesystem::path& temporaryFile) {
    if (completed_.exchange(true)) return;
    auto result = moveIntoPlace(temporaryFile);
    if (onFinish_) onFinish_(std::move(result));
}

void IPSWDownloadDelegate::didComplete(std::optional<DownloadError> error) {
    if (completed_.exchange(true)) return;
    if (!error) error = DownloadError{std::string(errorDomain), -1, std::string(noFileText)};
    if (onFinish_) onFinish_(std::unexpected(std::move(*error)));
}

std::expected<std::filesystem::path, DownloadError> IPSWDownloadDelegate::moveIntoPlace(
    const std::filesystem::path& temporaryFile) {
    auto fileError = [](const StoreError& failure) {
        return std::unexpected(DownloadError{"posix", failure.code, failure.description});
    };
    if (auto made = AtomicFile::createFolders(destinationURL_.parent_path()); !made) return fileError(made.error());
    if (auto moved = AtomicFile::rename(temporaryFile, destinationURL_); !moved) return fileError(moved.error());
    return destinationURL_;
}

}  // namespace orvane
