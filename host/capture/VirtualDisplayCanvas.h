#pragma once

#include <cstdint>
#include <optional>

#include "host/capture/VirtualDisplayConfiguration.h"

namespace orvane {

// The canvas of the virtual display: the configuration it was built with,
// the rotation it shows now and the largest backing store it was given. It
// decides whether a request can be served without a rebuild — by a mode
// that fits the backing store, or by turning the canvas. Whether there is a
// live display at all is the VirtualDisplayManager's; a plain value it keeps
// under its lock. A display the window server ended keeps its canvas: only
// a new build or a removal resets it.
class VirtualDisplayCanvas {
  public:
    // A display was built for `config` with a square backing store of
    // `maxPixels` on each side; it shows no rotation yet.
    void built(const VirtualDisplayConfiguration& config, uint32_t maxPixels);
    // The display was removed.
    void clear();
    // The display now shows `rotation` degrees.
    void rotated(uint32_t rotation) { rotation_ = rotation; }

    // The request's pixels fit the backing store (never without a build).
    bool fits(const VirtualDisplayConfiguration& request) const;
    // The rotation that serves `request` by turning the canvas; none when
    // there is no canvas or turning cannot serve it.
    std::optional<uint32_t> rotationFor(const VirtualDisplayConfiguration& request) const;

    const std::optional<VirtualDisplayConfiguration>& configuration() const { return configuration_; }
    uint32_t rotation() const { return rotation_; }

  private:
    std::optional<VirtualDisplayConfiguration> configuration_;
    uint32_t rotation_ = 0;
    uint32_t maxBackingWidth_ = 0;
    uint32_t maxBackingHeight_ = 0;
};

}  // namespace orvane
