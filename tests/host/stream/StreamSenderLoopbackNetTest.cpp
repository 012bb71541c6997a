// Real H.264 and HEVC access units (encoded by the ffmpeg tool) go through the
// session's send path: over UDP on loopback through the LAN pacer, and over
// USB as sealed envelopes. An independent ChaCha20-Poly1305 (python3
// cryptography) opens every datagram and envelope from the bytes alone, the
// reassembler rebuilds the frames from what it opened, and ffprobe decodes
// the rebuilt stream.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/common/ByteOrder.h"
#include "core/transport/MediaReassembler.h"
#include "host/stream/StreamSender.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/core/transport/support/EncodedTestStreams.h"
#include "tests/host/stream/support/FakeUSBChannel.h"
#include "tests/host/stream/support/LoopbackMediaClient.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace stream_sender_loopback_net_test {
namespace {

using namespace std::chrono_literals;
using namespace testing_media;

// Opens what the host sealed, given only the session key: media datagrams
// (16-byte header, flag `encrypted`, payload length = sealed length) and USB
// video envelopes (16-byte header, the frame sealed on the video channel).
// Input: lines "d <hex>" or "u <hex>"; output: one hex plaintext per line.
constexpr const char* referenceOpener = R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
aead = ChaCha20Poly1305(bytes.fromhex(sys.argv[1]))
for line in open(sys.argv[2]):
    kind, data = line.split()
    data = bytes.fromhex(data)
    if kind == 'd':
        assert data[0:2] == b'\x4f\x56' and data[2] == 1, 'magic or version'
        channel, flags, epoch = data[3], data[4], data[5]
        assert flags & 0x02, 'not flagged encrypted'
        assert int.from_bytes(data[6:8], 'big') + 16 == len(data), 'payload length'
        seq, sealed = data[8:12], data[16:]
    else:
        channel, epoch, seq, sealed = 1, data[7], data[8:12], data[16:]
    nonce = b'OV' + bytes([1, channel, epoch, 0, 0, 0]) + seq
    aad = bytes([1, channel, epoch]) + seq
    print(aead.decrypt(nonce, sealed, aad).hex())
)";

