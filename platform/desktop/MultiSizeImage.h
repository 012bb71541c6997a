#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/RgbaImage.h"

namespace orvane {

// One picture at one or more pixel sizes: a cursor at 1× and 2×, an app or
// file icon at 16 … 512 pixels. Immutable and shared: the object itself is the
// picture's identity, so a reader can tell "the same cursor as before" by
// comparing pointers, as the platform's image objects are compared.
class MultiSizeImage {
    struct Passkey {};

  public:
    // `representations` are premultiplied bitmaps of one picture, densest last
    // by convention (1× then 2×, or 16 px up to 512 px); each must be well formed. `sizePoints` may be
    // zero, as a platform image may report no size.
    static std::shared_ptr<const MultiSizeImage> make(Size sizePoints, std::vector<RgbaImage> representations);
    MultiSizeImage(Passkey, Size sizePoints, std::vector<RgbaImage> representations);

    Size size() const { return size_; }
    const std::vector<RgbaImage>& representations() const { return representations_; }

    // A bitmap for drawing the cursor into a proposed square of `side`
    // points: the representation with the fewest pixels that still covers
    // the square (else the densest), scaled with high quality to fit the
    // square while keeping its proportions. Without a proposal, the densest
    // representation as it is. None when there is no representation, or the
    // proposal is not a positive finite size.
    std::optional<RgbaImage> rasterise(std::optional<double> proposedSidePoints) const;

  private:
    Size size_;
    std::vector<RgbaImage> representations_;
};

}  // namespace orvane
