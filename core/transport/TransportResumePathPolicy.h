#pragma once

#include <optional>

#include "core/control/NetworkPathKind.h"

namespace orvane {

// Two questions the client asks about its transport when it returns to the
// foreground: may it resume straight over the punched or relayed path it had,
// and did the network medium (cellular or not) change while it was away.
struct TransportResumePathPolicy {
    struct FastResumeInput {
        bool preferFastResume = false;
        bool isCellularOnly = false;
        bool hasFastTarget = false;  // a direct target that makes the punch path unnecessary
        bool isSameHost = false;
        std::optional<NetworkPathKind> lastPathKind{};
    };

    struct MediumChangeInput {
        bool flagFromCallback = false;  // the path monitor already reported a change
        std::optional<bool> cellularBeforeBackground{};
        std::optional<bool> liveCellularNow{};
    };

    // Only a cellular-only client that prefers it, back to the same host with
    // no direct target, whose last path was an IPv4 punch or the relay.
    [[nodiscard]] static bool shouldUseFastPunchResume(const FastResumeInput& input);

    // The callback's flag, else a known cellular state that differs from the
    // one before; an unknown state is no change.
    [[nodiscard]] static bool didMediumChangeDuringBackground(const MediumChangeInput& input);
};

}  // namespace orvane
