#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/DesktopModel.h"
#include "platform/media/ScreenCapture.h"
#include "platform/media/SimulatedCaptureHooks.h"
#include "platform/media/SimulatedCaptureStream.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The screen-capture service of the simulated desktop. Its shareable content
// is the model's online displays that mirror nothing and its windows with
// their owning apps (apps ended are gone); access follows the model's
// screen-recording switch. Tests steer it through hooks() and inspect the
// streams it made.
class SimulatedScreenCapture final : public ScreenCapture {
  public:
    SimulatedScreenCapture(Runtime& runtime, std::shared_ptr<DesktopModel> model);

    bool preflightAccess() const override;
    // The prompt grants access for the next check when the scene says so.
    bool requestAccess() override;
    void shareableContent(ShareableContentQuery query, std::shared_ptr<SerialQueue> queue,
                          ContentCompletion completion) override;
    std::shared_ptr<CaptureStream> makeStream(ContentFilter filter, StreamConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

    // ---- for tests ---------------------------------------------------------------------------
    SimulatedCaptureHooks& hooks() { return *hooks_; }
    int contentQueryCount() const;
    // Every stream made that still exists, oldest first.
    std::vector<std::shared_ptr<SimulatedCaptureStream>> streams() const;
    // Keeps every stream made alive, so that a test can inspect streams their
    // user has dropped.
    void setRetainsStreams(bool retains);
    int streamsMade() const;
    // Every live stream stops on its own with `error`.
    void stopAllStreams(const CaptureStreamError& error);

  private:
    std::expected<ShareableContent, CaptureStreamError> currentContent(ShareableContentQuery query);

    Runtime& runtime_;
    std::shared_ptr<DesktopModel> model_;
    std::shared_ptr<SimulatedCaptureHooks> hooks_;
    mutable std::mutex mutex_;
    int contentQueries_ = 0;
    int streamsMade_ = 0;
    std::vector<std::weak_ptr<SimulatedCaptureStream>> streams_;
    bool retainsStreams_ = false;
    std::vector<std::shared_ptr<SimulatedCaptureStream>> retained_;
};

}  // namespace orvane
