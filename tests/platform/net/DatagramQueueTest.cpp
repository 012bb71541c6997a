#include "platform/net/DatagramQueue.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(DatagramQueueTest, KeepsOrderAcrossWrapsAndRefusesBeyondCountOrBytes) {
    DatagramQueue queue(3, 10);
    EXPECT_TRUE(queue.push(Bytes{1}));
    EXPECT_TRUE(queue.push(Bytes{2, 2}));
    EXPECT_TRUE(queue.push(Bytes{3, 3, 3}));
    EXPECT_FALSE(queue.push(Bytes{4})) << "count bound";
    queue.pop();
    EXPECT_FALSE(queue.push(Bytes(6, 5))) << "byte bound: 5 queued + 6 > 10";
    EXPECT_TRUE(queue.push(Bytes(5, 5)));
    EXPECT_EQ(queue.bytes(), 10u);
    std::vector<Bytes> drained;
    while (!queue.empty()) {
        drained.emplace_back(queue.front().begin(), queue.front().end());
        queue.pop();
    }
    EXPECT_EQ(drained, (std::vector<Bytes>{Bytes{2, 2}, Bytes{3, 3, 3}, Bytes(5, 5)}));
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(DatagramQueueTest, AnEmptyDatagramIsQueuedAndClearEmptiesEverything) {
    DatagramQueue queue(2, 100);
    EXPECT_TRUE(queue.push(Bytes{}));
    EXPECT_TRUE(queue.push(Bytes(100, 1)));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.front().empty());
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.push(Bytes(100, 1)));
}

}  // namespace
}  // namespace orvane
