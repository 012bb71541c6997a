#pragma once

#include <ostream>

#include "core/bridge/KorvellBridgePairedDevice.h"

namespace orvane {

// GoogleTest prints records through describe(), which never shows a secret.
inline void PrintTo(const KorvellBridgePairedDevice& device, std::ostream* out) { *out << describe(device); }

}  // namespace orvane
