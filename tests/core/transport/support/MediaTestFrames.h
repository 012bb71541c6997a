#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/transport/MediaFragmenter.h"
#include "core/transport/MediaReassembler.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::testing_media {

// Frame bytes that differ at every offset, so a misplaced fragment shows.
inline Bytes patternFrame(size_t size, uint8_t seed = 1) {
    Bytes frame(size);
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return frame;
}

struct TestFrame {
    uint32_t frameID = 1;
    size_t bytes = 3000;
    bool isKeyframe = false;
    double fecRatio = 0;
    uint32_t timestampUs = 0;
    int budget = 1200;  // 1154-byte shards; 0 gives 32-byte shards for large counts
    uint8_t epoch = 1;
};

// The packets the host's fragmenter sends for one frame, numbered from 1.
inline std::vector<FragmentedPacket> fragmentFrame(const TestFrame& frame, const Bytes& data) {
    uint32_t sequence = 1;
    return MediaFragmenter(frame.budget)
        .fragmentVideoFrame(data,
                            {.frameID = frame.frameID,
                             .timestampUs = frame.timestampUs,
                             .codec = VideoCodecType::hevcMain,
                             .isKeyframe = frame.isKeyframe,
                             .hasParameterSets = frame.isKeyframe,
                             .colorSpace = 2,
                             .fecRatio = frame.fecRatio,
                             .epoch = frame.epoch},
                            [&] { return sequence++; })
        .value();
}

inline std::vector<FragmentedPacket> fragmentFrame(const TestFrame& frame) {
    return fragmentFrame(frame, patternFrame(frame.bytes, static_cast<uint8_t>(frame.frameID)));
}

inline std::vector<ReassembledVideoFrame> feed(MediaReassembler& reassembler, const FragmentedPacket& packet) {
    return reassembler.ingestBatch(packet.header, packet.payload());
}

inline void advanceMs(VirtualRuntime& runtime, double ms) {
    runtime.advance(std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6)));
}

}  // namespace orvane::testing_media
