#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/runtime/Clock.h"
#include "platform/vnc/VncInputSink.h"
#include "platform/x11/FrameScaler.h"

struct _rfbClient;

namespace orvane {

// One RFB connection to a server on a Unix socket (a guest machine's screen),
// through libvncclient. It keeps the server's framebuffer as 32-bit B, G, R,
// X pixels and asks for incremental updates one after another, so the server
// sends whatever changed as soon as it changes; the rectangles of each
// finished update add up to the damage a reader takes.
//
// What a server can make it spend is bounded: a framebuffer (at connection or
// resized later) wider or taller than the limits ends the connection; only
// the raw and copy-rectangle encodings are asked for; connecting gives up
// after connectTimeout; every read gives up after messageDeadline (whole
// seconds: the library's read time-out), so a handshake fails in bounded
// time; and one message that takes longer than messageDeadline in all (a
// server that trickles) counts as a broken connection once someone calls
// checkStall(). Input is written without
// blocking: what the socket cannot take waits in a buffer of at most
// maxPendingInputBytes, and input that would overflow it is dropped.
//
// Threads: connect(), pump() and the framebuffer belong to one reader (a
// thread that may block for up to the wait it passes). The input senders,
// interrupt() and checkStall() may be called from any thread.
class VncClient final : public VncInputSink {
  public:
    struct Options {
        std::string socketPath;
        std::chrono::milliseconds connectTimeout{5'000};
        // One read, and one server message once it has begun.
        std::chrono::milliseconds messageDeadline{10'000};
        // 3840 × 2400 is the largest guest display; 4096 leaves room for a
        // firmware's own modes.
        int maxWidth = 4096;
        int maxHeight = 4096;
        size_t maxPendingInputBytes = 64 * 1024;
    };

    // Connects and shakes hands (blocking, bounded as above); the reason on
    // failure, in one line.
    static std::expected<std::unique_ptr<VncClient>, std::string> connect(Options options, const Clock& clock);
    ~VncClient() override;
    VncClient(const VncClient&) = delete;
    VncClient& operator=(const VncClient&) = delete;

    // Reader: waits up to `wait` for the server and handles each message
    // that came. False once the connection has ended (error() says why).
    bool pump(std::chrono::milliseconds wait);
    const std::string& error() const { return error_; }

    // Reader: the framebuffer as it stands after the last finished update.
    GrabbedImage framebuffer() const;
    // Reader: the bounding box of what finished updates changed since the
    // last call (all of it after the first update at a new size); none when
    // nothing did.
    std::optional<Rect> takeDamage();
    uint64_t finishedUpdates() const { return finishedUpdates_; }

    // VncInputSink: dropped when the connection is broken or backed up; a
    // pointer outside the framebuffer is moved to its nearest edge.
    bool sendPointer(int x, int y, uint8_t buttonMask) override;
    bool sendKey(uint32_t keysym, bool down) override;
    Size framebufferSize() const override;

    // Any thread: ends the connection; the reader's current or next pump
    // returns false.
    void interrupt();
    // Any thread: ends the connection when the reader has been inside one
    // handshake or message longer than messageDeadline. True when it did.
    bool checkStall();

  private:
    VncClient(Options options, const Clock& clock);
    bool open();
    bool handshake();
    bool handleMessage();
    bool sendBytes(const uint8_t* data, size_t size);
    void flushPending();
    void fail(std::string reason);

    static VncClient* owner(_rfbClient* client);
    static signed char mallocFrameBuffer(_rfbClient* client);
    static void gotUpdate(_rfbClient* client, int x, int y, int width, int height);
    static void finishedUpdate(_rfbClient* client);

    const Options options_;
    const Clock& clock_;
    _rfbClient* client_ = nullptr;
    int socket_ = -1;
    std::string error_;
    std::vector<uint8_t> framebuffer_;
    std::optional<Rect> updateDamage_;
    std::optional<Rect> finishedDamage_;
    uint64_t finishedUpdates_ = 0;

    // 0 while the reader waits between messages.
    std::atomic<uint64_t> busySinceNs_{0};
    std::atomic<bool> broken_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};

    std::mutex sendMutex_;
    std::vector<uint8_t> pending_;  // guarded by sendMutex_
};

}  // namespace orvane
