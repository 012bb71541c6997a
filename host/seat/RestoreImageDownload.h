#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// A failed download step: a domain, a code and the text the user sees.
struct DownloadError {
    std::string domain;
    int64_t code = 0;
    std::string description;
    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// What a download reports while it runs, from its own thread.
class RestoreImageDownloadDelegate {
  public:
    virtual ~RestoreImageDownloadDelegate() = default;
    // Bytes written so far and bytes expected (-1 when unknown).
    virtual void didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpected) = 0;
    // The whole file sits at `temporaryFile`, in the destination's folder;
    // the delegate must move it before it returns.
    virtual void didFinishDownloading(const std::filesystem::path& temporaryFile) = 0;
    // The transfer ended: with the error, or none when it ended cleanly.
    virtual void didComplete(std::optional<DownloadError> error) = 0;
};

// One download of the macOS restore image, fed to its delegate. The build of
// the seat that installs a guest makes one; nothing starts a download here,
// so only scripted downloads exist.
class RestoreImageDownload {
  public:
    virtual ~RestoreImageDownload() = default;
    virtual void start(std::shared_ptr<RestoreImageDownloadDelegate> delegate) = 0;
    // Stops the transfer; no report follows.
    virtual void cancel() = 0;
};

}  // namespace orvane
