// HEVC through libx265's own interface. libavcodec 5.1 changes a running
// x264's rate but not x265's, while a session's rate must change in place;
// x265_encoder_reconfig does that. x265 takes planar chroma, and copies (and
// shifts to its depth) a picture into its own frame at once, so a frame in
// the encoder's own depth and chroma layout lends its luma plane as it is and
// only its chroma is split into planes kept between frames; 10-bit words go
// in at 16 bits, the samples being in their high bits. Converting the whole
// frame first cost a single-threaded pass over 12 MB at 2420 × 1668 (about a
// millisecond) while the encoder's pool stood idle; the chroma alone is a
// third of that. Frames of another depth or layout are converted whole.
//
// Real-time tuning pins how a frame is spread: frame threads and slices would
// each hold a frame back (more than one slice gives no output for the first
// frame), 16-pixel CTUs are not allowed at the levels these sizes reach, and
// 64-pixel ones halve the rows, so a frame's parallelism comes from wavefront
// rows of 32-pixel CTUs on a pool of one thread per core. x265 3.5's
// ultrafast/zerolatency preset chooses the same, so the pins only keep it so
// where a preset differs; parallel mode decision doubles the work and parallel
// motion search gains nothing on a desktop. (Coding units no smaller than the
// CTU cost as much on a desktop and take more bits, so the split search stays.)
#include <x265.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>

#include "platform/media/PlanarPicture.h"
#include "platform/media/SoftwareVideoEncoder.h"

// libx265 3.5 leaks one parameter block (1,168 bytes) for every encoder it
// opens and closes again, and fontconfig (under librsvg, drawing SVG app
// icons) keeps its configuration until the process ends; LeakSanitizer is
// told so, so that sanitized builds report only leaks of our own. A program
// has one such list, so it lives here for the whole media library.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libfontconfig.so\n"; }
#endif

namespace orvane {

namespace {

struct Profile {
    int bitDepth;
    int colourSpace;
    const char* name;
};

Profile profileFor(ProfileLevel profile) {
    switch (profile) {
        case ProfileLevel::hevcMain10AutoLevel: return {10, X265_CSP_I420, "main10"};
        case ProfileLevel::hevcMain42210AutoLevel: return {10, X265_CSP_I422, "main422-10"};
        case ProfileLevel::hevcMainAutoLevel:
        case ProfileLevel::h264HighAutoLevel: break;
    }
    return {8, X265_CSP_I420, "main"};
}

void applyRate(x265_param& param, const EncoderRateSettings& settings) {
    const EncoderRate rate = encoderRate(settings);
    if (rate.averageKbps > 0) {
        param.rc.rateControlMode = X265_RC_ABR;
        param.rc.bitrate = static_cast<int>(rate.averageKbps);
    }
    param.rc.vbvMaxBitrate = static_cast<int>(rate.maxKbps);
    param.rc.vbvBufferSize = static_cast<int>(rate.bufferKbits);
}

void applyColour(x265_param& param, const SoftwareEncoderSettings& settings) {
    param.vui.bEnableVideoSignalTypePresentFlag = 1;
    param.vui.videoFormat = 5;  // unspecified
    param.vui.bEnableVideoFullRangeFlag = 0;
    param.vui.bEnableColorDescriptionPresentFlag = 1;
    param.vui.colorPrimaries = colourPrimariesCode(settings.primaries);
    param.vui.transferCharacteristics = transferCharacteristicsCode(settings.transfer);
    param.vui.matrixCoeffs = matrixCoefficientsCode(settings.matrix);
}

void applyRealTimeTuning(x265_param& param, const std::string& poolSize) {
    param.frameNumThreads = 1;
    param.maxSlices = 1;
    param.bEnableWavefront = 1;
    param.maxCUSize = 32;
    param.numaPools = poolSize.c_str();
}

class X265Encoder final : public SoftwareVideoEncoder {
  public:
    X265Encoder(const x265_api* api, x265_param* param, Profile profile, PlanarPicture::Format format)
        : api_(api), param_(param), profile_(profile), format_(format) {}

    ~X265Encoder() override {
        if (picture_) api_->picture_free(picture_);
        if (encoder_) api_->encoder_close(encoder_);
        api_->param_free(param_);
    }

    // x265 keeps the pool text's address until the encoder is open.
    const std::string& poolSize() const { return poolSize_; }

    bool open() {
        encoder_ = api_->encoder_open(param_);
        picture_ = api_->picture_alloc();
        if (!encoder_ || !picture_) return false;
        api_->picture_init(param_, picture_);
        planar_.reset(format_);
        return true;
    }

    OSStatus updateRate(const EncoderRateSettings& rate) override {
        api_->encoder_parameters(encoder_, param_);
        applyRate(*param_, rate);
        return api_->encoder_reconfig(encoder_, param_) < 0 ? MediaStatus::invalidParameter : MediaStatus::noError;
    }

