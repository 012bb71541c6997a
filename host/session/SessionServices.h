#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/control/ControlMessage.h"
#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/HostAudioMuteGuardInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/MacFileServiceInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/session/RefusedPeerLog.h"
#include "host/stream/StreamController.h"
#include "host/workspace/WorkspaceController.h"
#include "host/workspace/WorkspaceSessionPort.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "platform/net/UdpFlow.h"
#include "platform/net/UdpPathInspector.h"

namespace orvane {

class SessionCore;
class StreamSessionPort;

// The UDP connection a TCP client's hello asks for: to the client's announced
// port, best effort, and on the given interface when one is required.
struct FallbackUDPRequest {
    std::string host{};
    uint16_t port = 0;
    std::optional<NetworkInterface> requiredInterface{};
};

// Makes and starts (on `queue`) the connection of a FallbackUDPRequest;
// nothing when it cannot be made.
using FallbackUDPConnectionMaker =
    std::function<std::shared_ptr<UdpFlow>(const FallbackUDPRequest& request, std::shared_ptr<SerialQueue> queue)>;

// The app-wide components the session itself calls but does not own: the
// window list and app catalog its requests answer from, the pointer fence
// and speaker mute its close resets, the isolated seat. What the stream
// captures and rearranges (displays, the window lock, the rail) is the
// stream's own: the stream maker gets it, the session never sees it. All are
// required except the isolated-seat manager and the UDP path inspector.
struct SessionServices {
    std::shared_ptr<WindowCatalogInterface> windowCatalog;
    std::shared_ptr<AppCatalogInterface> appCatalog;
    std::shared_ptr<PhysicalMouseFenceInterface> physicalMouseFence;
    std::shared_ptr<HostAudioMuteGuardInterface> audioMuteGuard;
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeatManager;  // optional
    // Where the UDP reply path leaves and how it pins a connection to an
    // interface; optional: without it no connection is pinned.
    std::shared_ptr<UdpPathInspector> udpPathInspector{};

    // The codecs the host encodes in hardware, in its order of preference.
    std::function<std::vector<VideoCodecType>()> supportedHardwareCodecs{};
    // Whether this process is trusted for accessibility; absent: trusted.
    std::function<bool()> isProcessTrustedForAccessibility{};
    // The UDP connection a TCP client's hello asks for. Absent: none is made.
    FallbackUDPConnectionMaker makeFallbackUDPConnection{};
    // Where refused hellos and frames of unauthenticated peers are logged,
    // shared by every session; optional: without it they leave no line.
    std::shared_ptr<RefusedPeerLog> refusedPeerLog{};
};

// Makes the engines one session owns, in construction order. Each maker is
// called once per session; every engine maker is required (tests install
// recording or do-nothing fakes).
struct SessionEngineMakers {
    std::function<std::shared_ptr<InputInjectorInterface>()> inputInjector;
    std::function<std::shared_ptr<ClipboardSyncInterface>()> clipboardSync;
    std::function<std::shared_ptr<AccessibilitySemanticBridgeInterface>()> semanticBridge;
    std::function<std::shared_ptr<MacFileServiceInterface>()> fileService;
    // Called last, with the finished core's port for the stream side.
    std::function<std::shared_ptr<StreamController>(const std::shared_ptr<StreamSessionPort>& session)>
        streamController;
    // Called after the stream's, with the core's port for the workspace and
    // the stream's port for it.
    std::function<std::shared_ptr<WorkspaceController>(const std::shared_ptr<WorkspaceSessionPort>& session,
                                                       const std::shared_ptr<WorkspaceStreamPort>& stream)>
        workspaceController;
    // Handles each decoded control message on the control queue in place of
    // the session's own dispatcher (a test's stand-in). Absent: the dispatcher.
    std::function<void(SessionCore& core, const ControlMessage& message)> controlMessageHandler;

    bool hasEveryEngine() const {
        return inputInjector && clipboardSync && semanticBridge && fileService && streamController &&
               workspaceController;
    }
};

// The engines one session owns.
struct SessionEngines {
    std::shared_ptr<InputInjectorInterface> inputInjector;
    std::shared_ptr<ClipboardSyncInterface> clipboardSync;
    std::shared_ptr<AccessibilitySemanticBridgeInterface> semanticBridge;
    std::shared_ptr<MacFileServiceInterface> fileService;
    std::shared_ptr<StreamController> stream;
    std::shared_ptr<WorkspaceController> workspace;
};

}  // namespace orvane
