#pragma once

#include <ostream>

#include "core/bridge/KorvellBridgePairedDevice.h"
#include "core/bridge/KorvellBridgeStatus.h"

namespace orvane {

// GoogleTest prints records through describe(), which never shows a secret.
inline void PrintTo(const KorvellBridgePairedDevice& device, std::ostream* out) { *out << describe(device); }
inline void PrintTo(const KorvellBridgeStatus& status, std::ostream* out) { *out << describe(status); }

}  // namespace orvane
