// Real H.264 and HEVC streams, encoded at test time by the ffmpeg tool, go
// from the host's fragmenter through sealing, a lossy network and opening to
// the client's reassembler, which must hand back every frame byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaFragmenter.h"
#include "core/transport/MediaReassembler.h"
#include "core/transport/NACKRequest.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_media;

// ---- Encoded test streams.

struct AccessUnit {
    Bytes data;  // Annex B, starting with its access-unit delimiter
    bool isKeyframe = false;
    bool hasParameterSets = false;
};

struct StreamKind {
    const char* name;
    VideoCodecType codec;
    const char* encoderArgs;  // ffmpeg output options; every access unit gets a delimiter
    const char* fileName;
    bool isH264;
};

// Names the stream in test output instead of dumping its bytes.
void PrintTo(const StreamKind& kind, std::ostream* out) { *out << kind.name; }

const StreamKind streamKinds[] = {
    {"H264", VideoCodecType::h264High,
     "-c:v libx264 -preset ultrafast -tune zerolatency -g 10 -bf 0 -qp 8 -bsf:v h264_metadata=aud=insert -f h264",
     "stream.h264", true},
    {"HEVC", VideoCodecType::hevcMain,
     "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=0:qp=8 "
     "-bsf:v hevc_metadata=aud=insert -f hevc",
     "stream.hevc", false},
};

struct NalUnit {
    size_t begin;  // first byte of its start code
    uint8_t type;
};

std::vector<NalUnit> nalUnits(const Bytes& stream, bool isH264) {
    std::vector<NalUnit> units;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t header = stream[i + 3];
        const size_t begin = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
        units.push_back({begin, static_cast<uint8_t>(isH264 ? header & 0x1F : (header >> 1) & 0x3F)});
        i += 2;
    }
    return units;
}

// Cuts the stream at every access-unit delimiter (H.264 type 9, HEVC 35).
std::vector<AccessUnit> splitAccessUnits(const Bytes& stream, bool isH264) {
    const uint8_t delimiter = isH264 ? 9 : 35;
    std::vector<AccessUnit> units;
    std::vector<size_t> starts;
    for (const NalUnit& nal : nalUnits(stream, isH264)) {
        if (nal.type == delimiter) {
            units.emplace_back();
            starts.push_back(nal.begin);
        }
        if (units.empty()) continue;
        const bool keyframe = isH264 ? nal.type == 5 : (nal.type >= 16 && nal.type <= 21);
        const bool parameterSet = isH264 ? (nal.type == 7 || nal.type == 8) : (nal.type >= 32 && nal.type <= 34);
        units.back().isKeyframe = units.back().isKeyframe || keyframe;
        units.back().hasParameterSets = units.back().hasParameterSets || parameterSet;
    }
    starts.push_back(stream.size());
    for (size_t k = 0; k < units.size(); ++k) {
        units[k].data.assign(stream.begin() + long(starts[k]), stream.begin() + long(starts[k + 1]));
    }
    return units;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-media-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Encodes 20 frames of ffmpeg's moving test pattern; nothing when the tool or
// the encoder is unavailable, with the reason in `why`.
std::optional<Bytes> encodeTestStream(const StreamKind& kind, const fs::path& dir, std::string& why) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        why = "the ffmpeg command-line tool is not installed (Debian package ffmpeg)";
        return std::nullopt;
    }
    const fs::path out = dir / kind.fileName;
    const std::string command = std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi ") +
                                "-i testsrc2=size=480x272:rate=30 -frames:v 20 " + kind.encoderArgs + " '" +
                                out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = std::string("ffmpeg could not encode ") + kind.name + " (encoder missing?)";
        return std::nullopt;
    }
    std::ifstream file(out, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        why = "ffmpeg wrote an empty stream";
        return std::nullopt;
    }
    return bytes;
}

// ---- The two ends and the network between them.

PairingCrypto sessionCrypto() {
    return PairingCrypto::make(PairingCrypto::generateSecretKeyBase64(), PairingCrypto::randomNonce(32)).value();
}

// Drops, duplicates and reorders datagrams, deterministically from its seed
// (its own arithmetic, so every standard library draws the same).
class LossyDatagramShim {
  public:
    LossyDatagramShim(uint32_t seed, int dropPermille, int duplicatePermille)
        : random_(seed), dropPermille_(dropPermille), duplicatePermille_(duplicatePermille) {}

    std::vector<Bytes> carry(std::vector<Bytes> batch) {
        std::vector<Bytes> out;
        for (Bytes& datagram : batch) {
            if (chance(dropPermille_)) {
                ++dropped;
                continue;
            }
            if (chance(duplicatePermille_)) {
                ++duplicated;
                out.push_back(datagram);
            }
            out.push_back(std::move(datagram));
        }
        for (size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[random_() % i]);
        return out;
    }

    int dropped = 0;
    int duplicated = 0;

  private:
    bool chance(int permille) { return int(random_() % 1000) < permille; }

