#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Runtime.h"

namespace orvane {

// A diagnostic log of one reconfiguration of a session's stream: how long
// each stage took, from the request to the first captured frame in the new
// orientation, closed by a watchdog five seconds after that frame. Lines go
// to a file of their own, each "<Unix time, %.3f> <text>":
//   [ROT-H] #<tag> begin
//   [ROT-H] #<tag> <label> +<ms>ms
//   [ROT-H] #<tag> DONE(<label>) +<ms>ms
// with the milliseconds since begin, rounded half away from zero.
//
// The file lives in the host's private log folder and is opened without
// following a symbolic link, created 0600; a line that cannot be written is
// dropped silently and never affects the stream. Without a file nothing is
// written. Each line is one append, so traces of several sessions never cut
// into each other's lines.
//
// Every member may be called from any thread: the job, the capture output
// (every frame: cheap while no trace waits for its first frame), the encoder
// output and the watchdog on the main queue.
class RotationTrace : public std::enable_shared_from_this<RotationTrace> {
    struct Passkey {};

  public:
    // Whether the configuration being streamed is portrait (a square one counts).
    using ConfiguredPortrait = std::function<bool()>;

    static constexpr std::string_view fileName = "orvane_rot_trace.log";
    static constexpr std::chrono::seconds watchdogDelay{5};

    static std::shared_ptr<RotationTrace> create(Runtime& runtime, std::optional<std::filesystem::path> file,
                                                 ConfiguredPortrait configuredPortrait);
    RotationTrace(Passkey, Runtime& runtime, std::optional<std::filesystem::path> file,
                  ConfiguredPortrait configuredPortrait);

    // Opens a trace, replacing one still open.
    void begin(const std::string& tag);
    // One step of the open trace; nothing when none is open.
    void step(std::string_view label);
    // The end line; closes the open trace. Nothing when none is open.
    void end(std::string_view label);
    // For every captured frame: the first one in the configured orientation
    // is the step "first-cap-frame" and arms the watchdog, which ends this
    // trace with "watchdog" five seconds later unless another began.
    void noteCapturedFrame(bool isLandscape);
    // For every encoded keyframe: the first one of the open trace is the step
    // "first-idr-sent <width>x<height>".
    void noteEncodedKeyframe(int64_t width, int64_t height);

    bool isOpen() const;

  private:
    struct Open {
        uint64_t startNs = 0;
        std::string tag;
        uint64_t generation = 0;
        bool firstFrameLogged = false;
        bool keyframeLogged = false;
    };

    void stepLocked(const Open& open, std::string_view label);
    void endLocked(std::string_view label);
    void appendLocked(const std::string& text);
    void endIfStillOpen(uint64_t generation);

    Runtime& runtime_;
    const std::optional<std::filesystem::path> file_;
    const ConfiguredPortrait configuredPortrait_;
    // Set while the open trace waits for its first frame; read per frame.
    std::atomic<bool> awaitingFirstFrame_{false};
    mutable std::mutex mutex_;
    std::optional<Open> open_;
    uint64_t generations_ = 0;
};

}  // namespace orvane
