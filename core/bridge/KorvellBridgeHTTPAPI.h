#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge/KorvellBridgePairedDevice.h"
#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellBridgeStatus.h"
#include "core/bridge/KorvellBridgeTrack.h"
#include "core/bridge/KorvellHTTPAuthentication.h"
#include "core/bridge/KorvellHTTPNonceCache.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPResponse.h"
#include "core/bridge/KorvellHostAddressScan.h"
#include "core/wire/InputEvent.h"

namespace orvane {

// The companion HTTP API: authentication, the route table and the documents
// the routes answer with. Every request gets an answer. POST /api/v2/pair
// pairs (no signature); GET /api/v2/ping and /status answer the status
// document, with its authenticated part when signed; every other route needs
// a signed request (401 otherwise), and an unknown one gets 404.
//
// It owns the cache of used request nonces, under its own lock (a leaf, held
// only inside the cache's steps). The paired devices, the remote host's
// context, the ports, the clipboard and the input are its neighbours'; so are
// pairing and the command routes, which it routes to.
class KorvellBridgeHTTPAPI {
  public:
    using WallTime = KorvellBridgeStatus::WallTime;

    // A paired device as the device list shows it.
    struct DeviceEntry {
        KorvellBridgePairedDevice record{};
        bool isOnline = false;  // the device on the realtime channel
    };

    using Route =
        std::function<KorvellHTTPResponse(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth)>;

    // Each is called without this object's lock and may call it again.
    struct Neighbours {
        // The stored secret of the paired device with exactly this ID.
        std::function<std::optional<std::string>(std::string_view deviceID)> secretForDevice;
        // An authenticated request from the device: its lastSeen advances.
        std::function<void(std::string_view deviceID, double nowSeconds)> touchDevice;
        std::function<std::vector<DeviceEntry>()> devices;
        // A request refused as unauthorized.
        std::function<void()> countRejected;
        std::function<KorvellBridgeRemoteContext()> remoteContext;
        // The TCP and UDP ports a track reports.
        std::function<std::pair<uint16_t, uint16_t>(KorvellBridgeTrack track)> ports;
        // The LAN addresses the signed status document lists.
        KorvellHostAddressScan addressScan;
        std::function<std::optional<std::string>()> readClipboard;
        std::function<void(const std::string& text)> writeClipboard;
        // Input for the remote host (the paste route), in order.
        std::function<void(std::vector<InputEvent> events)> forwardInput;
        // The routes served elsewhere.
        std::function<KorvellHTTPResponse(ByteView body, KorvellBridgeTrack track, WallTime now)> pair;
        Route command;
        Route focusWindow;
        Route closeWindow;
        Route gamepad;
    };

    explicit KorvellBridgeHTTPAPI(Neighbours neighbours);
    KorvellBridgeHTTPAPI(const KorvellBridgeHTTPAPI&) = delete;
    KorvellBridgeHTTPAPI& operator=(const KorvellBridgeHTTPAPI&) = delete;

    // `isAWDL`: the connection runs over a peer-to-peer Wi-Fi interface;
    // `now`: the wall time of the request.
    KorvellHTTPResponse handle(const KorvellHTTPRequest& request, KorvellBridgeTrack track, bool isAWDL, WallTime now);

    // Forgets every used nonce (all devices unpaired).
    void forgetNonces();

  private:
    class AuthenticationState;

    std::optional<KorvellAuthenticatedHTTP> authenticate(const KorvellHTTPRequest& request, WallTime now);
    KorvellHTTPResponse unauthorized();
    KorvellHTTPResponse routeAuthenticated(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse statusResponse(const std::optional<KorvellAuthenticatedHTTP>& auth, KorvellBridgeTrack track,
                                       bool isAWDL, WallTime now);
    KorvellHTTPResponse editingStateResponse(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse windowListResponse(const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse deviceListResponse(const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse clipboardReadResponse(const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse clipboardWriteResponse(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);
    KorvellHTTPResponse pasteResponse(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);

    const Neighbours neighbours_;

    std::mutex lock_;
    KorvellHTTPNonceCache nonces_;  // guarded by lock_
};

}  // namespace orvane
