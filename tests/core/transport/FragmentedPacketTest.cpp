#include "core/transport/FragmentedPacket.h"

#include <gtest/gtest.h>

#include "core/transport/MediaFragmenter.h"
#include "core/wire/OrvaneWire.h"

namespace orvane {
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

}  // namespace
}  // namespace orvane