    std::mt19937 random_;
    int dropPermille_;
    int duplicatePermille_;
};

// Fragments, seals and sends frames; keeps the sealed data datagrams to
// answer negative acknowledgements, as the host's send path does.
class TestHost {
  public:
    TestHost(const PairingCrypto& crypto, VideoCodecType codec, double fecRatio)
        : codec_(crypto, DatagramCodec::Side::host), videoCodec_(codec), fecRatio_(fecRatio) {}

    std::vector<FragmentedPacket> fragment(const AccessUnit& unit, uint32_t frameID, uint32_t timestampUs) {
        return fragmenter_
            .fragmentVideoFrame(unit.data,
                                {.frameID = frameID,
                                 .timestampUs = timestampUs,
                                 .codec = videoCodec_,
                                 .isKeyframe = unit.isKeyframe,
                                 .hasParameterSets = unit.hasParameterSets,
                                 .fecRatio = fecRatio_,
                                 .epoch = 1},
                                [this] { return sequence_++; })
            .value();
    }

    std::vector<Bytes> send(std::vector<FragmentedPacket> packets) {
        std::vector<Bytes> datagrams;
        for (FragmentedPacket& packet : packets) {
            const auto fragmentHeader = *VideoFragmentHeader::deserialize(packet.payload());
            const bool isData = packet.header.channel == PacketChannel::video;
            Bytes sealed = codec_.seal(std::move(packet)).value();
            if (isData) kept_[{fragmentHeader.frameID, fragmentHeader.fragIndex}] = sealed;
            datagrams.push_back(std::move(sealed));
        }
        return datagrams;
    }

    std::vector<Bytes> answer(const Bytes& nackDatagram) {
        const auto opened = codec_.open(nackDatagram).value();
        EXPECT_EQ(opened.header.channel, PacketChannel::nack);
        const auto request = NACKRequest::deserialize(opened.payload).value();
        std::vector<Bytes> resends;
        for (uint16_t index : request.missingFragIndices) {
            const auto it = kept_.find({request.frameID, index});
            if (it != kept_.end()) resends.push_back(it->second);
        }
        ++nacksAnswered;
        return resends;
    }

    int nacksAnswered = 0;

  private:
    DatagramCodec codec_;
    VideoCodecType videoCodec_;
    double fecRatio_;
    MediaFragmenter fragmenter_{1200};
    uint32_t sequence_ = 1;
    std::map<std::pair<uint32_t, uint16_t>, Bytes> kept_;
};

// Opens datagrams into the reassembler and seals its loss requests.
class TestClient {
  public:
    TestClient(const PairingCrypto& crypto, const Clock& clock)
        : reassembler(clock, 16), codec_(crypto, DatagramCodec::Side::client) {}

    void receive(const Bytes& datagram) {
        auto opened = codec_.open(datagram);
        ASSERT_TRUE(opened.has_value()) << message(opened.error());
        for (auto& frame : reassembler.ingestBatch(opened->header, opened->payload)) frames.push_back(std::move(frame));
    }

    std::vector<Bytes> lossRequests(uint32_t nowUs, double rttMs) {
        std::vector<Bytes> datagrams;
        for (const NACKRequest& request : reassembler.pendingNACKs(nowUs, rttMs, true)) {
            const auto header = PacketHeader::make(PacketChannel::nack, {}, 1, 0, sequence_++, nowUs);
            datagrams.push_back(codec_.seal(header, request.serialize()).value());
        }
        return datagrams;
    }

    MediaReassembler reassembler;
    std::vector<ReassembledVideoFrame> frames;

  private:
    DatagramCodec codec_;
    uint32_t sequence_ = 1;
};

class MediaRoundTripTest : public testing::TestWithParam<StreamKind> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        std::string why;
        auto stream = encodeTestStream(GetParam(), dir.path(), why);
        if (!stream) GTEST_SKIP() << "Skipping: " << why;
        file = std::move(*stream);
        units = splitAccessUnits(file, GetParam().isH264);
        ASSERT_GE(units.size(), 20u);
        ASSERT_TRUE(units.front().isKeyframe && units.front().hasParameterSets);
    }

    uint32_t nowUs() const { return static_cast<uint32_t>((runtime.clock().monotonicNs() - startNs) / 1000); }
    void deliver(TestClient& client, std::vector<Bytes> datagrams) {
        for (const Bytes& datagram : datagrams) client.receive(datagram);
    }

    TempDir dir;
    Bytes file;
    std::vector<AccessUnit> units;
    VirtualRuntime runtime;
    const uint64_t startNs = runtime.clock().monotonicNs();
    const PairingCrypto crypto = sessionCrypto();
};

