#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/common/Bytes.h"
#include "host/capture/EncodedVideoFrame.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Clock.h"

namespace orvane::testing {

// A media connection that keeps what the host sends, with the virtual time.
class RecordingFlow final : public UdpFlow {
  public:
    explicit RecordingFlow(const Clock& clock) : clock_(clock) {}
    void setStateHandler(StateHandler) override {}
    void setReceiveHandler(ReceiveHandler) override {}
    void start(std::shared_ptr<SerialQueue>) override {}
    std::error_code send(ByteView datagram) override {
        std::lock_guard guard(mutex_);
        sent_.push_back({clock_.monotonicNs(), Bytes(datagram.begin(), datagram.end())});
        return {};
    }
    void cancel() override {}
    const NetEndpoint& remoteEndpoint() const override { return remote_; }

    struct Sent {
        uint64_t atNs;
        Bytes datagram;
    };
    std::vector<Sent> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }

  private:
    const Clock& clock_;
    NetEndpoint remote_{"192.168.1.20", 50001};
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// An encoded frame of `bytes` patterned bytes (the pattern shifted by `seed`).
inline EncodedVideoFrame patternedVideoFrame(size_t bytes, bool keyframe, uint8_t seed = 1) {
    Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed);
    return {.frameID = 99,
            .timestampUs = 1234,
            .codec = VideoCodecType::hevcMain,
            .isKeyframe = keyframe,
            .hasParameterSets = keyframe,
            .annexBData = std::move(data)};
}

}  // namespace orvane::testing
