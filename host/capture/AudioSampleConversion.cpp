// The audio encoder's two sample conversions: a capture's buffer list to
// interleaved stereo floats, and a float to a linear-PCM sample.
#include <cmath>
#include <cstring>

#include "host/capture/AudioEncoder.h"

namespace orvane {

namespace {

template <class T>
T loadSample(const uint8_t* bytes, size_t index) {
    T value;
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

// Non-finite samples would poison the peak, the silence gate and the
// converter alike; they are silence from here on.
float finiteOrSilence(float value) { return std::isfinite(value) ? value : 0.0f; }

void interleavedFloats(const AudioBuffer& buffer, size_t channels, size_t frames, std::vector<float>& out) {
    const size_t covered = std::min(buffer.data.size() / 4 / channels, frames);
    for (size_t i = 0; i < covered; ++i) {
        const float left = loadSample<float>(buffer.data.data(), i * channels);
        const float right = channels == 1 ? left : loadSample<float>(buffer.data.data(), i * channels + 1);
        out[2 * i] = finiteOrSilence(left);
        out[2 * i + 1] = finiteOrSilence(right);
    }
}

void planarFloats(const std::vector<AudioBuffer>& buffers, size_t frames, std::vector<float>& out) {
    const size_t covered = std::min(buffers[0].data.size() / 4, frames);
    const bool stereo = buffers.size() > 1 && !buffers[1].data.empty();
    const size_t rightCovered = stereo ? std::min(covered, buffers[1].data.size() / 4) : covered;
    for (size_t i = 0; i < covered; ++i) {
        const float left = finiteOrSilence(loadSample<float>(buffers[0].data.data(), i));
        out[2 * i] = left;
        if (!stereo) out[2 * i + 1] = left;
    }
    if (!stereo) return;
    for (size_t i = 0; i < rightCovered; ++i) {
        out[2 * i + 1] = finiteOrSilence(loadSample<float>(buffers[1].data.data(), i));
    }
}

void interleavedShorts(const AudioBuffer& buffer, size_t channels, size_t frames, std::vector<float>& out) {
    const size_t covered = std::min(buffer.data.size() / 2 / channels, frames);
    for (size_t i = 0; i < covered; ++i) {
        const int16_t left = loadSample<int16_t>(buffer.data.data(), i * channels);
        const int16_t right = channels == 1 ? left : loadSample<int16_t>(buffer.data.data(), i * channels + 1);
        out[2 * i] = static_cast<float>(left) / 32768.0f;
        out[2 * i + 1] = static_cast<float>(right) / 32768.0f;
    }
}

}  // namespace

std::optional<std::vector<float>> AudioEncoder::stereoFloats(const SampleBuffer& sample) {
    if (!sample.audioBuffers) return std::nullopt;
    const AudioBufferList& list = *sample.audioBuffers;
    if (!list.format || list.format->formatID != AudioFormatID::linearPCM) return std::nullopt;
    if (list.sampleCount <= 0 || list.sampleCount > maxFramesPerBuffer || list.buffers.empty()) return std::nullopt;
    const uint32_t flags = list.format->formatFlags;
    if ((flags & AudioFormatFlags::isBigEndian) != 0) return std::nullopt;
    const auto frames = static_cast<size_t>(list.sampleCount);
    const size_t channels = list.format->channelsPerFrame == 0 ? 1 : list.format->channelsPerFrame;
    const bool isFloat = (flags & AudioFormatFlags::isFloat) != 0;
    const bool nonInterleaved = (flags & AudioFormatFlags::isNonInterleaved) != 0;
    std::vector<float> out(2 * frames, 0.0f);
    if (isFloat && list.format->bitsPerChannel == 32) {
        if (nonInterleaved) {
            planarFloats(list.buffers, frames, out);
        } else {
            interleavedFloats(list.buffers[0], channels, frames, out);
        }
    } else if (!isFloat && list.format->bitsPerChannel == 16) {
        interleavedShorts(list.buffers[0], channels, frames, out);
    } else {
        return std::nullopt;
    }
    return out;
}

int32_t AudioEncoder::pcmSample(float value, int32_t scale) {
    double x = value;
    if (std::fabs(x) > 0.98) x = std::copysign(0.98 + 0.02 * std::tanh((std::fabs(x) - 0.98) / 0.02), x);
    return static_cast<int32_t>(std::lround(x * scale));
}

}  // namespace orvane
