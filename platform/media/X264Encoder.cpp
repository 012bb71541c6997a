// H.264 through libavcodec's libx264, fed NV12 as it is.
//
// x264's fastest preset turns CABAC and the 8×8 transform off, which the High
// profile needs, so both are switched back on over "ultrafast" with the
// "zerolatency" tuning (no look-ahead, sliced threads, one frame in, one out).
// libavcodec compares the context's rates with the running encoder's before
// every frame and reconfigures x264 in place, so a rate change costs no
// keyframe.
//
// libavcodec opens x264 with one thread unless told otherwise, and asks for
// frame threads (a frame of delay per thread) when its thread type is left as
// it is; real-time tuning asks for one sliced thread per core instead, which
// splits each frame into as many slices and keeps one frame in, one out.
#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "platform/media/PixelBufferPool.h"
#include "platform/media/PlanarPicture.h"
#include "platform/media/SoftwareVideoEncoder.h"

namespace orvane {

namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Lends a pixel buffer's storage to libavcodec without a copy: the frame
// holds a reference to the buffer until the encoder lets go of it.
AVBufferRef* lendStorage(const std::shared_ptr<PixelBuffer>& buffer) {
    auto* holder = new std::shared_ptr<PixelBuffer>(buffer);
    const auto last = buffer->planeBytes(buffer->planeCount() - 1);
    const size_t size = static_cast<size_t>(last.data() + last.size() - buffer->plane(0).data);
    AVBufferRef* ref = av_buffer_create(
        buffer->plane(0).data, size,
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque); }, holder,
        AV_BUFFER_FLAG_READONLY);
    if (ref == nullptr) delete holder;
    return ref;
}

void applyRate(AVCodecContext& context, const EncoderRateSettings& settings) {
    const EncoderRate rate = encoderRate(settings);
    context.bit_rate = rate.averageKbps * 1000;
    context.rc_max_rate = rate.maxKbps * 1000;
    context.rc_buffer_size = static_cast<int>(rate.bufferKbits * 1000);
}

class X264Encoder final : public SoftwareVideoEncoder {
  public:
    X264Encoder(std::unique_ptr<AVCodecContext, ContextDeleter> context, int width, int height)
        : context_(std::move(context)),
          frame_(av_frame_alloc()),
          packet_(av_packet_alloc()),
          width_(width),
          height_(height) {}

    bool isUsable() const { return frame_ && packet_; }

    OSStatus updateRate(const EncoderRateSettings& rate) override {
        applyRate(*context_, rate);
        return MediaStatus::noError;
    }

    OSStatus encode(const std::shared_ptr<PixelBuffer>& frame, bool forceKeyframe,
                    std::optional<EncodedPicture>& out) override {
        out.reset();
        av_packet_unref(packet_.get());
        auto nv12 = asNV12(frame);
        if (!nv12) return MediaStatus::allocationFailed;
        av_frame_unref(frame_.get());
        frame_->format = AV_PIX_FMT_NV12;
        frame_->width = width_;
        frame_->height = height_;
        for (int p = 0; p < 2; ++p) {
            frame_->data[p] = nv12->plane(static_cast<size_t>(p)).data;
            frame_->linesize[p] = static_cast<int>(nv12->plane(static_cast<size_t>(p)).bytesPerRow);
        }
        frame_->buf[0] = lendStorage(nv12);
        if (frame_->buf[0] == nullptr) return MediaStatus::allocationFailed;
        frame_->pts = nextPts_++;
        frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        const int sent = avcodec_send_frame(context_.get(), frame_.get());
        av_frame_unref(frame_.get());
        if (sent < 0) return MediaStatus::videoEncoderMalfunction;
        const int received = avcodec_receive_packet(context_.get(), packet_.get());
        if (received == AVERROR(EAGAIN)) return MediaStatus::noError;  // held back: nothing out
        if (received < 0) return MediaStatus::videoEncoderMalfunction;
        out = EncodedPicture{.annexB = {packet_->data, static_cast<size_t>(packet_->size)},
                             .isKeyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0};
        return MediaStatus::noError;
    }

    OSStatus encodePlanar(const PlanarPicture&, bool, std::optional<EncodedPicture>& out) override {
        out.reset();
        return MediaStatus::pixelTransferNotSupported;
    }

  private:
    // The frame itself when it is NV12, else an NV12 copy of its top-left area.
    std::shared_ptr<PixelBuffer> asNV12(const std::shared_ptr<PixelBuffer>& frame) {
        if (frame->format() == PixelFormat::yuv420v8) return frame;
        if (!pool_) {
            pool_ = std::make_unique<PixelBufferPool>(
                PixelBufferPool::Options{.format = PixelFormat::yuv420v8, .width = width_, .height = height_});
        }
        auto buffer = pool_->takeBuffer();
        if (buffer) convertToNV12(*frame, *buffer);
        return buffer;
    }

    std::unique_ptr<AVCodecContext, ContextDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    int width_;
    int height_;
    int64_t nextPts_ = 0;
    std::unique_ptr<PixelBufferPool> pool_;
};

int slicedThreads(const SoftwareEncoderSettings& settings) {
    if (settings.tuning == EncoderTuning::preset) return 1;
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

std::string x264Parameters(const SoftwareEncoderSettings& settings) {
    const bool cabac = settings.entropyMode == H264EntropyMode::cabac;
    return fmt::format(
        "cabac={}:8x8dct=1:bframes=0:scenecut=0:open-gop=0:repeat-headers=1:keyint={}:sliced-threads=1:threads={}",
        cabac ? 1 : 0, settings.keyFrameInterval, slicedThreads(settings));
}

}  // namespace

std::expected<std::unique_ptr<SoftwareVideoEncoder>, OSStatus> openX264Encoder(
    const SoftwareEncoderSettings& settings) {
    quietLibraryLog();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return std::unexpected(MediaStatus::couldNotFindVideoEncoder);
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(MediaStatus::allocationFailed);
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_NV12;
    context->time_base = {1, settings.framesPerSecond};
    context->framerate = {settings.framesPerSecond, 1};
    context->gop_size = settings.keyFrameInterval;
    context->max_b_frames = 0;
    context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    context->color_primaries = static_cast<AVColorPrimaries>(colourPrimariesCode(settings.primaries));
    context->color_trc = static_cast<AVColorTransferCharacteristic>(transferCharacteristicsCode(settings.transfer));
    context->colorspace = static_cast<AVColorSpace>(matrixCoefficientsCode(settings.matrix));
    context->color_range = AVCOL_RANGE_MPEG;
    context->thread_count = slicedThreads(settings);
    context->thread_type = FF_THREAD_SLICE;
    applyRate(*context, settings.rate);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x264-params", x264Parameters(settings).c_str(), 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0) return std::unexpected(MediaStatus::videoEncoderMalfunction);
    auto encoder = std::make_unique<X264Encoder>(std::move(context), settings.width, settings.height);
    if (!encoder->isUsable()) return std::unexpected(MediaStatus::allocationFailed);
    return encoder;
}

}  // namespace orvane
