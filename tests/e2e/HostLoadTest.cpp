// orvane-host under hostile load on the loopback: idle connections by the
// thousand and a stream of wrong hellos from another address, while an honest
// client keeps connecting. Counts and times are bounded; the thresholds are
// the ones a slow machine meets as well as a fast one.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ByteOrder.h"
#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A common systemd default for a service's tasks.
constexpr int taskLimit = 4915;
constexpr const char* strangerAddress = "127.0.0.2";

// One field of /proc/<pid>/status ("Threads", "VmRSS" in KiB).
long statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// A pids cgroup (v1 or v2) holding the host under the task limit; removed
// when the test ends. Empty when this machine lets us make none.
class TaskLimit {
  public:
    explicit TaskLimit(pid_t pid) {
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::filesystem::path folder =
                std::filesystem::path(root) / ("orvane-load-" + std::to_string(::getpid()));
            std::error_code error;
            if (!std::filesystem::exists(std::filesystem::path(root) / "cgroup.procs", error)) continue;
            if (!std::filesystem::create_directory(folder, error) && !std::filesystem::exists(folder)) continue;
            if (write(folder / "pids.max", std::to_string(taskLimit)) &&
                write(folder / "cgroup.procs", std::to_string(pid))) {
                folder_ = folder;
                return;
            }
            std::filesystem::remove(folder, error);
        }
    }
    ~TaskLimit() {
        if (folder_.empty()) return;
        // The host has exited by now; an emptied group can be removed.
        for (int i = 0; i < 50 && ::rmdir(folder_.c_str()) != 0; ++i) std::this_thread::sleep_for(20ms);
    }
    bool applied() const { return !folder_.empty(); }

  private:
    static bool write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }
    std::filesystem::path folder_;
};

int connectFrom(const char* from, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Connects, says hello and waits for the welcome; the time it took, or none.
std::optional<std::chrono::milliseconds> honestHandshake(const std::string& link, uint16_t port,
                                                         std::chrono::milliseconds limit) {
    auto client = e2e::TestClient::fromPairingLink(link, {.deviceName = "Honest iPhone"});
    if (!client) return std::nullopt;
    const auto start = Clock::now();
    if (!client->connect(port) || !client->sendHello(wallMs())) return std::nullopt;
    if (!client->receiveCase<ControlMessage::Welcome>(limit)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class HostLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < 4096) GTEST_SKIP() << "this process may hold only " << files.rlim_cur << " descriptors";
        const int probe = connectFrom(strangerAddress, 9);
        if (probe >= 0) ::close(probe);
        // Freed blocks go back at once: the peaks measured here are of live
        // memory, which a sanitizer's quarantine of freed blocks would hide.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        host.emplace(root.path(), testing::HostProcess::testArguments(ports),
                     std::vector<std::string>{"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                              ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
        ASSERT_TRUE(host->started());
        limit.emplace(host->pid());
        if (!limit->applied()) std::printf("note: no pids cgroup could be made; the host runs without a task limit\n");
        link = testing::printedPairingLink(*host, testing::hostStartTimeout);
        ASSERT_FALSE(link.empty()) << host->errorOutput();
    }
    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->signalAndWait(SIGTERM, 30s), 0) << "the host did not stop cleanly:\n"
                                                            << host->errorOutput();
        }
    }

    testing::TemporaryFolder root;
    testing::HostProcess::Ports ports = testing::HostProcess::Ports::freeOnLoopback();
    std::optional<testing::HostProcess> host;
    std::optional<TaskLimit> limit;
    std::string link;
};

