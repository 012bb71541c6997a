#include "core/designkit/OVHaptics.h"

#include "platform/store/UserDefaults.h"

namespace orvane {

bool OVHaptics::isRemoteTapEnabled(const UserDefaults& defaults) {
    if (!defaults.contains(remoteTapEnabledKey)) return true;
    // The store's Boolean reading: a value of another kind reads as false.
    return defaults.boolValue(remoteTapEnabledKey).value_or(false);
}

void OVHaptics::setRemoteTapEnabled(UserDefaults& defaults, bool enabled) {
    // A setting that cannot be persisted still holds for this run.
    (void)defaults.setBool(remoteTapEnabledKey, enabled);
}

}  // namespace orvane
