#include "platform/media/SoftwareVideoEncoder.h"

#include <algorithm>
#include <cmath>

namespace orvane {

EncoderRate encoderRate(const EncoderRateSettings& settings) {
    EncoderRate rate;
    if (settings.averageBitRate && *settings.averageBitRate > 0) rate.averageKbps = *settings.averageBitRate / 1000;
    if (const auto& limits = settings.dataRateLimits;
        limits && limits->bytes > 0 && std::isfinite(limits->windowSeconds) && limits->windowSeconds > 0) {
        const double bits = static_cast<double>(limits->bytes) * 8;
        rate.maxKbps = std::llround(bits / limits->windowSeconds / 1000);
        rate.bufferKbits = std::llround(bits / 1000);
        if (rate.averageKbps > 0) rate.averageKbps = std::min(rate.averageKbps, rate.maxKbps);
    }
    return rate;
}

int colourPrimariesCode(ColorPrimaries primaries) {
    switch (primaries) {
        case ColorPrimaries::bt709: return 1;
        case ColorPrimaries::displayP3: return 12;
    }
    return 2;  // unspecified
}

int transferCharacteristicsCode(TransferFunction transfer) {
    switch (transfer) {
        case TransferFunction::bt709: return 1;
        case TransferFunction::sRGB: return 13;
    }
    return 2;
}

int matrixCoefficientsCode(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::bt709: return 1;
        case YCbCrMatrix::bt601: return 6;
    }
    return 2;
}

}  // namespace orvane