TEST_F(HostLoadTest, TwoThousandIdleConnectionsCostNoThreadsAndTheHonestClientIsWelcomed) {
    // One honest session first, so that the baseline holds its cost.
    ASSERT_TRUE(honestHandshake(link, ports.control, 10s));
    const long threadsBefore = statusField(host->pid(), "Threads");
    const long rssBeforeKiB = statusField(host->pid(), "VmRSS");

    constexpr int idle = 2000;
    std::vector<int> sockets;
    sockets.reserve(idle);
    std::optional<std::chrono::milliseconds> during;
    for (int i = 0; i < idle; ++i) {
        const int fd = connectFrom(strangerAddress, ports.control);
        if (fd >= 0) sockets.push_back(fd);
        if (i == idle / 2) during = honestHandshake(link, ports.control, 5s);
    }
    const auto afterFlood = honestHandshake(link, ports.control, 5s);
    const long threadsPeak = statusField(host->pid(), "Threads");
    const long rssPeakKiB = statusField(host->pid(), "VmRSS");
    for (int fd : sockets) ::close(fd);
    const auto afterClose = honestHandshake(link, ports.control, 5s);

    std::printf("idle connections opened: %zu; threads %ld -> %ld; RSS %ld -> %ld KiB (%.1f KiB a connection)\n",
                sockets.size(), threadsBefore, threadsPeak, rssBeforeKiB, rssPeakKiB,
                double(rssPeakKiB - rssBeforeKiB) / double(std::max<size_t>(sockets.size(), 1)));
    std::printf("honest handshakes: during %lld ms, after the flood %lld ms, after closing %lld ms\n",
                during ? static_cast<long long>(during->count()) : -1LL,
                afterFlood ? static_cast<long long>(afterFlood->count()) : -1LL,
                afterClose ? static_cast<long long>(afterClose->count()) : -1LL);
    EXPECT_GE(sockets.size(), size_t{idle} * 9 / 10);
    EXPECT_LE(threadsPeak - threadsBefore, 48);
    EXPECT_LE(rssPeakKiB - rssBeforeKiB, 64L * idle);
    ASSERT_TRUE(during && afterFlood && afterClose) << host->errorOutput();
    EXPECT_LE(during->count(), 1000);
    EXPECT_LE(afterFlood->count(), 1000);
    EXPECT_LE(afterClose->count(), 1000);
}

