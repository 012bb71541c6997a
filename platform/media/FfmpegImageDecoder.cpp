extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>

#include "platform/media/ImageCodecs.h"

namespace orvane::imagecodec {

namespace {

uint32_t littleEndian16(ByteView data, size_t at) { return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8; }
uint32_t littleEndian24(ByteView data, size_t at) { return littleEndian16(data, at) | uint32_t{data[at + 2]} << 16; }
uint32_t littleEndian32(ByteView data, size_t at) { return littleEndian24(data, at) | uint32_t{data[at + 3]} << 24; }

struct PictureSize {
    uint32_t width = 0, height = 0;
};

// GIF: the logical screen after the six-byte signature.
std::expected<PictureSize, ImageError> gifSize(ByteView data) {
    if (data.size() < 10) return std::unexpected(ImageError::truncated);
    return PictureSize{littleEndian16(data, 6), littleEndian16(data, 8)};
}

// BMP: the 14-byte file header, then the DIB header, whose first field is its
// own size; the 12-byte OS/2 header has 16-bit sides, the others 32-bit ones
// with a negative height for top-down rows.
std::expected<PictureSize, ImageError> bmpSize(ByteView data) {
    if (data.size() < 26) return std::unexpected(ImageError::truncated);
    if (littleEndian32(data, 14) == 12) return PictureSize{littleEndian16(data, 18), littleEndian16(data, 20)};
    const auto width = static_cast<int32_t>(littleEndian32(data, 18));
    const auto height = static_cast<int32_t>(littleEndian32(data, 22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::unexpected(ImageError::corrupt);
    return PictureSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height < 0 ? -height : height)};
}

// WebP: "RIFF", size, "WEBP", then the first chunk: lossy ("VP8 ": frame tag,
// start code, 14-bit sides), lossless ("VP8L": signature byte, then 14-bit
// sides less one, packed) or extended ("VP8X": flags, 24-bit sides less one).
std::expected<PictureSize, ImageError> webpSize(ByteView data) {
    if (data.size() < 30) return std::unexpected(ImageError::truncated);
    const auto chunk = std::string_view(reinterpret_cast<const char*>(data.data()) + 12, 4);
    if (chunk == "VP8 ") return PictureSize{littleEndian16(data, 26) & 0x3FFF, littleEndian16(data, 28) & 0x3FFF};
    if (chunk == "VP8L") {
        const uint32_t bits = littleEndian32(data, 21);
        return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8X") return PictureSize{littleEndian24(data, 24) + 1, littleEndian24(data, 27) + 1};
    return std::unexpected(ImageError::corrupt);
}

AVCodecID codecFor(ImageFormat format) {
    switch (format) {
        case ImageFormat::webp: return AV_CODEC_ID_WEBP;
        case ImageFormat::gif: return AV_CODEC_ID_GIF;
        case ImageFormat::bmp: return AV_CODEC_ID_BMP;
        default: return AV_CODEC_ID_NONE;
    }
}

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// The decoded frame as RGBA, whatever the decoder's own layout (palette,
// BGR, ARGB, YUV for lossy WebP).
std::expected<ImageBitmap, ImageError> toRgba(const AVFrame& frame) {
    ImageBitmap bitmap{
        .width = static_cast<uint32_t>(frame.width), .height = static_cast<uint32_t>(frame.height), .channels = 4};
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                       AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) return std::unexpected(ImageError::unsupported);
    bitmap.pixels.resize(size_t{4} * bitmap.width * bitmap.height);
    uint8_t* planes[4] = {bitmap.pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(4 * bitmap.width), 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height) {
        return std::unexpected(ImageError::corrupt);
    }
    return bitmap;
}

}  // namespace

std::expected<ImageProperties, ImageError> headerProperties(ImageFormat format, ByteView data) {
    std::expected<PictureSize, ImageError> size = std::unexpected(ImageError::unknownFormat);
    if (format == ImageFormat::gif) size = gifSize(data);
    if (format == ImageFormat::bmp) size = bmpSize(data);
    if (format == ImageFormat::webp) size = webpSize(data);
    if (!size) return std::unexpected(size.error());
    if (size->width == 0 || size->height == 0) return std::unexpected(ImageError::corrupt);
    return ImageProperties{.format = format, .pixelWidth = size->width, .pixelHeight = size->height};
}

// The whole file is one packet: each of these decoders reads its own
// container header (the GIF decoder its screen descriptor and first frame).
std::expected<ImageBitmap, ImageError> decodeWithFfmpeg(ImageFormat format, ByteView data,
                                                        const ImageDecodeOptions& options) {
    auto properties = headerProperties(format, data);
    if (!properties) return std::unexpected(properties.error());
    if (exceedsPixelLimit(properties->pixelWidth, properties->pixelHeight, options)) {
        return std::unexpected(ImageError::tooLarge);
    }
    const AVCodec* codec = avcodec_find_decoder(codecFor(format));
    if (!codec) return std::unexpected(ImageError::unsupported);
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!context || !packet || !frame) return std::unexpected(ImageError::corrupt);
    // The decoder checks every frame size it meets against the same limit.
    context->max_pixels = static_cast<int64_t>(std::min<uint64_t>(options.maxPixels, INT64_MAX));
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::unexpected(ImageError::unsupported);
    if (data.size() > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) {
        return std::unexpected(ImageError::tooLarge);
    }
    std::memcpy(packet->data, data.data(), data.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::unexpected(ImageError::corrupt);
    (void)avcodec_send_packet(context.get(), nullptr);
    const int received = avcodec_receive_frame(context.get(), frame.get());
    if (received < 0)
        return std::unexpected(received == AVERROR_INVALIDDATA ? ImageError::corrupt : ImageError::truncated);
    if (frame->width <= 0 || frame->height <= 0 ||
        exceedsPixelLimit(static_cast<uint64_t>(frame->width), static_cast<uint64_t>(frame->height), options)) {
        return std::unexpected(ImageError::tooLarge);
    }
    return toRgba(*frame);
}

}  // namespace orvane::imagecodec
