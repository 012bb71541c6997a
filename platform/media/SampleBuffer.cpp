#include "platform/media/SampleBuffer.h"

#include <cstring>

#include "core/common/Check.h"

namespace orvane {

AudioBufferList AudioBufferList::planarFloat(double sampleRate, const std::vector<std::vector<float>>& channels) {
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    AudioBufferList list{
        .format = AudioStreamBasicDescription{.sampleRate = sampleRate,
                                              .formatID = AudioFormatID::linearPCM,
                                              .formatFlags = AudioFormatFlags::isFloat | AudioFormatFlags::isPacked |
                                                             AudioFormatFlags::isNonInterleaved,
                                              .bytesPerPacket = 4,
                                              .framesPerPacket = 1,
                                              .bytesPerFrame = 4,
                                              .channelsPerFrame = static_cast<uint32_t>(channels.size()),
                                              .bitsPerChannel = 32},
        .sampleCount = static_cast<int64_t>(frames)};
    for (const auto& channel : channels) {
        ORVANE_CHECK(channel.size() == frames) << "channel of " << channel.size() << " samples, not " << frames;
        Bytes data(frames * sizeof(float));
        if (frames > 0) std::memcpy(data.data(), channel.data(), data.size());
        list.buffers.push_back({.numberChannels = 1, .data = std::move(data)});
    }
    return list;
}

}  // namespace orvane
