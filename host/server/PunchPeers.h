#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/reachability/HostPunchCoordinatorInterface.h"
#include "host/server/PunchSessionTable.h"
#include "host/session/HostSessionFactory.h"
#include "host/session/HostSessionInterface.h"

namespace orvane {

// The punch door: the punch coordinator on the punch port and the
// single-UDP peers it brings. It decides where each datagram of the port
// goes — to the session of a known peer, to the active session when that
// session opens it from a new address (the peer roamed), or to a new
// session when it is a new peer's first datagram — and which peers are kept
// (at most 24 besides the active one, oldest out first).
//
// The owner makes the sessions (with its callbacks), files them as pending,
// names the active session and hears the coordinator's reports. The
// coordinator and the peer table are this class's own, under its own lock,
// which is never held while the owner, a session or the coordinator is
// called. Datagrams arrive on the coordinator's socket queue; start() and
// stop() run on the owner's queue. Every callback holds it weakly.
class PunchPeers : public std::enable_shared_from_this<PunchPeers> {
  public:
    using SessionEndHook = std::function<void(const std::shared_ptr<HostSessionInterface>& ended)>;

    struct Dependencies {
        // Makes the coordinator; without one there is no punch door.
        HostPunchCoordinatorFactory makeCoordinator{};
        std::string hostID;
        uint16_t punchPort = 9472;
        // The current pairing secret, each time the punch layer needs it.
        std::function<std::string()> secretKey;
        std::function<std::shared_ptr<HostSessionInterface>()> activeSession;
        // Makes the session of a new peer reached through `send`, on the
        // coordinator's port `mediaPort`, with the owner's callbacks
        // installed; `onEnded` runs when that session ends.
        std::function<std::shared_ptr<HostSessionInterface>(SingleUDPRawSend send, const PunchDatagram& first,
                                                            uint16_t mediaPort, SessionEndHook onEnded)>
            makeSession;
        // Files a new peer's session as pending and forgets the evicted ones.
        std::function<void(const std::shared_ptr<HostSessionInterface>& admitted,
                           const std::vector<std::shared_ptr<HostSessionInterface>>& evicted)>
            filePending;
        std::function<void(const std::string& line)> log;
        std::function<void(const NATMappingSnapshot& snapshot)> onNATUpdated;
        // After an ended peer was forgotten.
        std::function<void()> onPeerRemoved;
    };

    static constexpr std::string_view limitReason = "Punch session limit exceeded";

    explicit PunchPeers(Dependencies dependencies);

    // Replaces any coordinator with a new one on the punch port (none without
    // a factory); the failure when the new one could not bind its port.
    std::optional<std::string> start();
    // The port the coordinator holds; 0 without one.
    uint16_t boundPort() const;
    // Stops the coordinator; the peers' sessions are left alone.
    void stop();
    // Forgets every peer and returns their sessions, for the owner to close.
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> takeSessions();

    // Every media-header datagram of the port.
    void handleDatagram(const PunchDatagram& datagram);

    struct DebugState {
        std::vector<std::string> peerOrder;
        size_t peerCount = 0;
        bool hasCoordinator = false;
        friend bool operator==(const DebugState&, const DebugState&) = default;
    };
    DebugState debugState() const;

  private:
    bool routeToKnownPeer(const PunchDatagram& datagram, const std::string& peerKey);
    bool routeRoamingPeer(const PunchDatagram& datagram, const std::string& peerKey);
    void admitPeer(const PunchDatagram& datagram, const std::string& peerKey);
    void migratePeer(const std::shared_ptr<SingleUDPPeerBox>& box, const std::shared_ptr<HostSessionInterface>& session,
                     SingleUDPPeerBox::Address moved);
    void removePeer(const std::shared_ptr<HostSessionInterface>& session, const std::shared_ptr<SingleUDPPeerBox>& box,
                    const std::string& admissionKey);

    const Dependencies dependencies_;
    mutable std::mutex lock_;
    PunchSessionTable sessions_;                                  // L
    std::shared_ptr<HostPunchCoordinatorInterface> coordinator_;  // L
};

}  // namespace orvane