TEST_P(MediaRoundTripTest, FramesSurviveLossDuplicationAndReordering) {
    TestHost host(crypto, GetParam().codec, 0.2);
    TestClient client(crypto, runtime.clock());
    LossyDatagramShim network(20240611, 100, 50);
    const double rttMs = 30;  // up to three requests per frame

    for (size_t k = 0; k < units.size(); ++k) {
        const uint32_t frameID = uint32_t(k + 1);
        deliver(client, network.carry(host.send(host.fragment(units[k], frameID, nowUs()))));
        // The client polls every millisecond until the frame is out.
        for (int ms = 0; ms < 200 && client.frames.size() <= k; ++ms) {
            advanceMs(runtime, 1);
            for (const Bytes& request : client.lossRequests(nowUs(), rttMs)) {
                deliver(client, network.carry(host.answer(request)));
            }
        }
        ASSERT_EQ(client.frames.size(), k + 1) << "frame " << frameID << " never completed";
        advanceMs(runtime, 1);
    }

    Bytes joined;
    for (size_t k = 0; k < units.size(); ++k) {
        const ReassembledVideoFrame& frame = client.frames[k];
        EXPECT_EQ(frame.frameID, k + 1);
        EXPECT_EQ(frame.codec, GetParam().codec);
        EXPECT_EQ(frame.isKeyframe, units[k].isKeyframe);
        EXPECT_EQ(frame.hasParameterSets, units[k].hasParameterSets);
        EXPECT_TRUE(frame.data == units[k].data) << "frame " << k + 1 << " differs";
        joined.insert(joined.end(), frame.data.begin(), frame.data.end());
    }
    EXPECT_TRUE(joined == file);

    const MediaRecoveryWindowStats stats = client.reassembler.drainWindowStats();
    EXPECT_EQ(stats.completedFrames, int(units.size()));
    EXPECT_EQ(stats.unhealedDroppedFrames, 0);
    EXPECT_GT(stats.fecRecoveredShards, 0);
    EXPECT_GT(stats.nackRecoveredShards, 0);
    EXPECT_GT(network.dropped, 0);
    EXPECT_GT(network.duplicated, 0);
    EXPECT_GT(host.nacksAnswered, 0);
}

TEST_P(MediaRoundTripTest, ParityRepairsOneLossPerStripeAndRequestsTheRest) {
    TestHost host(crypto, GetParam().codec, 0.25);
    TestClient client(crypto, runtime.clock());

    // The keyframe loses one data fragment in every stripe: parity alone repairs it.
    auto keyframe = host.fragment(units[0], 1, nowUs());
    const int n = VideoFragmentHeader::deserialize(keyframe[0].payload())->dataFragCount;
    const int stripes = int(keyframe.size()) - n;
    ASSERT_GE(stripes, 1);
    std::vector<Bytes> sent = host.send(std::move(keyframe));
    for (int s = 0; s < stripes; ++s) sent[size_t(s)].clear();
    std::erase_if(sent, [](const Bytes& datagram) { return datagram.empty(); });
    deliver(client, sent);
    ASSERT_EQ(client.frames.size(), 1u);
    EXPECT_TRUE(client.frames[0].recoveredViaFEC);
    EXPECT_TRUE(client.frames[0].data == units[0].data);
    EXPECT_EQ(client.reassembler.drainWindowStats().fecRecoveredShards, stripes);

    // The next frame loses two fragments of stripe 0: the client asks for both,
    // one resend arrives, and parity rebuilds the other.
    advanceMs(runtime, 33);
    auto next = host.fragment(units[1], 2, nowUs());
    const int nextCount = VideoFragmentHeader::deserialize(next[0].payload())->dataFragCount;
    const int nextStripes = int(next.size()) - nextCount;
    ASSERT_GT(nextCount, nextStripes) << "frame too small for two losses in one stripe";
    sent = host.send(std::move(next));
    sent[0].clear();
    sent[size_t(nextStripes)].clear();
    std::erase_if(sent, [](const Bytes& datagram) { return datagram.empty(); });
    deliver(client, sent);
    EXPECT_EQ(client.frames.size(), 1u);

    std::vector<Bytes> requests;
    for (int ms = 0; ms < 20 && requests.empty(); ++ms) {
        advanceMs(runtime, 1);
        requests = client.lossRequests(nowUs(), 10);
    }
    ASSERT_EQ(requests.size(), 1u);
    const DatagramCodec hostCodec(crypto, DatagramCodec::Side::host);
    const auto asked = NACKRequest::deserialize(hostCodec.open(requests[0]).value().payload);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->frameID, 2u);
    EXPECT_EQ(asked->missingFragIndices, (std::vector<uint16_t>{0, uint16_t(nextStripes)}));

    const std::vector<Bytes> resends = host.answer(requests[0]);
    ASSERT_EQ(resends.size(), 2u);
    client.receive(resends[1]);
    ASSERT_EQ(client.frames.size(), 2u);
    EXPECT_TRUE(client.frames[1].data == units[1].data);
    const auto stats = client.reassembler.drainWindowStats();
    EXPECT_EQ(stats.nackRecoveredShards, 1);
    EXPECT_EQ(stats.fecRecoveredShards, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaRoundTripTest, testing::ValuesIn(streamKinds),
                         [](const testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane
