// Two reliable-message sessions talking through a lossy, reordering link on
// virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/transport/RUDPSession.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/RUDPTestTraffic.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing_rudp::DeliveryLog;
using testing_rudp::LossyShim;

// One direction: datagrams cross the shim, then arrive 1 to 6 ms later, so
// they also overtake each other.
struct VirtualWire {
    VirtualWire(VirtualRuntime& runtime, uint32_t seed, double loss, double reorder)
        : queue(runtime.makeQueue("test.wire")), shim(seed, loss, reorder), delays(seed + 1) {}

    void carry(ByteView payload, bool encrypted, RUDPSession& to) {
        shim.pass(Bytes(payload.begin(), payload.end()), [&](const Bytes& datagram) {
            std::uniform_int_distribution<int> delayUs(1000, 6000);
            queue->asyncAfter(std::chrono::microseconds(delayUs(delays)),
                              [&to, datagram, encrypted] { to.ingest(datagram, encrypted); });
        });
    }

    std::shared_ptr<SerialQueue> queue;
    LossyShim shim;
    std::mt19937 delays;
};

TEST(RUDPSessionLinkTest, ThousandMessagesCrossALossyReorderingLinkExactlyOnceAndInOrder) {
    VirtualRuntime runtime;
    auto sender = RUDPSession::create(runtime);
    auto receiver = RUDPSession::create(runtime);
    VirtualWire forward(runtime, 11, 0.1, 0.1);
    VirtualWire backward(runtime, 23, 0.1, 0.1);
    const auto messages = testing_rudp::makeMessages(1000, 20'000, 7);
    constexpr size_t window = 64;  // messages in flight at once
    DeliveryLog log;
    std::vector<uint32_t> failed;

    sender->onSendRUDPPayload = [&](ByteView p, bool encrypted) { forward.carry(p, encrypted, *receiver); };
    receiver->onSendRUDPPayload = [&](ByteView p, bool encrypted) { backward.carry(p, encrypted, *sender); };
    sender->onDeliveryFailed = [&](uint32_t msgID, RUDPDeliveryFailure) { failed.push_back(msgID); };
    receiver->onCompleteMessageWithProtection = [&](ByteView message, bool wasEncrypted) {
        EXPECT_TRUE(wasEncrypted);
        const size_t delivered = log.add(message);
        if (delivered + window - 1 < messages.size()) {
            EXPECT_TRUE(sender->enqueueMessage(messages[delivered + window - 1], true));
        }
    };
    sender->start();
    receiver->start();
    for (size_t i = 0; i < window; ++i) ASSERT_TRUE(sender->enqueueMessage(messages[i], true));

    for (int step = 0; step < 12'000 && log.size() < messages.size(); ++step) runtime.advance(10ms);

    EXPECT_EQ(log.size(), messages.size());
    EXPECT_TRUE(log.messages() == messages) << "delivered out of order, twice or changed";
    EXPECT_TRUE(failed.empty());
    sender->stop();
    receiver->stop();
}

}  // namespace
}  // namespace orvane
