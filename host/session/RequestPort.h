#pragma once

#include <memory>
#include <string>

#include "core/control/ControlMessage.h"
#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/MacFileServiceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/session/ControlChannel.h"
#include "host/workspace/WorkspaceController.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the request handlers reach of their session: whether it is live, one
// message to the client with the channel's verdict, its log, the catalogs
// and the optional isolated seat it shares with other sessions, the engines
// it owns (input, clipboard, menus, files, the workspace side) and the
// queues the work runs on (their timers are the runtime's, virtual in
// tests). The session implements this port; a test fakes it.
//
// The session that owns this port also owns the handlers: work that holds
// weakSession() and finds it still there may use the handlers too.
// Every member may be called from any thread.
class RequestPort {
  public:
    virtual ~RequestPort() = default;

    struct Queues {
        std::shared_ptr<SerialQueue> control;   // the seat's answer deadline
        std::shared_ptr<SerialQueue> semantic;  // accessibility and window work
        std::shared_ptr<SerialQueue> files;     // the Mac's files
        std::shared_ptr<SerialQueue> main;      // the isolated seat and pastes
    };

    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<RequestPort> weakSession() = 0;
    // Authenticated, not closed, not displaced.
    virtual bool isLive() const = 0;
    virtual ControlSendResult sendControl(const ControlMessage& message) = 0;
    // One line to the session's log.
    virtual void log(const std::string& line) const = 0;
    virtual const Queues& queues() const = 0;

    virtual WindowCatalogInterface& windowCatalog() = 0;
    virtual AppCatalogInterface& appCatalog() = 0;
    // None when the host has no isolated seat.
    virtual const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() = 0;

    virtual InputInjectorInterface& inputInjector() = 0;
    virtual ClipboardSyncInterface& clipboard() = 0;
    virtual AccessibilitySemanticBridgeInterface& semanticBridge() = 0;
    virtual MacFileServiceInterface& fileService() = 0;
    virtual const std::shared_ptr<WorkspaceController>& workspace() = 0;
};

}  // namespace orvane
