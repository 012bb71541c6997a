#include "core/transport/FragmentedPacket.h"

#include <gtest/gtest.h>

#include "core/transport/MediaFragmenter.h"
#include "core/wire/OrvaneWire.h"

namespace orvane {
namespace fragmented_packet_test {
namespace {

PairingCrypto sessionCrypto() {
    const Bytes salt(32, 0x5A);
    return PairingCrypto::make(PairingCrypto::generateSecretKeyBase64(), salt).value();
}

std::vector<FragmentedPacket> fragmentFullStripe(int budget) {
    const MediaFragmenter fragmenter(budget);
    const Bytes frame(size_t(fragmenter.maxShardDataBytes()) * 2, 0xA5);
    uint32_t sequence = 40;
    return fragmenter
        .fragmentVideoFrame(frame,
                            {.frameID = 3,
                             .timestampUs = 1000,
                             .codec = VideoCodecType::h264High,
                             .isKeyframe = true,
                             .fecRatio = 0.5,
                             .epoch = 1},
                            [&] { return sequence++; })
        .value();
}

// The sizes the budgets promise: a full parity datagram fills the budget, a
// full data datagram (no length word) is 2 bytes shorter.
TEST(FragmentedPacketTest, SealedFullDatagramsFitTheBudgetExactly) {
    const PairingCrypto crypto = sessionCrypto();
    struct Case {
        const char* what;
        int budget;
        size_t data;
        size_t parity;
    } const cases[] = {
        {"LAN", OrvaneWire::maxUDPPayloadBytes, 1198, 1200},
        {"WAN", OrvaneWire::wanUDPPayloadBytes, 1138, 1140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto packets = fragmentFullStripe(c.budget);
        ASSERT_EQ(packets.size(), 3u);  // two data fragments, one stripe over both
        for (size_t k = 0; k < packets.size(); ++k) {
            const Bytes plaintext(packets[k].payload().begin(), packets[k].payload().end());
            const uint8_t* storage = packets[k].datagram.data();
            auto sealed = sealDatagram(std::move(packets[k]), crypto, true);
            ASSERT_TRUE(sealed.has_value());
            EXPECT_EQ(sealed->data(), storage) << "sealed in the packet's own buffer";
            EXPECT_EQ(sealed->size(), k < 2 ? c.data : c.parity);

            const auto header = PacketHeader::deserialize(*sealed);
            ASSERT_TRUE(header);
            EXPECT_TRUE(header->flags.contains(PacketFlags::encrypted));
            EXPECT_EQ(header->payloadLength + PacketHeader::byteSize, sealed->size());
            const auto opened =
                crypto.open(*sealed, PacketHeader::byteSize, header->channel, header->sequence, header->epoch, true);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(*opened, plaintext);
            // The client's direction does not open the host's datagrams.
            EXPECT_FALSE(
                crypto.open(*sealed, PacketHeader::byteSize, header->channel, header->sequence, header->epoch, false));
        }
    }
}

// The send path seals a frame where it was laid out; the wire must not tell
// that from packets fragmented and sealed one by one. Each packet keeps its
// own slot, with the tag inside it, so sealing one never touches another.
TEST(FragmentedPacketTest, AFrameSealedWhereItLiesGivesTheSameDatagrams) {
    const PairingCrypto crypto = sessionCrypto();
    const MediaFragmenter fragmenter(OrvaneWire::maxUDPPayloadBytes);
    const size_t shard = size_t(fragmenter.maxShardDataBytes());
    struct Case {
        const char* what;
        size_t bytes;
        bool isKeyframe;
        double fecRatio;
    } const cases[] = {
        {"one byte, a keyframe's lone stripe", 1, true, 0},
        {"whole shards, no parity", shard * 3, false, 0},
        {"a short last shard under half parity", shard * 4 + 17, false, 0.5},
        {"full parity", shard * 2 + 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame(c.bytes);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 3);
        const MediaFragmenter::FrameOptions options{
            .frameID = 9, .timestampUs = 5000, .isKeyframe = c.isKeyframe, .fecRatio = c.fecRatio, .epoch = 2};
        uint32_t sequence = 700;
        auto packets = fragmenter.fragmentVideoFrame(frame, options, [&] { return sequence++; }).value();
        sequence = 700;
        auto laid = fragmenter.layVideoFrame(frame, options, [&] { return sequence++; }).value();
        ASSERT_EQ(laid.packets.size(), packets.size());
        ASSERT_EQ(laid.buffer.size(), packets.size() * fragmenter.slotBytes());

        std::vector<ByteView> sealedInFrame;
        for (size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ(laid.packets[k].offset, k * fragmenter.slotBytes());
            EXPECT_EQ(laid.packets[k].header, packets[k].header);
            EXPECT_EQ(packets[k].fragIndex, k);
            const auto sealed = sealFramePacket(laid, k, crypto, true);
            ASSERT_TRUE(sealed.has_value());
            sealedInFrame.push_back(*sealed);
        }
        // Checked once all are sealed: a later seal must not spill into an
        // earlier datagram.
        for (size_t k = 0; k < packets.size(); ++k) {
            const Bytes alone = sealDatagram(std::move(packets[k]), crypto, true).value();
            EXPECT_EQ(Bytes(sealedInFrame[k].begin(), sealedInFrame[k].end()), alone) << "packet " << k;
            EXPECT_EQ(sealedInFrame[k].data(), laid.buffer.data() + k * fragmenter.slotBytes());
        }
    }
}

}  // namespace
}  // namespace fragmented_packet_test
}  // namespace orvane
