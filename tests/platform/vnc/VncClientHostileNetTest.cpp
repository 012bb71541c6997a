// The RFB client and stream against servers of the test's making on Unix
// sockets: one that behaves, and ones whose sizes, rectangles, encodings or
// silence would make a careless client allocate, read or wait without bound.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/runtime/SystemClock.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/vnc/VncCaptureStream.h"
#include "platform/vnc/VncClient.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/CaptureSampleQueue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(Bytes& out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// Version, the security type None and its result, and ServerInit: a
// framebuffer of width × height in 32-bit true colour named "hostile".
Bytes greeting(uint32_t width, uint32_t height) {
    const std::string version = "RFB 003.008\n";
    Bytes out(version.begin(), version.end());
    out.insert(out.end(), {1, 1});
    put32(out, 0);
    put16(out, width);
    put16(out, height);
    out.insert(out.end(), {32, 24, 0, 1});
    put16(out, 255);
    put16(out, 255);
    put16(out, 255);
    out.insert(out.end(), {16, 8, 0, 0, 0, 0});
    put32(out, 7);
    for (const char c : std::string("hostile")) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// A FramebufferUpdate of one rectangle header, its data left to the caller.
Bytes rectangle(uint32_t x, uint32_t y, uint32_t width, uint32_t height, int32_t encoding) {
    Bytes out{0, 0};
    put16(out, 1);
    put16(out, x);
    put16(out, y);
    put16(out, width);
    put16(out, height);
    put32(out, static_cast<uint32_t>(encoding));
    return out;
}

Bytes rawRectangle(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t bgrx) {
    Bytes out = rectangle(x, y, width, height, 0);
    for (uint32_t pixel = 0; pixel < width * height; ++pixel) {
        out.insert(out.end(),
                   {static_cast<uint8_t>(bgrx), static_cast<uint8_t>(bgrx >> 8), static_cast<uint8_t>(bgrx >> 16), 0});
    }
    return out;
}

Bytes after(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Listens on a Unix socket in a folder of its own and serves one script per
// connection, in order: sends it, then reads (and drops) what the client
// sends until the client hangs up or the server goes away. Everything is
// bounded by the test's time-outs.
class ScriptedServer {
  public:
    explicit ScriptedServer(Bytes script) : ScriptedServer(std::vector<Bytes>{std::move(script)}) {}
    explicit ScriptedServer(std::vector<Bytes> scripts) : scripts_(std::move(scripts)) {
        path_ = (folder_ / "rfb.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        thread_ = std::thread([this] {
            for (const auto& script : scripts_) {
                if (!serve(script)) return;
            }
        });
    }
    ~ScriptedServer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    const std::string& path() const { return path_; }

  private:
    bool serve(const Bytes& script) {
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        for (int round = 0; round < 100 && !done_ && ::poll(&waiting, 1, 50) == 0; ++round) {}
        if (done_ || !(waiting.revents & POLLIN)) return false;
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        size_t at = 0;
        bool open = true;
        while (!done_ && open && at < script.size()) {
            const ssize_t sent = ::send(peer, script.data() + at, script.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) at += static_cast<size_t>(sent);
            open = drain(peer);
        }
        while (!done_ && open) open = drain(peer);
        ::close(peer);
        return true;
    }
    // False once the client has hung up.
    static bool drain(int peer) {
        pollfd readable{.fd = peer, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 10) <= 0) return true;
        uint8_t sink[4096];
        return ::recv(peer, sink, sizeof sink, MSG_DONTWAIT) != 0;
    }

    testing::TemporaryFolder folder_;
    std::string path_;
    std::vector<Bytes> scripts_;
    int listener_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

VncClient::Options optionsFor(const ScriptedServer& server) {
    return {
        .socketPath = server.path(), .connectTimeout = 2s, .messageDeadline = 1s, .maxWidth = 4096, .maxHeight = 4096};
}

// Pumps until the connection ends or 3 s pass; whether it still stands.
bool pumpFor(VncClient& client, std::chrono::milliseconds span = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.pump(20ms)) return false;
    }
    return true;
}

// Damage after the first update is all of the screen: before it the
// framebuffer holds nothing of the server's.
TEST(VncClientHostileTest, HonestUpdatesLandInTheFramebufferAsDamage) {
    const Bytes updates = after(rawRectangle(0, 0, 2, 2, 0), rawRectangle(8, 4, 16, 10, 0x3060C0));
    ScriptedServer server(after(greeting(64, 48), updates));
    const SystemClock clock;
    auto client = VncClient::connect(optionsFor(server), clock);
    ASSERT_TRUE(client) << client.error();
    EXPECT_FALSE((*client)->takeDamage());
    std::vector<Rect> damages;
    for (int round = 0; round < 100 && damages.size() < 2; ++round) {
        ASSERT_TRUE((*client)->pump(20ms)) << (*client)->error();
        if (auto damage = (*client)->takeDamage()) damages.push_back(*damage);
    }
    EXPECT_EQ(damages, (std::vector<Rect>{{0, 0, 64, 48}, {8, 4, 16, 10}}));
    const GrabbedImage image = (*client)->framebuffer();
    const uint8_t* pixel = image.data + 5 * image.bytesPerRow + 9 * 4;
    EXPECT_EQ(pixel[0], 0xC0);  // blue first: B, G, R, X
    EXPECT_EQ(pixel[1], 0x60);
    EXPECT_EQ(pixel[2], 0x30);
    EXPECT_EQ((*client)->framebufferSize(), (Size{64, 48}));
}

