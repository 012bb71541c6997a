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
// session and its stream own the facts; each publishes its half whenever one
// of them changes, so that the per-frame path reads it under the cell's own
// lock and never under the session's or the stream's.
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
    friend bool operator==(const MediaLink&, const MediaLink&) = default;
};

// The link's facts the session owns.
struct MediaLinkSessionFacts {
    bool isClosed = false;
    std::shared_ptr<const PairingCrypto> crypto{};
    NetworkPathKind activePath = NetworkPathKind::manual;
    std::shared_ptr<UdpFlow> udpTarget{};
    friend bool operator==(const MediaLinkSessionFacts&, const MediaLinkSessionFacts&) = default;
};

// The link's facts the stream owns.
struct MediaLinkStreamFacts {
    bool isStreaming = false;
    bool hasReceivedLanLinkMetrics = false;
    int64_t fps = 0;
    double lastClientLossRate = 0;
    friend bool operator==(const MediaLinkStreamFacts&, const MediaLinkStreamFacts&) = default;
};

// The session's latest MediaLink. The session and its stream each publish
// their half of it, under their own state lock and then the cell's (never
// the other way round); a half that did not change makes no new copy.
// Readers get an immutable snapshot and hold no lock while they use it.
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
    // Each half replaces its own facts and keeps the other's; a half that
    // changes nothing publishes nothing, so readers keep their copy.
    void publish(const MediaLinkSessionFacts& facts) {
        update([&](MediaLink& link) {
            link.isClosed = facts.isClosed;
            link.crypto = facts.crypto;
            link.activePath = facts.activePath;
            link.udpTarget = facts.udpTarget;
        });
    }
    void publish(const MediaLinkStreamFacts& facts) {
        update([&](MediaLink& link) {
            link.isStreaming = facts.isStreaming;
            link.hasReceivedLanLinkMetrics = facts.hasReceivedLanLinkMetrics;
            link.fps = facts.fps;
            link.lastClientLossRate = facts.lastClientLossRate;
        });
    }

  private:
    template <class F>
    void update(F&& change) {
        std::lock_guard guard(mutex_);
        MediaLink next = *link_;
        change(next);
        if (next == *link_) return;
        link_ = std::make_shared<const MediaLink>(std::move(next));
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const MediaLink> link_ = std::make_shared<const MediaLink>();
};

}  // namespace orvane
