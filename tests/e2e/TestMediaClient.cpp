#include "tests/e2e/TestMediaClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaReassembler.h"
#include "platform/runtime/SystemClock.h"

namespace orvane::e2e {

namespace {

// Frames the reassembler may hold while one is incomplete.
constexpr int reassemblyFrames = 64;
// The host sends a frame's datagrams within a few milliseconds; a client
// that the machine leaves without the processor for a moment must find
// them queued, not dropped by a full socket buffer, as a phone's would be.
constexpr int receiveBufferBytes = 8 << 20;
const Bytes probePayload{'p', 'r', 'o', 'b', 'e', 0, 0, 1};
const Bytes pingPayload{'p', 'i', 'n', 'g', 0, 0, 0, 1};

std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

std::optional<TestMediaClient> TestMediaClient::open() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Beyond the system's limit when the process may (as root), else up to it.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return TestMediaClient(fd, ntohs(address.sin_port));
}

TestMediaClient::TestMediaClient(TestMediaClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(other.port_),
      pingSequence_(other.pingSequence_),
      inputSequence_(other.inputSequence_) {}

TestMediaClient::~TestMediaClient() {
    if (fd_ >= 0) ::close(fd_);
}

void TestMediaClient::sendTo(uint16_t port, const Bytes& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> TestMediaClient::receiveOne(std::chrono::steady_clock::time_point deadline) const {
    const auto timeout = left(deadline);
    if (timeout.count() <= 0) return std::nullopt;
    pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    Bytes buffer(65536);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return Bytes{};
    buffer.resize(static_cast<size_t>(got));
    return buffer;
}

bool TestMediaClient::registerWith(uint16_t hostMediaPort, const PairingCrypto& crypto,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes probe =
        PacketHeader::make(PacketChannel::probe, {}, 0, static_cast<uint16_t>(probePayload.size()), 0, 0).serialize();
    probe.insert(probe.end(), probePayload.begin(), probePayload.end());
    sendTo(hostMediaPort, probe);
    const DatagramCodec codec(crypto, DatagramCodec::Side::client);
    bool acknowledged = false;
    bool ponged = false;
    while (!(acknowledged && ponged)) {
        auto datagram = receiveOne(deadline);
        if (!datagram) return false;
        const auto header = PacketHeader::deserialize(*datagram);
        if (!header) continue;
        if (header->channel == PacketChannel::probeAck && !acknowledged) {
            acknowledged = true;
            const auto ping =
                codec.seal(PacketHeader::make(PacketChannel::ping, {}, 1, 0, ++pingSequence_, 0), pingPayload);
            if (!ping) return false;
            sendTo(hostMediaPort, *ping);
        } else if (header->channel == PacketChannel::pong) {
            const auto opened = codec.open(*datagram);
            ponged = opened && opened->payload == pingPayload;
        }
    }
    return true;
}

bool TestMediaClient::sendInput(uint16_t hostMediaPort, const PairingCrypto& crypto, const InputEvent& event) {
    const DatagramCodec codec(crypto, DatagramCodec::Side::client);
    const auto datagram =
        codec.seal(PacketHeader::make(PacketChannel::input, {}, 1, 0, ++inputSequence_, 0), event.serialize());
    if (!datagram) return false;
    sendTo(hostMediaPort, *datagram);
    return true;
}

std::optional<CursorPacket> TestMediaClient::receiveCursor(const PairingCrypto& crypto,
                                                           const std::function<bool(const CursorPacket&)>& accept,
                                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const DatagramCodec codec(crypto, DatagramCodec::Side::client);
    while (auto datagram = receiveOne(deadline)) {
        const auto opened = codec.open(*datagram);
        if (!opened || opened->header.channel != PacketChannel::cursor) continue;
        auto cursor = CursorPacket::deserialize(opened->payload);
        if (cursor && accept(*cursor)) return cursor;
    }
    return std::nullopt;
}

TestMediaClient::Received TestMediaClient::receive(const PairingCrypto& crypto, size_t frames, size_t audio,
                                                   size_t cursor, std::chrono::milliseconds timeout) {
    return receiveUntil(
        crypto,
        [&](const Received& received) {
            return received.frames.size() >= frames && received.audioDatagrams >= audio &&
                   received.cursorDatagrams >= cursor;
        },
        timeout);
}

TestMediaClient::Received TestMediaClient::receiveUntil(const PairingCrypto& crypto,
                                                        const std::function<bool(const Received&)>& enough,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void()>& everySecond) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const DatagramCodec codec(crypto, DatagramCodec::Side::client);
    const SystemClock clock;
    MediaReassembler reassembler(clock, reassemblyFrames);
    Received received;
    while (!enough(received)) {
        if (everySecond && std::chrono::steady_clock::now() >= nextTick) {
            everySecond();
            nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        auto datagram = receiveOne(everySecond ? std::min(deadline, nextTick) : deadline);
        if (!datagram) {
            if (everySecond && std::chrono::steady_clock::now() < deadline) continue;
            break;
        }
        auto opened = codec.open(*datagram);
        if (!opened) continue;
        switch (opened->header.channel) {
            case PacketChannel::video:
            case PacketChannel::fec:
                for (auto& frame : reassembler.ingestBatch(opened->header, opened->payload))
                    received.frames.push_back(std::move(frame));
                break;
            case PacketChannel::audio:
                ++received.audioDatagrams;
                received.audio.push_back(std::move(opened->payload));
                break;
            case PacketChannel::cursor: ++received.cursorDatagrams; break;
            default: break;
        }
    }
    return received;
}

uint32_t captureClockNowUs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::optional<std::vector<ReassembledVideoFrame>> decodableSince(const std::vector<ReassembledVideoFrame>& frames,
                                                                 uint32_t capturedFromUs) {
    if (frames.empty()) return std::nullopt;
    // The 32-bit clock wraps: "at or after" is the signed difference.
    if (static_cast<int32_t>(frames.back().timestampUs - capturedFromUs) < 0) return std::nullopt;
    const auto key = std::find_if(frames.rbegin(), frames.rend(),
                                  [](const ReassembledVideoFrame& frame) { return frame.isKeyframe; });
    if (key == frames.rend()) return std::nullopt;
    const auto first = key.base() - 1;
    for (auto frame = first; frame + 1 != frames.end(); ++frame) {
        if ((frame + 1)->frameID != frame->frameID + 1) return std::nullopt;
    }
    return std::vector<ReassembledVideoFrame>(first, frames.end());
}

std::optional<std::filesystem::path> writeStreamFile(const std::vector<ReassembledVideoFrame>& frames,
                                                     const std::filesystem::path& folder) {
    if (frames.empty()) return std::nullopt;
    const bool h264 = frames.front().codec == VideoCodecType::h264High;
    const auto file = folder / (h264 ? "received.h264" : "received.hevc");
    std::ofstream out(file, std::ios::binary);
    for (const auto& frame : frames) {
        out.write(reinterpret_cast<const char*>(frame.data.data()), static_cast<std::streamsize>(frame.data.size()));
    }
    return file;
}

std::vector<uint8_t> lastDecodedPicture(const std::filesystem::path& stream, int width, int height) {
    const auto raw = stream.parent_path() / "decoded.rgb";
    const auto command =
        fmt::format("ffmpeg -v error -y -i '{}' -f rawvideo -pix_fmt rgb24 '{}'", stream.string(), raw.string());
    if (std::system(command.c_str()) != 0) return {};
    // Only the last picture is wanted: read it from the end, not the whole stream.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(raw, error);
    if (error || fileSize < size) return {};
    std::ifstream in(raw, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(fileSize - size));
    std::vector<uint8_t> last(size);
    if (!in.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(size))) return {};
    return last;
}

std::optional<ProbedVideo> probeFrames(const std::vector<ReassembledVideoFrame>& frames,
                                       const std::filesystem::path& folder) {
    const auto file = writeStreamFile(frames, folder);
    if (!file) return std::nullopt;
    const auto command = fmt::format(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '{}'",
        file->string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !read) return std::nullopt;
    char name[32] = {};
    ProbedVideo probed;
    if (std::sscanf(line, "%31[^,],%d,%d", name, &probed.width, &probed.height) != 3) return std::nullopt;
    probed.codecName = name;
    return probed;
}

}  // namespace orvane::e2e