std::string hex(ByteView bytes) {
    std::string text;
    for (auto byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

Bytes unhex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The reference's plaintexts, or nothing when it failed.
std::optional<std::vector<Bytes>> openWithReference(const fs::path& dir, const PairingCrypto& crypto,
                                                    const std::vector<std::pair<char, Bytes>>& sealed) {
    const fs::path script = dir / "open.py";
    const fs::path input = dir / "sealed.txt";
    std::ofstream(script) << referenceOpener;
    {
        std::ofstream lines(input);
        for (const auto& [kind, bytes] : sealed) lines << kind << ' ' << hex(bytes) << '\n';
    }
    const auto command =
        fmt::format("/usr/bin/python3 '{}' {} '{}'", script.string(), hex(crypto.sessionKey()), input.string());
    std::vector<Bytes> plaintexts;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    while (size_t got = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    if (pclose(pipe) != 0) return std::nullopt;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        plaintexts.push_back(unhex(output.substr(at, end - at)));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return plaintexts;
}

// How many frames ffprobe decodes from a stream file.
int decodedFrames(const fs::path& file) {
    const auto command = fmt::format(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '{}'",
        file.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[64] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    return pclose(pipe) == 0 && read ? std::atoi(line) : -1;
}

class StreamSenderLoopbackNetTest : public ::testing::TestWithParam<StreamKind> {
  protected:
    void SetUp() override {
        if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
        if (std::system("/usr/bin/python3 -c 'import cryptography' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "python3-cryptography is not installed (scripts/deps.sh installs it)";
        }
        std::string why;
        auto stream = encodeTestStream(GetParam(), dir.path(), why);
        if (!stream) GTEST_SKIP() << why;
        units = splitAccessUnits(*stream, GetParam().isH264);
        ASSERT_EQ(units.size(), 20u);
    }

    EncodedVideoFrame frameOf(const AccessUnit& unit, uint32_t index) const {
        return {.frameID = index,
                .timestampUs = index * 33'333,
                .codec = GetParam().codec,
                .isKeyframe = unit.isKeyframe,
                .hasParameterSets = unit.hasParameterSets,
                .annexBData = unit.data};
    }

    // A sender on a streaming LAN link under the test key, with the
    // runtime's queues, while `session` lives: toward `flow`, or over `usb`.
    std::shared_ptr<StreamSender> makeSender(Runtime& runtime, std::shared_ptr<UdpFlow> flow,
                                             std::shared_ptr<USBChannelInterface> usb) {
        auto link = std::make_shared<MediaLinkCell>();
        link->publish(std::make_shared<const MediaLink>(MediaLink{
            .isStreaming = true,
            .crypto = std::make_shared<const PairingCrypto>(testCrypto()),
            .activePath = NetworkPathKind::lan,
            .udpTarget = std::move(flow),
        }));
        return StreamSender::make({.runtime = runtime,
                                   .videoSendQueue = runtime.makeQueue("videotx"),
                                   .mediaQueue = runtime.makeQueue("media"),
                                   .link = std::move(link),
                                   .usbChannel = std::move(usb),
                                   .session = session},
                                  {});
    }

    // Rebuilds the frames from opened datagrams and checks them against the units.
    void expectFramesRebuilt(const std::vector<Bytes>& datagrams, const std::vector<Bytes>& plaintexts) {
        ASSERT_EQ(plaintexts.size(), datagrams.size());
        const SystemClock clock;
        MediaReassembler reassembler(clock, 64);
        std::vector<ReassembledVideoFrame> frames;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const auto header = PacketHeader::deserialize(datagrams[i]);
            ASSERT_TRUE(header);
            for (auto& frame : reassembler.ingestBatch(*header, plaintexts[i])) frames.push_back(std::move(frame));
        }
        ASSERT_EQ(frames.size(), units.size());
        Bytes rebuilt;
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(frames[k].data, units[k].data) << "frame " << k;
            EXPECT_EQ(frames[k].isKeyframe, units[k].isKeyframe);
            rebuilt.insert(rebuilt.end(), frames[k].data.begin(), frames[k].data.end());
        }
        const fs::path file = dir.path() / (std::string("rebuilt.") + (GetParam().isH264 ? "h264" : "hevc"));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(rebuilt.data()), long(rebuilt.size()));
        EXPECT_EQ(decodedFrames(file), int(units.size()));
    }

    TempDir dir;
    std::vector<AccessUnit> units;
    // What the sender holds weakly in place of its session.
    std::shared_ptr<int> session = std::make_shared<int>(0);
};

TEST_P(StreamSenderLoopbackNetTest, FramesPacedOverUdpOpenWithAnIndependentCipherAndDecode) {
    ThreadRuntime runtime;
    NetIo io(runtime);
    ClientSocket client;
    const auto path = LoopbackMediaPath::open(io, runtime.makeQueue("test.media"), client);
    ASSERT_TRUE(path.flow);
    const auto& flow = path.flow;

    auto sender = makeSender(runtime, flow, nullptr);
    std::vector<Bytes> datagrams;
    for (uint32_t k = 0; k < units.size(); ++k) {
        sender->handleEncodedVideoFrame(frameOf(units[k], k + 1));
        client.drain(datagrams, 100ms);
    }
    client.drain(datagrams, 500ms);  // a pacer held up by a busy machine
    sender->stopPacers();
    path.cancel();

    std::vector<std::pair<char, Bytes>> sealed;
    for (const Bytes& d : datagrams) sealed.emplace_back('d', d);
    const auto plaintexts = openWithReference(dir.path(), testCrypto(), sealed);
    ASSERT_TRUE(plaintexts) << "the reference could not open every datagram";
    expectFramesRebuilt(datagrams, *plaintexts);
}

TEST_P(StreamSenderLoopbackNetTest, UsbEnvelopesOpenWithAnIndependentCipher) {
    ThreadRuntime runtime;
    auto channel = std::make_shared<FakeUSBChannel>();
    auto sender = makeSender(runtime, nullptr, channel);
    for (uint32_t k = 0; k < units.size(); ++k) sender->handleEncodedVideoFrame(frameOf(units[k], k + 1));
    std::vector<USBFrame> frames;
    for (int attempt = 0; attempt < 500 && frames.size() < units.size(); ++attempt) {
        std::this_thread::sleep_for(10ms);
        frames = channel->writtenFrames();
    }
    sender->stopPacers();
    ASSERT_EQ(frames.size(), units.size());
    std::vector<std::pair<char, Bytes>> sealed;
    for (const USBFrame& frame : frames) {
        EXPECT_EQ(frame.type, USBFrameType::videoFrame);
        sealed.emplace_back('u', frame.payload);
    }
    const auto plaintexts = openWithReference(dir.path(), testCrypto(), sealed);
    ASSERT_TRUE(plaintexts) << "the reference could not open every envelope";
    ASSERT_EQ(plaintexts->size(), units.size());
    for (size_t k = 0; k < units.size(); ++k) EXPECT_EQ((*plaintexts)[k], units[k].data) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamSenderLoopbackNetTest, ::testing::ValuesIn(streamKinds),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

}  // namespace
}  // namespace stream_sender_loopback_net_test
}  // namespace orvane::testing
