#pragma once

#include <ostream>

#include "core/bridge/KorvellWireError.h"

namespace orvane {

// Lets GoogleTest print an error by its case and value.
inline void PrintTo(const KorvellWireError& error, std::ostream* out) { *out << describe(error); }

}  // namespace orvane
