#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/control/StreamConfig.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplayError.h"
#include "host/capture/VirtualDisplayWindowMagnet.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What a session's workspace may ask of the session's streaming side: point
// the capture at a target the workspace settled, give up the virtual
// workspace, keyframes, follow a captured window that was resized, the text
// a failure shows the client, and the window magnet the stream owns. The
// stream owner implements it; jobs call it from the stream executor.
class WorkspaceStreamPort {
  public:
    virtual ~WorkspaceStreamPort() = default;

    // Starts or updates the capture pipeline for `config`, without the
    // staleness check and without looking at the client's stop: a staging
    // job was asked for after it. True when the capture runs with `config`.
    virtual bool applyCapturePipelineUnchecked(JobContext& job, const StreamConfig& config) = 0;
    // Stops the capture and gives up the session's virtual display, when it
    // has one.
    virtual void leaveVirtualWorkspace(JobContext& job) = 0;
    // The encoder's next frame is a keyframe.
    virtual void forceKeyframeOnNextFrame() = 0;
    // The last frame again, as a keyframe, now.
    virtual void reencodeLastFrameAsKeyframe() = 0;
    // The captured window `windowID` now has `frame`: input and cursor follow
    // it and the capture is updated in place, with the encoder configured
    // for the capture's new pixel size before it starts, then a keyframe.
    // Nothing on success (or when a newer start or a stop overtook the
    // update); the client's text for the failure otherwise.
    virtual std::optional<std::string> followResizedCapturedWindow(JobContext& job, const StreamConfig& config,
                                                                   const DisplayRect& frame, uint32_t windowID) = 0;
    // The client's text for a virtual display that could not be made.
    virtual std::string displayErrorUserMessage(const VirtualDisplayError& error) = 0;
    // The magnet that pulls new windows onto the session's staged display;
    // none when the stream has no magnet.
    virtual std::shared_ptr<VirtualDisplayWindowMagnet> windowMagnet() = 0;
};

}  // namespace orvane
