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
#include "support/EncodedTestStreams.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace media_round_trip_test {
namespace {

using namespace testing_media;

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

class MediaRoundTripTest : public ::testing::TestWithParam<StreamKind> {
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

INSTANTIATE_TEST_SUITE_P(Codecs, MediaRoundTripTest, ::testing::ValuesIn(streamKinds),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

}  // namespace
}  // namespace media_round_trip_test
}  // namespace orvane