struct HostileCase {
    const char* name;
    Bytes script;
    bool connects;
    const char* errorContains;
};

TEST(VncClientHostileTest, AServerThatMisbehavesEndsTheConnectionWithoutHarm) {
    Bytes newSize = rectangle(0, 0, 60'000, 60'000, static_cast<int32_t>(0xFFFFFF21));
    const HostileCase cases[] = {
        {"a framebuffer beyond the limits", greeting(60'000, 5'000), false, "60000×5000"},
        {"an empty framebuffer", greeting(0, 480), false, "0×480"},
        {"a silent server", {}, false, "handshake"},
        {"a handshake cut short", Bytes{'R', 'F', 'B', ' ', '0'}, false, "handshake"},
        {"a resize beyond the limits", after(greeting(64, 48), newSize), true, "60000×60000"},
        {"a rectangle beyond the framebuffer", after(greeting(64, 48), rawRectangle(60, 40, 16, 16, 0)), true, ""},
        {"an encoding never asked for", after(greeting(64, 48), rectangle(0, 0, 8, 8, 0x7777)), true, ""},
        {"an unknown message type", after(greeting(64, 48), Bytes{0xEE, 0, 0, 0}), true, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.script);
        const SystemClock clock;
        const auto started = std::chrono::steady_clock::now();
        auto client = VncClient::connect(optionsFor(server), clock);
        ASSERT_EQ(client.has_value(), row.connects) << (client ? "" : client.error());
        if (client) {
            EXPECT_FALSE(pumpFor(**client));
            EXPECT_NE((*client)->error().find(row.errorContains), std::string::npos) << (*client)->error();
            EXPECT_LE((*client)->framebufferSize().width, 4096);
        } else {
            EXPECT_NE(client.error().find(row.errorContains), std::string::npos) << client.error();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(VncClientHostileTest, AMessageThatStallsMidwayEndsOnceItsDeadlinePasses) {
    Bytes update = rawRectangle(0, 0, 32, 32, 0xFFFFFF);
    update.resize(update.size() / 2);
    ScriptedServer server(after(greeting(64, 48), update));
    VirtualClock clock;
    auto options = optionsFor(server);
    options.messageDeadline = 30s;  // the library's own read time-out stays out of the way
    auto client = VncClient::connect(options, clock);
    ASSERT_TRUE(client) << client.error();
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while ((*client)->pump(20ms)) {}
        ended = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE((*client)->checkStall());  // still within its deadline
    clock.advance(31s);
    EXPECT_TRUE((*client)->checkStall());
    for (int round = 0; round < 200 && !ended; ++round) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended);
    if (!ended) (*client)->interrupt();
    reader.join();
    EXPECT_NE((*client)->error().find("stalled"), std::string::npos) << (*client)->error();
    EXPECT_FALSE((*client)->sendPointer(1, 1, 0));
}

TEST(VncClientHostileTest, NoServerAtThePathIsOneLine) {
    testing::TemporaryFolder folder;
    const SystemClock clock;
    auto client = VncClient::connect({.socketPath = (folder / "absent.sock").string()}, clock);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().find("absent.sock"), std::string::npos) << client.error();
}

class StopRecorder final : public CaptureStreamDelegate {
  public:
    void didStopWithError(CaptureStream&, const CaptureStreamError& error) override { stopped.set_value(error); }
    std::promise<CaptureStreamError> stopped;
};

// A connection that breaks at once is replaced; connections that keep
// breaking end the stream.
TEST(VncClientHostileTest, AStreamReplacesABrokenConnectionAFewTimesInARow) {
    const Bytes broken = after(greeting(64, 48), rawRectangle(60, 40, 16, 16, 0));
    const Bytes honest = after(greeting(64, 48), rawRectangle(0, 0, 64, 48, 0xFFFFFF));
    struct Case {
        const char* name;
        std::vector<Bytes> scripts;
        bool streams;
    };
    const Case cases[] = {
        {"one broken connection, then an honest one", {broken, honest}, true},
        {"broken connections only", {broken, broken, broken, broken, broken}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.scripts);
        ThreadRuntime runtime;
        auto delegate = std::make_shared<StopRecorder>();
        auto output = std::make_shared<testing::SampleQueue>();
        auto stream = VncCaptureStream::create({.runtime = runtime, .connection = optionsFor(server)},
                                               {.width = 64, .height = 48, .pixelFormat = PixelFormat::bgra}, delegate);
        ASSERT_TRUE(stream->addStreamOutput(output, StreamOutputType::screen, runtime.makeQueue("test.output")));
        std::promise<std::expected<void, CaptureStreamError>> started;
        stream->startCapture(runtime.makeQueue("test.start"), [&](auto result) { started.set_value(result); });
        auto result = started.get_future();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        ASSERT_TRUE(result.get());
        auto stopped = delegate->stopped.get_future();
        if (row.streams) {
            const auto frame = output->nextFrame(5s);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->imageBuffer->plane(0).data[0], 0xFF);
            EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
        } else {
            ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(stopped.get().code, CaptureStreamError::noCaptureSource);
        }
        stream->stopCapture(runtime.makeQueue("test.stop"), [](auto) {});
    }
}

}  // namespace
}  // namespace orvane
