#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/transport/MirrorWindowRefitPolicy.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/CatalogAccessibility.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// Carries other apps' windows over when the streamed display changes: the
// windows of a virtual display that took new bounds are written onto its new
// stage in two passes, and the windows of a display that turns or mirrors are
// each fitted by MirrorWindowRefitPolicy against a snapshot taken before the
// change. It decides which windows go and where; which windows were staged is
// the catalog's to say, and the refits record nothing.
//
// Threads. The virtual refit's first pass runs on the caller's thread, its
// second 22 ms later on the queue it is given. Snapshots and mirrored refits
// are jobs on the display queue ("com.vardel.orvane.appcatalog.display"),
// whose reads of the screens hop to the main queue within mainQueueHop.
// Untrusted, nothing is written.
class WindowRefitter final : public std::enable_shared_from_this<WindowRefitter> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<WindowCatalog> windowCatalog;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Accessibility> accessibility;
        // The screens' usable areas (main queue only); none: no screens.
        std::shared_ptr<const ScreenList> screens{};
        // Where the virtual refit's second pass and its completion run.
        std::shared_ptr<SerialQueue> queue;
        std::chrono::milliseconds mainQueueHop{2000};
    };

    static std::shared_ptr<WindowRefitter> create(Parts parts);
    WindowRefitter(Passkey, Parts parts);

    // Writes the new stage into every window worth refitting that the old
    // stage held: a staged one (`stagedWindowIDs`) wherever it is, else one
    // off the main display that overlaps the target or lay mostly on the
    // previous bounds. The completion runs once, after the second pass.
    void refitWindowsOnVirtualDisplay(const Rect& targetBounds, std::optional<Rect> previousBounds,
                                      const std::set<uint32_t>& stagedWindowIDs, std::function<void()> completion);
    void captureMirrorRefitSnapshot(uint32_t displayID,
                                    std::function<void(std::optional<MirrorRefitSnapshot>)> completion);
    void refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> completion);
    // A window of a listed app (not an excluded one) of at least 160 × 120
    // lies mostly on the bounds.
    bool hasVisibleWindowsOnVirtualDisplay(const DisplayRect& bounds) const;

    std::optional<MirrorRefitSnapshot> captureMirrorRefitSnapshot(JobContext& context, uint32_t displayID);
    void refitWindowsOnMirroredDisplay(JobContext& context, const MirrorRefitRequest& request);

  private:
    struct VirtualRefitSession {
        std::vector<AccessibilityElement> targets{};
        Rect usableStage{};
    };
    // The first pass: chooses the windows and writes the new stage into each
    // (size, position, size); none when there is nothing to do.
    std::optional<VirtualRefitSession> beginImmediateVirtualRefit(const Rect& targetBounds,
                                                                  const std::optional<Rect>& previousBounds,
                                                                  const std::set<uint32_t>& stagedWindowIDs);
    // The second pass: position and size once more.
    void finishVirtualRefit(const VirtualRefitSession& session);
    MirrorWindowRect resolveQuartzUsableBounds(JobContext& context, uint32_t displayID,
                                               const Rect& targetDisplayBounds);
    // A regular, live app that is not excluded.
    bool isEligibleOwner(int32_t pid) const;
    Rect mainDisplayBounds() const;

    const std::shared_ptr<WindowCatalog> windowCatalog_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<const ScreenList> screens_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::chrono::milliseconds mainQueueHop_;
    const CatalogAccessibility windows_;
    SerialAsyncExecutor jobs_;
};

}  // namespace orvane
