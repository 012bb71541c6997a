#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/control/SplitStageLayout.h"
#include "core/control/StreamConfig.h"
#include "host/api/AppCatalogInterface.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// Named only: the session, which passes this port on, sees no capture type.
struct VirtualDisplayError;
class VirtualDisplayWindowMagnet;

// The stream's record as the workspace sees it, lent under the record's
// lock: the session's lifecycle and the active stream to read (copies), the
// virtual display the session owns, its viewport, the split layout and the
// interaction times to read and write. The rail, focus and list state is the
// workspace's own, under its own lock.
//
// Times are seconds of system uptime.
struct WorkspaceStateView {
    const bool isAuthenticated = false;
    const bool isClosed = false;
    const bool isDisplaced = false;
    const bool isStreaming = false;
    const StreamConfig& activeConfig;
    std::optional<SplitStageLayout>& activeSplitLayout;
    bool& createdVirtualDisplayForSession;
    std::optional<uint64_t>& ownedVirtualDisplayGeneration;
    std::optional<DisplayRect>& activeVirtualSourceRect;
    std::optional<DisplayRect>& activeVirtualViewportBounds;
    // The client sent stopStream; a staging job whose capture runs clears it.
    bool& explicitStopRequested;
    double& lastUserInteractionUptime;
    // The last rail focus request, or the last change the rail engine
    // reported while its rail was locked.
    double& lastRailFocusUptime;

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
};

// What a session's workspace may ask of the session's streaming side: the
// stream's record under its lock, point
// the capture at a target the workspace settled, give up the virtual
// workspace, keyframes, follow a captured window that was resized, the text
// a failure shows the client, and the window magnet the stream owns. The
// stream owner implements it; jobs call it from the stream executor.
class WorkspaceStreamPort {
  public:
    virtual ~WorkspaceStreamPort() = default;

    // Runs `function(view)` under the stream's record lock and returns its
    // result. The function must not send, wait or call back.
    template <class F>
    auto withState(F&& function) -> std::invoke_result_t<F&, WorkspaceStateView&> {
        using Result = std::invoke_result_t<F&, WorkspaceStateView&>;
        if constexpr (std::is_void_v<Result>) {
            withWorkspaceState([&](WorkspaceStateView& view) { function(view); });
        } else {
            std::optional<Result> result;
            withWorkspaceState([&](WorkspaceStateView& view) { result.emplace(function(view)); });
            return std::move(*result);
        }
    }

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

  protected:
    virtual void withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) = 0;
};

}  // namespace orvane
