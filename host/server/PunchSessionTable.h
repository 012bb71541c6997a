#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "host/session/HostSessionInterface.h"

namespace orvane {

// Where a single-UDP peer is reached now: shared by its session's send
// closure and the server's tables, rewritten in place when the peer roams.
// Its own lock; never held together with the server's.
class SingleUDPPeerBox {
  public:
    struct Address {
        std::string ip;
        uint16_t port = 0;
        std::optional<Bytes> relayToken{};
        std::string peerKey;
        friend bool operator==(const Address&, const Address&) = default;
    };

    explicit SingleUDPPeerBox(Address address) : address_(std::move(address)) {}

    Address address() const {
        std::lock_guard guard(lock_);
        return address_;
    }
    // Moves the peer; returns where it was.
    Address moveTo(Address address) {
        std::lock_guard guard(lock_);
        return std::exchange(address_, std::move(address));
    }

    // "relay:" and the token in standard base64 for a relayed datagram with a
    // token; otherwise "<ip>:<port>".
    static std::string peerKey(const std::string& ip, uint16_t port, bool viaRelay,
                               const std::optional<Bytes>& relayToken);

  private:
    mutable std::mutex lock_;
    Address address_;
};

// The single-UDP sessions of the punch port, by peer key, with their boxes by
// session ID and the keys oldest first. A plain table under the server's
// lock: its updates return the sessions to close afterwards.
class PunchSessionTable {
  public:
    // Punch peers kept; the active one never counts against a newcomer.
    static constexpr size_t limit = 24;
    // A new peer's first datagram: a plain control datagram whose payload
    // (10 to 1070 bytes, exactly what the header declares) is one reliable
    // data chunk declaring at most 62 chunks. Looks at the header and three
    // payload fields only, so a flood of other datagrams costs nothing.
    static constexpr size_t minFirstPayloadBytes = 10;
    static constexpr size_t maxFirstPayloadBytes = 1070;
    static constexpr uint16_t maxFirstChunkCount = 62;
    static bool opensNewPeer(ByteView datagram);

    std::shared_ptr<HostSessionInterface> sessionFor(const std::string& peerKey) const;
    std::shared_ptr<SingleUDPPeerBox> boxFor(const std::string& sessionID) const;

    // Files the session under `peerKey` (a session filed earlier under the
    // same key stays until it closes, unreachable by key) and moves the key
    // to the newest place. Beyond the limit the oldest keys whose session is
    // not `active` go; their sessions are returned.
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> admit(
        const std::string& peerKey, std::shared_ptr<HostSessionInterface> session,
        std::shared_ptr<SingleUDPPeerBox> box, const HostSessionInterface* active);
    // The session moved from `oldKey` to `newKey`.
    void roam(const std::string& oldKey, const std::string& newKey, std::shared_ptr<HostSessionInterface> session);
    // Forgets the session under both keys (when still its) and its box.
    void remove(const HostSessionInterface& session, const std::string& currentKey, const std::string& admissionKey);
    [[nodiscard]] std::vector<std::shared_ptr<HostSessionInterface>> takeAll();

    const std::deque<std::string>& order() const { return order_; }
    size_t size() const { return sessions_.size(); }

  private:
    void eraseFromOrder(const std::string& peerKey);

    std::map<std::string, std::shared_ptr<HostSessionInterface>> sessions_;
    std::map<std::string, std::shared_ptr<SingleUDPPeerBox>> boxes_;
    std::deque<std::string> order_;
};

}  // namespace orvane
