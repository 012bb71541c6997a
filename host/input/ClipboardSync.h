#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Bytes.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/input/FilePathPolicy.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Keeps the desktop's pasteboard and the client's clipboard in step, and puts
// the desktop's files on the pasteboard for the client (with an optional
// paste into the front app).
//
// Outbound: while monitoring, a timer on the main queue polls the pasteboard
// every 800 ms. New text goes to onLocalTextChanged on the main queue; a new
// image is read on the main queue and converted, hashed and checked on the
// image queue ("com.vardel.orvane.clipboard.imageprep"), which calls
// onLocalImageChanged. Echo suppression keeps what was just written from the
// client, or a re-encoding of it by another app (same pixel size within 2
// px), from going back. After an image is sent or written, image polling
// pauses for 6 s; a change seen during the pause (or while an image read is
// running) is left for the first poll after it, which reports the latest
// image once.
//
// Inbound: text and images from the client are written on the main queue. A
// client image that cannot be decoded is refused (completion false, the
// pasteboard untouched): its bytes never go on the pasteboard under a type
// they are not. Files are named by paths the client chose, so they pass the
// file service's path policy: blocked, refused, missing and special files are
// dropped, and an image file is read through the policy's non-following open.
//
// The pasteboard is touched on the main queue only; the state below is
// guarded by one lock that is never held while a callback runs or the
// pasteboard is used. Pending work holds the object weakly, except a paste
// sequence, which keeps it alive to its end.
class ClipboardSync final : public ClipboardSyncInterface, public std::enable_shared_from_this<ClipboardSync> {
  public:
    static constexpr std::chrono::milliseconds pollPeriod{800};
    static constexpr std::chrono::milliseconds pollLeeway{150};
    static constexpr size_t maxTextBytes = 2'097'152;
    static constexpr size_t maxImageBytes = 25'165'824;      // 24 MiB: local PNG, sent image, client image
    static constexpr size_t maxLocalTiffBytes = 50'331'648;  // 48 MiB
    static constexpr double tiffJpegQuality = 0.85;
    static constexpr size_t maxPngWithTiffBytes = 6'291'456;  // 6 MiB
    static constexpr double pixelTolerance = 2;
    static constexpr std::chrono::seconds sameSizeWindow{15};
    static constexpr std::chrono::seconds imagePollPause{6};
    static constexpr std::chrono::seconds filesImagePollPause{5};
    static constexpr std::chrono::milliseconds pasteAfterAllFiles{55};
    static constexpr std::chrono::milliseconds pasteBeforeEachFile{45};
    static constexpr std::chrono::milliseconds pauseAfterPaste{220};
    static constexpr std::chrono::milliseconds pauseAfterLastPaste{280};

    struct Options {
        Runtime& runtime;
        std::shared_ptr<Pasteboard> pasteboard;
        // The front app decides how several files are pasted; optional.
        std::shared_ptr<Workspace> workspace{};
        // Which files may go on the pasteboard; without one, none may.
        std::shared_ptr<const FilePathPolicy> policy{};
    };

    static std::shared_ptr<ClipboardSync> create(Options options);
    ~ClipboardSync() override;

    void start() override;
    void stop() override;
    void setLocalChangeHandlers(LocalTextChanged onText, LocalImageChanged onImage) override;
    void applyRemoteText(const std::string& text) override;
    void applyRemoteImage(const Bytes& data, const std::string& mimeType,
                          std::function<void(bool succeeded)> completion) override;
    void applyRemoteFiles(const std::vector<std::string>& paths,
                          std::function<void(bool succeeded)> completion) override;
    void applyRemoteFilesAndPaste(const std::vector<std::string>& paths, bool autoPaste,
                                  std::function<void()> injectPaste) override;

    // The paths that survive the file rules, resolved, in request order.
    std::vector<std::string> normalizedFilePaths(const std::vector<std::string>& paths) const;
    // "file://" and the path, percent-encoded where a URL needs it.
    static std::string fileURL(const std::string& path);
    // The image decoded and written as PNG; none when it does not decode.
    static std::optional<Bytes> convertImageDataToPNG(ByteView data);

  private:
    using Digest = std::array<uint8_t, 32>;
    using PixelSize = std::pair<double, double>;
    struct LocalImage;

    explicit ClipboardSync(Options options);

    void installPollTimer();
    void pollPasteboard();
    void pollLocalImage(int64_t changeCount, std::optional<Bytes> png, std::optional<Bytes> tiff);
    bool shouldSendLocalImage(const Digest& digest, const std::optional<PixelSize>& pixelSize);  // lock held
    // An image ready for the pasteboard: its PNG, the TIFF beside a small
    // one, and what the echo checks need. Made on the image queue only.
    struct PreparedImage {
        Bytes png{};
        std::optional<Bytes> tiff{};
        Digest digest{};
        std::optional<PixelSize> pixelSize{};
    };
    PreparedImage prepareImage(Bytes png) const;
    bool writeImageToPasteboard(const PreparedImage& image, const std::optional<std::string>& path);
    void writeFilenamesList(const std::vector<std::string>& paths);
    bool writeFilePaths(const std::vector<std::string>& paths);
    void recordAppliedImage(const Digest& digest, const std::optional<PixelSize>& pixelSize);
    void applyNormalizedFiles(std::vector<std::string> paths, std::function<void(bool)> completion);
    void applySingleFile(std::string path, std::function<void(bool)> completion);
    void pasteEachFile(std::vector<std::string> paths, size_t index, std::function<void()> injectPaste);
    MonotonicTime now() const;

    Runtime& runtime_;
    std::shared_ptr<SerialQueue> mainQueue_;
    std::shared_ptr<SerialQueue> imagePrepQueue_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<const FilePathPolicy> policy_;

    int64_t lastObservedChangeCount_ = 0;  // main queue only

    std::mutex stateLock_;
    std::shared_ptr<TimerSource> pollTimer_;
    std::optional<uint64_t> lastAppliedTextHash_;
    std::optional<uint64_t> lastSentTextHash_;
    std::optional<Digest> lastAppliedImageDigest_;
    std::optional<PixelSize> lastAppliedImagePixelSize_;
    std::optional<Digest> lastSentImageDigest_;
    std::optional<PixelSize> lastSentImagePixelSize_;
    std::optional<MonotonicTime> lastImageSyncAt_;
    MonotonicTime suppressLocalImagePollUntil_{};
    bool imagePollInFlight_ = false;
    bool isMonitoring_ = false;
    LocalTextChanged onLocalTextChanged_;
    LocalImageChanged onLocalImageChanged_;
};

}  // namespace orvane
