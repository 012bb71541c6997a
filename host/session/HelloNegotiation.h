#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/control/ClientCapabilities.h"
#include "core/control/NetworkPathKind.h"
#include "core/control/StreamConfig.h"

namespace orvane {

// Why a hello was refused. The order is the order of the checks.
enum class HelloRejection {
    nonceLength,     // fewer than 16 nonce bytes
    timestampSkew,   // a version-2 timestamp more than 30 s from the host clock
    authentication,  // the handshake proof did not verify
    replayedNonce,   // the nonce store refused the nonce, or there is no store
    keyDerivation,   // the session key could not be derived
};

// The words of a refusal: the `authRejected` reason the client shows, and
// the close reason the host logs (with the device name, and for a short
// nonce its byte count).
struct HelloRejectionText {
    static std::string_view clientReason(HelloRejection rejection);
    static std::string closeReason(HelloRejection rejection, std::string_view deviceName, size_t nonceBytes);
};

// The first stream configuration, from the client's capabilities, the path
// it came by and the host's codecs. Pure; tested with tables.
struct HelloNegotiation {
    static constexpr int64_t minimumSidePx = 360;
    static constexpr int64_t highRefreshThresholdHz = 90;
    static constexpr double retinaScaleThreshold = 1.5;

    // The first of the host's codecs (its order) the client lists; else the
    // client's first; else hevcMain10.
    static VideoCodecType chooseCodec(std::span<const VideoCodecType> hostCodecs,
                                      std::span<const VideoCodecType> clientCodecs);

    // Sizes rounded down to even and at least 360; scale 2 from 1.5 up; 120
    // fps from 90 Hz up; bitrates by path and device; `controlAEADEnabled`
    // true only with sealed control, otherwise absent.
    static StreamConfig negotiate(const ClientCapabilities& capabilities, NetworkPathKind path,
                                  std::span<const VideoCodecType> hostCodecs, bool sealedControl);
};

}  // namespace orvane
