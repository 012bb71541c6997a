#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// What the media send side needs to know of its session's link: whether the
// session streams, the key it seals with, the path and where datagrams go,
// and the client feedback that shapes parity and audio duplicates. The
// session owns the facts; it publishes this copy whenever one of them
// changes, so that the per-frame path reads it under the cell's own lock and
// never under the session's.
struct MediaLink {
    // The epoch of every packet a session seals.
    static constexpr uint8_t sessionEpoch = 1;

    bool isStreaming = false;
    bool isClosed = false;
    // One immutable copy of the session's crypto that every queued frame and
    // both pacer threads share; none before the handshake.
    std::shared_ptr<const PairingCrypto> crypto{};
    NetworkPathKind activePath = NetworkPathKind::manual;
    // The media connection, else the fallback connection; none on USB and
    // single-UDP sessions.
    std::shared_ptr<UdpFlow> udpTarget{};
    bool hasReceivedLanLinkMetrics = false;
    int64_t fps = 0;                // the active configuration's
    double lastClientLossRate = 0;  // a fraction

    bool isSending() const { return isStreaming && !isClosed; }
};

// The session's latest MediaLink. Publishing takes the cell's lock inside the
// session's state lock (never the other way round); readers get an immutable
// snapshot and hold no lock while they use it.
class MediaLinkCell {
  public:
    std::shared_ptr<const MediaLink> read() const {
        std::lock_guard guard(mutex_);
        return link_;
    }
    void publish(std::shared_ptr<const MediaLink> link) {
        std::lock_guard guard(mutex_);
        link_ = std::move(link);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const MediaLink> link_ = std::make_shared<const MediaLink>();
};

}  // namespace orvane
