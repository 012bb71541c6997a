#pragma once

#include <cstdint>

#include "platform/desktop/Geometry.h"

namespace orvane {

// Where a guest's pointer and keys go: its RFB connection. Pixels are the
// framebuffer's; buttons as RFB numbers them (1 left, 2 middle, 4 right,
// 8/16 wheel up/down, 32/64 wheel left/right); keys are X keysyms. Each
// call returns at once, false when the input was dropped. Any thread.
class VncInputSink {
  public:
    virtual ~VncInputSink() = default;
    virtual bool sendPointer(int x, int y, uint8_t buttonMask) = 0;
    virtual bool sendKey(uint32_t keysym, bool down) = 0;
    // The framebuffer's size now (0 × 0 before the first one is known).
    virtual Size framebufferSize() const = 0;
};

}  // namespace orvane