// A hello whose proof is wrong, framed as a client frames it.
std::optional<Bytes> wrongHelloFrame(const std::string& link) {
    auto stranger = e2e::TestClient::fromPairingLink(link, {.deviceName = "Stranger"});
    if (!stranger) return std::nullopt;
    auto hello = stranger->makeHello(wallMs());
    hello.authHMAC.assign(hello.authHMAC.size(), 0x5A);
    const auto json = ControlMessage(hello).encode();
    if (!json) return std::nullopt;
    auto frame = ControlFraming::encodePlainPayload(*json);
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

// Threads that each connect, send `frame` and close, `perSecond` of them in
// all, the n-th connection from `addressOf(n)`, until stopped.
class HelloFlood {
  public:
    HelloFlood(Bytes frame, uint16_t port, int threads, int perSecond, std::function<std::string(int)> addressOf)
        : frame_(std::move(frame)), addressOf_(std::move(addressOf)) {
        const auto gap = std::chrono::microseconds(1'000'000 * threads / perSecond);
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, t, threads, gap, port] {
                auto next = Clock::now();
                for (int n = t; !stop_; n += threads) {
                    const int fd = connectFrom(addressOf_(n).c_str(), port);
                    if (fd >= 0) {
                        (void)::send(fd, frame_.data(), frame_.size(), MSG_NOSIGNAL);
                        sent_.fetch_add(1);
                        ::close(fd);
                    }
                    next += gap;
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }
    ~HelloFlood() { stop(); }
    // Stops every thread; how many hellos went out.
    int stop() {
        stop_ = true;
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        return sent_.load();
    }

  private:
    const Bytes frame_;
    const std::function<std::string(int)> addressOf_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::vector<std::thread> threads_;
};

// The loopback address of attacker number `index`: 127.20.x.y,
// away from the honest client's 127.0.0.1.
std::string attackerAddress(int index) {
    return "127.20." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

// True once the host closed the socket (its end of the stream was reached).
bool closedByHost(int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(HostLoadTest, TwoThousandIdleConnectionsFromFiveHundredAddressesLeaveThreadsMemoryAndHandshakesAlone) {
    ASSERT_TRUE(honestHandshake(link, ports.control, 10s));
    const long threadsBefore = statusField(host->pid(), "Threads");
    const long rssBeforeKiB = statusField(host->pid(), "VmRSS");

    // Four from each address: each address within its share of places, so
    // only the gate's capacity and its eviction of the most silent hold them.
    constexpr int addresses = 500;
    constexpr int perAddress = 4;
    std::vector<int> sockets;
    sockets.reserve(addresses * perAddress);
    std::optional<std::chrono::milliseconds> during;
    const auto opening = Clock::now();
    for (int round = 0; round < perAddress; ++round) {
        for (int a = 0; a < addresses; ++a) {
            const int fd = connectFrom(attackerAddress(a).c_str(), ports.control);
            if (fd >= 0) sockets.push_back(fd);
        }
        if (round == perAddress / 2) during = honestHandshake(link, ports.control, 5s);
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    // The host has taken every connection off the listener once the ones it
    // let go for room (all beyond its places) see their end.
    const size_t capacity = 1024;
    const size_t expectClosed = sockets.size() > capacity ? sockets.size() - capacity - 1 : 0;
    size_t closed = 0;
    const auto polling = Clock::now() + 15s;
    while (Clock::now() < polling) {
        closed = 0;
        for (int fd : sockets) closed += closedByHost(fd) ? 1 : 0;
        if (closed >= expectClosed) break;
        std::this_thread::sleep_for(20ms);
    }
    const double takenSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    const auto afterFlood = honestHandshake(link, ports.control, 5s);
    const long threadsPeak = statusField(host->pid(), "Threads");
    const long rssPeakKiB = statusField(host->pid(), "VmRSS");
    for (int fd : sockets) ::close(fd);

    std::printf(
        "%zu idle connections from %d addresses opened in %.2f s, all taken by the host in %.2f s "
        "(%.0f a second), %zu closed for room\n",
        sockets.size(), addresses, openSeconds, takenSeconds, double(sockets.size()) / takenSeconds, closed);
    std::printf("threads %ld -> %ld; RSS %ld -> %ld KiB; honest handshakes: during %lld ms, after %lld ms\n",
                threadsBefore, threadsPeak, rssBeforeKiB, rssPeakKiB,
                during ? static_cast<long long>(during->count()) : -1LL,
                afterFlood ? static_cast<long long>(afterFlood->count()) : -1LL);
    EXPECT_GE(sockets.size(), size_t{addresses * perAddress} * 9 / 10);
    EXPECT_GE(closed, expectClosed);
    EXPECT_LE(threadsPeak - threadsBefore, 64);
    EXPECT_LE(rssPeakKiB - rssBeforeKiB, 64L * 1024);
    ASSERT_TRUE(during && afterFlood) << host->errorOutput();
    EXPECT_LE(during->count(), 2000);
    EXPECT_LE(afterFlood->count(), 2000);
}

TEST_F(HostLoadTest, WrongHellosFromTwoHundredAddressesLeaveEveryHonestHandshakeAlone) {
    const auto frame = wrongHelloFrame(link);
    ASSERT_TRUE(frame);

    // 400 a second, as measured of a real attacker; each hello from the next
    // of 200 addresses.
    constexpr int perSecond = 400;
    HelloFlood flood(*frame, ports.control, 8, perSecond, [](int n) { return attackerAddress(n % 200); });
    constexpr int attempts = 9;
    int welcomed = 0;
    long slowestMs = 0;
    const auto start = Clock::now();
    for (int i = 0; i < attempts; ++i) {
        std::this_thread::sleep_for(300ms);
        if (const auto took = honestHandshake(link, ports.control, 2s)) {
            ++welcomed;
            slowestMs = std::max<long>(slowestMs, static_cast<long>(took->count()));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int sent = flood.stop();
    std::printf(
        "wrong hellos from 200 addresses: %d in %.1f s (%.0f a second); honest welcomed %d of %d, slowest "
        "%ld ms\n",
        sent, seconds, sent / seconds, welcomed, attempts, slowestMs);
    EXPECT_GE(sent / seconds, perSecond * 0.5) << "the attack ran slower than meant";
    EXPECT_EQ(welcomed, attempts) << host->errorOutput();
}

TEST_F(HostLoadTest, FiveHundredWrongHellosASecondLeaveHonestHandshakesAlone) {
    const auto frame = wrongHelloFrame(link);
    ASSERT_TRUE(frame);

    constexpr int perSecond = 500;
    HelloFlood flood(*frame, ports.control, 16, perSecond, [](int) { return std::string(strangerAddress); });
    constexpr int attempts = 40;
    int welcomed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < attempts; ++i) {
        if (honestHandshake(link, ports.control, 2s)) ++welcomed;
        std::this_thread::sleep_for(100ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int sent = flood.stop();
    std::printf("wrong hellos: %d in %.1f s (%.0f a second); honest handshakes welcomed: %d of %d\n", sent, seconds,
                sent / seconds, welcomed, attempts);
    EXPECT_GE(sent / seconds, perSecond * 0.5) << "the attack ran slower than meant";
    EXPECT_GE(welcomed * 100, attempts * 99);
}

TEST_F(HostLoadTest, ADeviceNameWithALineFeedIsEscapedInHostLog) {
    auto client =
        e2e::TestClient::fromPairingLink(link, {.deviceName = "Evil\n2026-01-01T00:00:00.000Z notice [Host] forged"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->connect(ports.control));
    ASSERT_TRUE(client->sendHello(wallMs()));
    ASSERT_TRUE(client->receiveCase<ControlMessage::Welcome>(10s)) << host->errorOutput();
    std::optional<std::filesystem::path> file;
    std::string text;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && text.find("Evil") == std::string::npos) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
            if (entry.path().filename() == "host.log") file = entry.path();
        }
        if (file) {
            std::ifstream in(*file);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(file) << "no host.log under the test's folders";
    EXPECT_NE(text.find("Evil\\n2026-01-01T00:00:00.000Z notice [Host] forged"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n2026-01-01T00:00:00.000Z notice [Host] forged"), std::string::npos) << text;
}

// What AddressSanitizer adds to `bytes` of live heap: one shadow byte for
// every eight (nothing in a build without it).
size_t sanitizerShadowBytes(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    return bytes / 8;
#else
    static_cast<void>(bytes);
    return 0;
#endif
}

// Starts the host's peak resident size over again from what it holds now.
void resetPeakResidentSize(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

TEST_F(HostLoadTest, TheLargestUploadPeaksUnderTwiceItsFrameAndA127MiBFrameIsRefusedUnread) {
    auto client = e2e::TestClient::fromPairingLink(
        link, {.deviceName = "Uploading iPhone", .capabilities = {.supportsControlAEAD = true}});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->connect(ports.control));
    ASSERT_TRUE(client->sendHello(wallMs()));
    ASSERT_TRUE(client->receiveCase<ControlMessage::Welcome>(10s)) << host->errorOutput();
    ASSERT_TRUE(client->sealedControl());

    const ControlMessage upload =
        ControlMessage::UploadFileToMac{.destinationDirectory = "",
                                        .fileName = "largest.bin",
                                        .data = Bytes(static_cast<size_t>(ControlFraming::largestUploadBytes), 0xA5),
                                        .openAfterSave = false};
    const auto json = upload.encode();
    ASSERT_TRUE(json);
    const size_t frameBytes = 4 + ControlFraming::minimumEncryptedPayloadLength + json->size();
    ASSERT_LE(frameBytes, size_t{ControlFraming::authenticatedMaxFrameBytes} + 4);
    resetPeakResidentSize(host->pid());
    const long rssBeforeKiB = statusField(host->pid(), "VmRSS");
    ASSERT_GT(statusField(host->pid(), "VmHWM"), 0) << "no peak resident size on this kernel";
    ASSERT_TRUE(client->sendEncoded(*json));
    const auto saved = client->receiveCase<ControlMessage::UploadFileResult>(120s);
    ASSERT_TRUE(saved) << host->errorOutput();
    ASSERT_TRUE(saved->savedPath) << saved->error.value_or("");
    EXPECT_EQ(std::filesystem::file_size(*saved->savedPath), size_t{ControlFraming::largestUploadBytes});
    const long peakKiB = statusField(host->pid(), "VmHWM") - rssBeforeKiB;
    std::printf("frame %zu bytes, host peak %ld KiB over its resident %ld KiB (%.2f x the frame)\n", frameBytes,
                peakKiB, rssBeforeKiB, peakKiB * 1024.0 / static_cast<double>(frameBytes));
    EXPECT_LE(peakKiB * 1024, static_cast<long>(2 * frameBytes + sanitizerShadowBytes(2 * frameBytes)));

    // A 127 MiB sealed frame: its length word alone closes the connection,
    // without waiting for the body (of which only 64 KiB ever comes).
    resetPeakResidentSize(host->pid());
    const long rssThenKiB = statusField(host->pid(), "VmRSS");
    Bytes frame;
    appendBigEndian(frame, uint32_t{127 * 1024 * 1024} | ControlFraming::encryptedLengthFlag);
    frame.resize(frame.size() + 64 * 1024, 0x5A);
    client->sendRaw(frame);
    EXPECT_TRUE(client->waitClosed(10s));
    EXPECT_TRUE(client->isClosedByHost());
    // Nothing near the declared size was ever touched.
    EXPECT_LT(statusField(host->pid(), "VmHWM") - rssThenKiB, 64 * 1024);
}

TEST_F(HostLoadTest, ALiveStreamKeepsItsFramesWhileAHundredPortsSprayItsMediaPort) {
    auto media = e2e::TestMediaClient::open();
    ASSERT_TRUE(media);
    auto phone = e2e::TestClient::fromPairingLink(link, {.deviceName = "Streaming iPhone",
                                                         .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                                                                          .screenWidthPx = 1179,
                                                                          .screenHeightPx = 2556,
                                                                          .scaleFactor = 3,
                                                                          .maxRefreshRate = 60,
                                                                          .supportedCodecs = {VideoCodecType::h264High},
                                                                          .supportsControlAEAD = true},
                                                         // No UDP port of its own to fall back on: the media door's
                                                         // flow is the stream's only path.
                                                         .clientUDPPort = 0});
    ASSERT_TRUE(phone) << phone.error();
    ASSERT_TRUE(phone->connect(ports.control));
    ASSERT_TRUE(phone->sendHello(wallMs()));
    const auto welcome = phone->receiveCase<ControlMessage::Welcome>(10s);
    ASSERT_TRUE(welcome) << host->errorOutput();
    const auto& crypto = *phone->sessionCrypto();
    ASSERT_TRUE(media->registerWith(ports.media, crypto, 10s)) << host->errorOutput();
    StreamConfig config = welcome->negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    ASSERT_TRUE(phone->send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(phone->receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout)) << host->errorOutput();
    const size_t quiet = media->receive(crypto, 100000, 0, 0, 3s).frames.size();

    // A hundred ports of another address each send a junk datagram every
    // 100 ms: a thousand a second, new flows for the media door.
    std::atomic<bool> stop{false};
    std::thread sprayer([&] {
        std::vector<int> sockets;
        for (int i = 0; i < 100; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
            ::inet_pton(AF_INET, strangerAddress, &local.sin_addr);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                sockets.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(ports.media), .sin_addr = {}, .sin_zero = {}};
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const uint8_t junk[24] = {1, 2, 3};
        while (!stop) {
            for (int fd : sockets) {
                (void)::sendto(fd, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : sockets) ::close(fd);
    });
    const auto received = media->receive(crypto, 100000, 0, 0, 3s).frames;
    stop = true;
    sprayer.join();
    // Kept: the frames that came whole of those the host numbered in the
    // window, so the encoder's speed on this machine does not count.
    const uint32_t numbered = received.empty() ? 0 : received.back().frameID - received.front().frameID + 1;
    std::printf("frames in 3 s: %zu quiet; while sprayed %zu whole of %u sent (%.1f %%)\n", quiet, received.size(),
                numbered, numbered ? 100.0 * double(received.size()) / double(numbered) : 0.0);
    ASSERT_GT(quiet, 0u) << host->errorOutput();
    EXPECT_GE(received.size(), quiet / 2) << "the stream stalled while sprayed";
    EXPECT_GE(received.size() * 100, size_t{numbered} * 95);
}

}  // namespace
}  // namespace orvane