    OSStatus encode(const std::shared_ptr<PixelBuffer>& frame, bool forceKeyframe,
                    std::optional<EncodedPicture>& out) override {
        if (!hasPlanarChromaLayout(frame->format(), format_)) {
            convertToPlanar(*frame, planar_);
            return encodePlanar(planar_, forceKeyframe, out);
        }
        // The luma is read where it lies; only the chroma is split. 10-bit
        // words go in at 16 bits, which x265 shifts down as it copies.
        splitChroma(*frame, planar_);
        const auto& luma = frame->plane(0);
        return encodePicture({luma.data, planar_.plane(1), planar_.plane(2)},
                             {luma.bytesPerRow, planar_.stride(1), planar_.stride(2)}, format_.tenBit ? 16 : 8,
                             forceKeyframe, out);
    }

    OSStatus encodePlanar(const PlanarPicture& planar, bool forceKeyframe,
                          std::optional<EncodedPicture>& out) override {
        out.reset();
        if (planar.format() != format_) return MediaStatus::pixelTransferNotSupported;
        return encodePicture({planar.plane(0), planar.plane(1), planar.plane(2)},
                             {planar.stride(0), planar.stride(1), planar.stride(2)}, profile_.bitDepth, forceKeyframe,
                             out);
    }

  private:
    OSStatus encodePicture(const std::array<const uint8_t*, 3>& planes, const std::array<size_t, 3>& strides,
                           int bitDepth, bool forceKeyframe, std::optional<EncodedPicture>& out) {
        out.reset();
        for (size_t p = 0; p < 3; ++p) {
            // x265 only reads the picture: it copies it into its own frame at once.
            picture_->planes[p] = const_cast<uint8_t*>(planes[p]);
            picture_->stride[p] = static_cast<int>(strides[p]);
        }
        picture_->bitDepth = bitDepth;
        picture_->colorSpace = profile_.colourSpace;
        picture_->sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        picture_->pts = nextPts_++;
        x265_nal* nals = nullptr;
        uint32_t count = 0;
        x265_picture output;
        api_->picture_init(param_, &output);
        const int produced = api_->encoder_encode(encoder_, &nals, &count, picture_, &output);
        if (produced < 0) return MediaStatus::videoEncoderMalfunction;
        if (produced == 0 || count == 0) return MediaStatus::noError;
        // The payloads of one call's NAL units lie back to back in memory.
        const uint8_t* begin = nals[0].payload;
        const uint8_t* end = nals[count - 1].payload + nals[count - 1].sizeBytes;
        out = EncodedPicture{.annexB = {begin, static_cast<size_t>(end - begin)},
                             .isKeyframe = output.sliceType == X265_TYPE_IDR};
        return MediaStatus::noError;
    }

    const x265_api* api_;
    x265_param* param_;
    Profile profile_;
    PlanarPicture::Format format_;
    std::string poolSize_ = std::to_string(std::max(1U, std::thread::hardware_concurrency()));
    x265_encoder* encoder_ = nullptr;
    x265_picture* picture_ = nullptr;
    PlanarPicture planar_;
    int64_t nextPts_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<SoftwareVideoEncoder>, OSStatus> openX265Encoder(
    const SoftwareEncoderSettings& settings) {
    const Profile profile = profileFor(settings.profile);
    const x265_api* api = x265_api_get(profile.bitDepth);
    if (api == nullptr) return std::unexpected(MediaStatus::couldNotFindVideoEncoder);
    x265_param* param = api->param_alloc();
    if (param == nullptr) return std::unexpected(MediaStatus::allocationFailed);
    auto encoder =
        std::make_unique<X265Encoder>(api, param, profile,
                                      PlanarPicture::Format{.width = settings.width,
                                                            .height = settings.height,
                                                            .tenBit = profile.bitDepth == 10,
                                                            .chroma422 = profile.colourSpace == X265_CSP_I422});
    if (api->param_default_preset(param, "ultrafast", "zerolatency") < 0) {
        return std::unexpected(MediaStatus::videoEncoderMalfunction);
    }
    param->logLevel = X265_LOG_NONE;
    param->sourceWidth = settings.width;
    param->sourceHeight = settings.height;
    param->fpsNum = static_cast<uint32_t>(settings.framesPerSecond);
    param->fpsDenom = 1;
    param->internalCsp = profile.colourSpace;
    param->bRepeatHeaders = 1;
    param->bAnnexB = 1;
    param->bOpenGOP = 0;
    param->bframes = 0;
    param->scenecutThreshold = 0;
    param->keyframeMax = settings.keyFrameInterval;
    param->bEmitInfoSEI = 0;
    if (settings.tuning == EncoderTuning::realTime) applyRealTimeTuning(*param, encoder->poolSize());
    applyRate(*param, settings.rate);
    applyColour(*param, settings);
    if (api->param_apply_profile(param, profile.name) < 0) return std::unexpected(MediaStatus::invalidParameter);
    if (!encoder->open()) return std::unexpected(MediaStatus::videoEncoderMalfunction);
    return encoder;
}

}  // namespace orvane
