#pragma once

#include <array>
#include <string_view>

namespace orvane {

class UserDefaults;

// The clients' haptic vocabulary. The host has no haptic engine: play and
// prepare return at once for every kind.
enum class OVHapticKind {
    tapUI,
    tapRemote,
    select,
    arm,
    threshold,
    thresholdBack,
    snap,
    commit,
    success,
    warning,
    error,
    wheelTouch,
    wheelDetent,
    wheelPullGlide,
    wheelPullBloom,
    wheelPullRetract,
    wheelGlassClick,
    wheelKeyTap,
};
inline constexpr size_t ovHapticKindCount = 18;

namespace OVHaptics {
inline constexpr std::string_view remoteTapEnabledKey = "orvane.client.remoteTapHaptics.v1";

inline void play(OVHapticKind) {}
inline void prepare(OVHapticKind) {}

// On unless the store holds a value under the key; read afresh every time.
bool isRemoteTapEnabled(const UserDefaults& defaults);
void setRemoteTapEnabled(UserDefaults& defaults, bool enabled);
}  // namespace OVHaptics

}  // namespace orvane
