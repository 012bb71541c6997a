#pragma once

// The media half of the end-to-end test client: one UDP socket on the IPv4
// loopback that a client announces in its hello (clientUDPPort), then
// registers with the host's media listener as a client does: a probe, which
// the host answers whatever the session's state, then a sealed ping, whose
// acceptance makes this socket the session's reply path (answered by a
// sealed pong). It then opens the host's video, audio and cursor datagrams
// with the session key, rebuilds the video frames, and counts the rest.
// Blocking, with a time-out on every wait; for tests only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/security/PairingCrypto.h"
#include "core/transport/ReassembledVideoFrame.h"
#include "core/wire/CursorPacket.h"
#include "core/wire/InputEvent.h"

namespace orvane::e2e {

class TestMediaClient {
  public:
    // What arrived: whole video frames in frame order (Annex B bytes with
    // codec and keyframe flag), and how many audio and cursor datagrams
    // opened.
    struct Received {
        std::vector<ReassembledVideoFrame> frames;
        size_t audioDatagrams = 0;
        size_t cursorDatagrams = 0;
        // The opened payloads of the audio datagrams (AudioFramePacket), in
        // arrival order.
        std::vector<Bytes> audio{};
    };

    // Bound to an ephemeral port of 127.0.0.1; nothing when that fails.
    static std::optional<TestMediaClient> open();
    TestMediaClient(TestMediaClient&& other) noexcept;
    TestMediaClient& operator=(TestMediaClient&&) = delete;
    TestMediaClient(const TestMediaClient&) = delete;
    ~TestMediaClient();

    uint16_t port() const { return port_; }

    // Probe, then sealed ping, to the host's media port; true once the
    // probeAck and the sealed pong came back.
    bool registerWith(uint16_t hostMediaPort, const PairingCrypto& crypto, std::chrono::milliseconds timeout);
    // Receives until `frames` video frames, `audio` audio and `cursor` cursor
    // datagrams arrived, or the time is up; what came either way.
    Received receive(const PairingCrypto& crypto, size_t frames, size_t audio, size_t cursor,
                     std::chrono::milliseconds timeout);
    // Receives until what arrived is `enough`, or the time is up; what came
    // either way. `everySecond`, when given, runs about once a second while
    // it waits: the phone's own periodic work (heartbeats, keyframe requests).
    Received receiveUntil(const PairingCrypto& crypto, const std::function<bool(const Received&)>& enough,
                          std::chrono::milliseconds timeout, const std::function<void()>& everySecond = {});
    // One input event as the client sends it: sealed on the input channel
    // with the next sequence, to the host's media port.
    bool sendInput(uint16_t hostMediaPort, const PairingCrypto& crypto, const InputEvent& event);
    // Receives until a cursor datagram that `accept` takes arrives (other
    // datagrams are dropped); nothing when the time is up first.
    std::optional<CursorPacket> receiveCursor(const PairingCrypto& crypto,
                                              const std::function<bool(const CursorPacket&)>& accept,
                                              std::chrono::milliseconds timeout);

  private:
    explicit TestMediaClient(int fd, uint16_t port) : fd_(fd), port_(port) {}
    void sendTo(uint16_t port, const Bytes& datagram) const;
    std::optional<Bytes> receiveOne(std::chrono::steady_clock::time_point deadline) const;

    int fd_ = -1;
    uint16_t port_ = 0;
    uint32_t pingSequence_ = 0;
    uint32_t inputSequence_ = 0;
};

// The capture clock of a host on this machine as its video headers carry
// it: the monotonic clock in microseconds, cut to 32 bits.
uint32_t captureClockNowUs();

// The frames from the last keyframe on when none of them is missing (their
// IDs follow one another) and the last was captured at or after
// `capturedFromUs` (captureClockNowUs): a stream whose last picture decodes
// and shows the desktop as it was then or later. None otherwise.
std::optional<std::vector<ReassembledVideoFrame>> decodableSince(const std::vector<ReassembledVideoFrame>& frames,
                                                                 uint32_t capturedFromUs);

// What ffprobe reads from a rebuilt stream.
struct ProbedVideo {
    std::string codecName;  // "h264", "hevc"
    int width = 0;
    int height = 0;
};

// Writes the frames one after the other into a raw stream file in `folder`
// and asks ffprobe for its codec and size; nothing when there are no frames
// or ffprobe cannot read it.
std::optional<ProbedVideo> probeFrames(const std::vector<ReassembledVideoFrame>& frames,
                                       const std::filesystem::path& folder);

// Writes the frames one after the other into a raw stream file in `folder`
// ("received.h264" or "received.hevc"); its path, none without frames.
std::optional<std::filesystem::path> writeStreamFile(const std::vector<ReassembledVideoFrame>& frames,
                                                     const std::filesystem::path& folder);

// The last picture of a raw stream file as RGB bytes (width × height × 3),
// decoded by ffmpeg; empty when ffmpeg cannot decode it at that size.
std::vector<uint8_t> lastDecodedPicture(const std::filesystem::path& stream, int width, int height);

// Whether a decoded RGB pixel shows Notes's window in the default scene
// ("Shopping", filled with #FDCB6E), within what encoding may change.
inline bool isNotesColour(const uint8_t* pixel) {
    constexpr uint8_t notesColour[3] = {0xFD, 0xCB, 0x6E};
    constexpr int colourTolerance = 8;
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(int(pixel[channel]) - int(notesColour[channel])) > colourTolerance) return false;
    }
    return true;
}

}  // namespace orvane::e2e
