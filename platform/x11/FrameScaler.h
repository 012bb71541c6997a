#pragma once

#include <memory>

#include "platform/media/PixelBuffer.h"
#include "platform/x11/X11FrameGrabber.h"

struct SwsContext;

namespace orvane {

// Scales and converts a grabbed BGRX picture into a pixel buffer of any
// capture format. With the aspect kept, the picture is centred in the buffer
// on black (even offsets, so that chroma stays aligned); otherwise it fills
// the buffer. BGRA output keeps the grab's undefined fourth byte (nobody reads
// it as alpha: the frame's attachments say so). YCbCr output is video range
// with the given matrix. Reuses its scaler while sizes and formats stay.
class FrameScaler {
  public:
    struct Placement {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    FrameScaler();
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // Where a source of this size lands in a target of this size.
    static Placement place(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, bool keepAspect);

    // False when the scaler cannot be made for these sizes.
    bool scale(const GrabbedImage& image, PixelBuffer& target, bool keepAspect, YCbCrMatrix matrix);

  private:
    static void fillBlack(PixelBuffer& target);
    static void copyPixels(const GrabbedImage& image, PixelBuffer& target);

    SwsContext* context_ = nullptr;
};

}  // namespace orvane
