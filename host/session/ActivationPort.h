#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/control/ControlMessage.h"
#include "core/control/DisplayInfo.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/session/HostSessionInterface.h"
#include "host/session/SessionStateLender.h"
#include "host/stream/StreamController.h"
#include "host/workspace/WorkspaceController.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What activation reaches of its session: its state record (the flags, the
// owner's callbacks, the statistics timer), the object the owner holds, what
// `welcome` names (host, session, media port, displays, windows), the control
// channel's welcome, the engines it starts (clipboard, workspace observers,
// the stream's statistics and keyframe), the first snapshot, whether the
// host has an isolated seat and accessibility trust, and the runtime and
// queues the work runs on. The request handlers are reached through their
// own interface. The session implements this port; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class ActivationPort : public SessionStateLender {
  public:
    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<ActivationPort> weakSession() = 0;
    // Runs `job` on the shared background runner while the session exists.
    virtual void enqueueBackgroundJob(std::function<void(JobContext&)> job) = 0;
    virtual Runtime& runtime() = 0;
    virtual const std::shared_ptr<SerialQueue>& controlQueue() const = 0;

    // The session object its owner holds; null once it is gone.
    virtual std::shared_ptr<HostSessionInterface> owner() const = 0;
    virtual const std::string& hostName() const = 0;
    virtual const std::string& sessionID() const = 0;
    virtual uint16_t mediaPort() const = 0;
    virtual std::vector<DisplayInfo> onlineDisplays() = 0;
    virtual std::shared_ptr<WindowCatalogInterface> windowCatalog() = 0;

    // See ControlChannel::sendWelcomeAndSwitchSealing.
    virtual void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) = 0;
    // One message to the client; a failed send is the control channel's to handle.
    virtual void sendControl(const ControlMessage& message) = 0;
    // Builds a snapshot and hands it to the owner (see SessionSnapshots).
    virtual void publishSnapshot() = 0;

    virtual ClipboardSyncInterface& clipboard() = 0;
    virtual StreamController& stream() = 0;
    virtual const std::shared_ptr<WorkspaceController>& workspace() = 0;
    virtual const std::shared_ptr<InputInjectorInterface>& inputInjector() = 0;

    // The host has an isolated seat the client may stream.
    virtual bool hasIsolatedSeat() const = 0;
    // This process is trusted for accessibility (true when nobody can say).
    virtual bool isProcessTrustedForAccessibility() const = 0;
};

}  // namespace orvane
