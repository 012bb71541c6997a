#include <gtest/gtest.h>

#include "core/wire/PacketHeader.h"
#include "host/server/MediaFlowTable.h"
#include "host/server/MediaProbeReply.h"
#include "host/server/PendingSessionTable.h"
#include "support/FakeHostSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(PendingSessionTableTest, ANinthSessionEvictsTheOldestAndEightEvictNothing) {
    PendingSessionTable table;
    std::vector<std::shared_ptr<HostSessionInterface>> sessions;
    for (int i = 0; i < 9; ++i) sessions.push_back(std::make_shared<testing::FakeHostSession>());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(table.admit(sessions[i]).empty());
    const auto evicted = table.admit(sessions[8]);
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0], sessions[0]);
    EXPECT_EQ(table.size(), 8u);

    table.remove(sessions[1]->sessionID());
    EXPECT_FALSE(table.contains(sessions[1]->sessionID()));
    EXPECT_EQ(table.order().front(), sessions[2]->sessionID());
}

TEST(PendingSessionTableTest, SessionsAddedWithoutTrimAreTrimmedByTheNextAdmission) {
    PendingSessionTable table;
    std::vector<std::shared_ptr<HostSessionInterface>> sessions;
    for (int i = 0; i < 11; ++i) sessions.push_back(std::make_shared<testing::FakeHostSession>());
    for (int i = 0; i < 10; ++i) table.addWithoutTrim(sessions[i]);
    EXPECT_EQ(table.size(), 10u);
    const auto evicted = table.admit(sessions[10]);
    EXPECT_EQ(evicted, (std::vector<std::shared_ptr<HostSessionInterface>>{sessions[0], sessions[1], sessions[2]}));
    EXPECT_EQ(table.takeAll().size(), 8u);
    EXPECT_EQ(table.size(), 0u);
}

TEST(PendingSessionTableTest, ASourceHoldsItsShareAndTheOldestGoesWhateverItsSource) {
    PendingSessionTable table(4);
    std::vector<std::shared_ptr<HostSessionInterface>> sessions;
    for (int i = 0; i < 9; ++i) sessions.push_back(std::make_shared<testing::FakeHostSession>());
    EXPECT_TRUE(table.admit(sessions[0], "10.0.0.1").empty());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(table.admit(sessions[i], "10.0.0.2").empty());
    for (int i = 4; i <= 7; ++i) EXPECT_TRUE(table.admit(sessions[i], "10.0.0.3").empty());
    EXPECT_TRUE(table.mayAdmit("10.0.0.2"));
    EXPECT_FALSE(table.mayAdmit("10.0.0.3"));
    EXPECT_TRUE(table.mayAdmit("10.0.0.9"));
    const auto evicted = table.admit(sessions[8], "10.0.0.9");
    EXPECT_EQ(evicted, (std::vector<std::shared_ptr<HostSessionInterface>>{sessions[0]}));
    EXPECT_TRUE(table.mayAdmit("10.0.0.1"));
    table.remove(sessions[4]->sessionID());
    table.remove(sessions[4]->sessionID());  // twice changes nothing
    EXPECT_TRUE(table.mayAdmit("10.0.0.3"));
    EXPECT_EQ(table.size(), 7u);
}

// Flows are only compared by identity here.
class NullFlow final : public UdpFlow {
  public:
    void setStateHandler(StateHandler) override {}
    void setReceiveHandler(ReceiveHandler) override {}
    void start(std::shared_ptr<SerialQueue>) override {}
    std::error_code send(ByteView) override { return {}; }
    void cancel() override {}
    const NetEndpoint& remoteEndpoint() const override { return endpoint_; }

  private:
    NetEndpoint endpoint_;
};

TEST(MediaFlowTableTest, AThirtyThirdFlowEvictsTheLeastRecentlySeen) {
    MediaFlowTable table;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    for (int i = 0; i < 33; ++i) flows.push_back(std::make_shared<NullFlow>());
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(table.admit(flows[i], std::chrono::seconds(i)).empty());
    table.touch(flows[0].get(), 40s);
    const auto evicted = table.admit(flows[32], 41s);
    EXPECT_EQ(evicted, std::vector<std::shared_ptr<UdpFlow>>{flows[1]});
    EXPECT_EQ(table.size(), 32u);
    EXPECT_TRUE(table.contains(flows[32].get()));
}

