#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/media/CaptureStream.h"
#include "platform/media/CaptureStreamError.h"
#include "platform/media/ShareableContent.h"
#include "platform/media/StreamConfiguration.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The screen-capture service: what may be captured, whether this process may
// capture at all, and capture streams. Every member may be called from any
// thread.
class ScreenCapture {
  public:
    using ContentCompletion = std::function<void(std::expected<ShareableContent, CaptureStreamError>)>;

    virtual ~ScreenCapture() = default;

    // Whether this process may record the screen, without asking the user.
    virtual bool preflightAccess() const = 0;
    // Asks the user (the system's prompt) to let this process record the
    // screen; returns the access as it is now, which the user's answer
    // changes only later.
    virtual bool requestAccess() = 0;

    // The shareable content now; the completion runs once on `queue`. Fails
    // with CaptureStreamError::userDeclined without screen-recording access.
    virtual void shareableContent(ShareableContentQuery query, std::shared_ptr<SerialQueue> queue,
                                  ContentCompletion completion) = 0;

    virtual std::shared_ptr<CaptureStream> makeStream(ContentFilter filter, StreamConfiguration configuration,
                                                      std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

}  // namespace orvane
