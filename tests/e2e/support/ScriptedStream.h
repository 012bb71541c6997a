#pragma once

// A session's streaming side for end-to-end tests that stand in for the live
// capture: on the client's startStream it marks the session streaming and
// sends a fixed list of encoded frames through the session's real send path
// (StreamSender: fragmenting, sealing, pacing), each followed by one audio
// and one cursor datagram, a frame period apart.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/capture/EncodedVideoFrame.h"
#include "host/stream/StreamController.h"
#include "host/stream/StreamSender.h"
#include "host/stream/StreamSessionPort.h"
#include "tests/host/session/support/IdleSessionEngines.h"

namespace orvane::e2e {

class ScriptedStream final : public testing::IdleStreamController {
  public:
    static constexpr std::chrono::milliseconds framePeriod{33};

    ScriptedStream(StreamSessionPort& session, std::vector<EncodedVideoFrame> frames)
        : IdleStreamController(session.lifecycle(), session.mediaLink()),
          session_(session),
          frames_(std::move(frames)) {}

    void applyStreamConfig(JobContext& job, const StreamConfig& config, bool, uint64_t) override {
        streamState().withState([&](StreamStateView& state) {
            state.isStreaming = true;
            state.streaming.activeConfig = config;
        });
        auto sender = StreamSender::make(session_.senderPorts(), {});
        {
            std::lock_guard guard(lock_);
            sender_ = sender;
        }
        for (uint32_t k = 0; k < frames_.size(); ++k) {
            sender->handleEncodedVideoFrame(frames_[k]);
            sender->sendAudioPacket(
                {.header = {.frameSeq = k, .channels = 2, .sampleRateKhz = 48, .frameDurationMs = 10},
                 .data = Bytes(64, static_cast<uint8_t>(k))});
            CursorPacket cursor;
            cursor.x = 0.5f;
            cursor.y = 0.25f;
            cursor.visible = true;
            sender->sendCursorPacket(cursor);
            if (!job.sleep(framePeriod)) return;
        }
    }
    // Close calls it from its own thread.
    void stopPacers() override {
        std::shared_ptr<StreamSender> sender;
        {
            std::lock_guard guard(lock_);
            sender = sender_;
        }
        if (sender) sender->stopPacers();
    }

  private:
    StreamSessionPort& session_;
    const std::vector<EncodedVideoFrame> frames_;
    std::mutex lock_;
    std::shared_ptr<StreamSender> sender_;  // guarded by lock_
};

}  // namespace orvane::e2e