TEST(MediaFlowTableTest, AFlowSilentForMoreThanSixtySecondsGoesWhenTheNextArrives) {
    MediaFlowTable table;
    auto silent61 = std::make_shared<NullFlow>();
    auto silent60 = std::make_shared<NullFlow>();
    auto next = std::make_shared<NullFlow>();
    (void)table.admit(silent61, 0s);
    (void)table.admit(silent60, 1s);
    EXPECT_EQ(table.admit(next, 61s), std::vector<std::shared_ptr<UdpFlow>>{silent61});
    EXPECT_TRUE(table.contains(silent60.get()));
    EXPECT_FALSE(table.touch(silent61.get(), 61s));
    EXPECT_EQ(table.pruneIdle(61s + 1ns), std::vector<std::shared_ptr<UdpFlow>>{silent60});
}

Bytes packet(PacketChannel channel, uint16_t declaredLength, size_t carried) {
    Bytes datagram =
        PacketHeader::make(channel, PacketFlags{PacketFlags::encrypted}, 3, declaredLength, 77, 5000).serialize();
    for (size_t i = 0; i < carried; ++i) datagram.push_back(static_cast<uint8_t>(i));
    return datagram;
}

TEST(MediaProbeReplyTest, AProbeIsEchoedUpToTheBytesItCarries) {
    struct Case {
        const char* name;
        uint16_t declared;
        size_t carried;
        size_t echoed;
    };
    const Case cases[] = {
        {"declares 40, carries 10", 40, 10, 10},
        {"declares 10, carries 40", 10, 40, 10},
        {"declares nothing", 0, 5, 0},
        {"exact", 1200, 1200, 1200},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto reply = MediaProbeReply::probeAck(packet(PacketChannel::probe, test.declared, test.carried));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), PacketHeader::byteSize + test.echoed);
        const auto header = PacketHeader::deserialize(*reply);
        ASSERT_TRUE(header);
        EXPECT_EQ(*header, PacketHeader::make(PacketChannel::probeAck, PacketFlags{}, 3,
                                              static_cast<uint16_t>(test.echoed), 77, 5000));
        for (size_t i = 0; i < test.echoed; ++i)
            EXPECT_EQ((*reply)[PacketHeader::byteSize + i], static_cast<uint8_t>(i));
    }
}

TEST(MediaProbeReplyTest, AnythingButAProbeGetsNoAnswer) {
    EXPECT_FALSE(MediaProbeReply::probeAck(packet(PacketChannel::ping, 0, 0)));
    EXPECT_FALSE(MediaProbeReply::probeAck(packet(PacketChannel::probeAck, 0, 0)));
    Bytes shortProbe = packet(PacketChannel::probe, 0, 0);
    shortProbe.pop_back();
    EXPECT_FALSE(MediaProbeReply::probeAck(shortProbe));
    Bytes badMagic = packet(PacketChannel::probe, 0, 0);
    badMagic[0] = 0;
    EXPECT_FALSE(MediaProbeReply::probeAck(badMagic));
}

TEST(MediaFlowTableTest, WhenEveryOtherFlowIsLiveTheNewcomerGivesWay) {
    MediaFlowTable table;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    for (size_t i = 0; i <= MediaFlowTable::capacity; ++i) {
        flows.push_back(std::make_shared<NullFlow>());
    }
    for (size_t i = 0; i < MediaFlowTable::capacity; ++i) {
        EXPECT_TRUE(table.admit(flows[i], 1s).empty());
        table.vouch(flows[i].get(), 1s);
    }
    EXPECT_EQ(table.admit(flows.back(), 2s), (std::vector<std::shared_ptr<UdpFlow>>{flows.back()}));
    EXPECT_EQ(table.size(), MediaFlowTable::capacity);
    // Past the hold the oldest vouched flow is an ordinary one again.
    EXPECT_EQ(table.admit(flows.back(), 1s + MediaFlowTable::vouchedHold + 1s),
              (std::vector<std::shared_ptr<UdpFlow>>{flows[0]}));
}

}  // namespace
}  // namespace orvane
