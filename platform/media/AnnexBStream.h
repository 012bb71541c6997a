#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// The NAL units of an Annex-B byte stream (each behind a start code of three
// or four bytes), without their start codes and without the zero bytes that
// may pad a unit before the next start code. A NAL unit never ends in a zero
// byte (its payload ends with the stop bit), so the padding is unambiguous.
// Bytes before the first start code are not a NAL unit and are skipped.
std::vector<ByteView> splitAnnexBStream(ByteView stream);

}  // namespace orvane
