#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/designkit/OVInlineConfirm.h"
#include "core/designkit/OVKeycapRepeater.h"
#include "core/designkit/OVThrottledCommitter.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class OVTimedComponentsTest : public ::testing::Test {
  protected:
    // Milliseconds of virtual time since the test began.
    double elapsedMs() const { return static_cast<double>(runtime.clock().monotonicNs() - startNs) / 1e6; }
    void onMain(const std::function<void()>& work) { runtime.mainQueue()->sync(work); }

    VirtualRuntime runtime;
    const uint64_t startNs = runtime.clock().monotonicNs();
};

TEST_F(OVTimedComponentsTest, AHeldKeyFiresAtOnceThenRepeats) {
    std::vector<double> firings;
    const auto key = OVKeycapRepeater::make(runtime.mainQueue(), [&] { firings.push_back(elapsedMs()); });
    onMain([&] { key->pressStart(); });
    runtime.advance(500ms);
    onMain([&] { key->pressStart(); });  // the finger moves: no second press
    runtime.advance(500ms);
    onMain([&] { key->pressEnd(); });
    runtime.advance(2s);
    const std::vector<double> expected{0, 340, 412, 484, 556, 628, 700, 772, 844, 916, 988};
    ASSERT_EQ(firings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(firings[i], expected[i], 1e-6) << i;
}

TEST_F(OVTimedComponentsTest, TapsDisappearanceAndAccessibility) {
    int fired = 0;
    const auto key = OVKeycapRepeater::make(runtime.mainQueue(), [&] { ++fired; });
    onMain([&] { key->pressStart(); });
    runtime.advance(339ms);
    onMain([&] { key->pressEnd(); });
    runtime.advance(2s);
    EXPECT_EQ(fired, 1);  // a tap before 0.34 s

    onMain([&] { key->pressStart(); });
    runtime.advance(400ms);
    EXPECT_EQ(fired, 3);
    onMain([&] { key->disappear(); });
    EXPECT_FALSE(key->isPressing());
    runtime.advance(2s);
    EXPECT_EQ(fired, 3);  // stops at once

    onMain([&] { key->pressEnd(); });  // safe when idle
    onMain([&] { key->accessibilityAction(); });
    runtime.advance(2s);
    EXPECT_EQ(fired, 4);  // one firing, no repeat
}

TEST_F(OVTimedComponentsTest, AReleasedKeyNeverFiresAgain) {
    int fired = 0;
    auto key = OVKeycapRepeater::make(runtime.mainQueue(), [&] { ++fired; });
    onMain([&] { key->pressStart(); });
    key.reset();
    runtime.advance(2s);
    EXPECT_EQ(fired, 1);
}

TEST_F(OVTimedComponentsTest, AnUnansweredConfirmReverts) {
    int confirmed = 0, reverted = 0;
    const auto row = OVInlineConfirm::make(runtime.mainQueue(), [&] { ++confirmed; });
    row->onRevert = [&] { ++reverted; };
    onMain([&] { row->arm(); });
    runtime.advance(2499ms);
    EXPECT_TRUE(row->isArmed());
    runtime.advance(1ms);
    EXPECT_FALSE(row->isArmed());
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(reverted, 1);
}

TEST_F(OVTimedComponentsTest, AConfirmAt2400MsCallsOnceAndItsCancelledWaitChangesNothing) {
    int confirmed = 0, reverted = 0;
    const auto row = OVInlineConfirm::make(runtime.mainQueue(), [&] { ++confirmed; });
    row->onRevert = [&] { ++reverted; };
    onMain([&] { row->arm(); });
    runtime.advance(2400ms);
    onMain([&] { row->confirm(); });
    EXPECT_EQ(confirmed, 1);
    // Re-armed by hand after the confirm: the first wait, due at 2.5 s, must
    // not disarm the new row.
    onMain([&] { row->arm(); });
    runtime.advance(200ms);
    EXPECT_TRUE(row->isArmed());
    EXPECT_EQ(reverted, 0);
    runtime.advance(2400ms);
    EXPECT_FALSE(row->isArmed());
    EXPECT_EQ(reverted, 1);
    EXPECT_EQ(confirmed, 1);
}

TEST_F(OVTimedComponentsTest, CancelAndDisappear) {
    int confirmed = 0;
    const auto row = OVInlineConfirm::make(runtime.mainQueue(), [&] { ++confirmed; });
    onMain([&] {
        row->arm();
        row->cancel();
    });
    EXPECT_FALSE(row->isArmed());
    onMain([&] {
        row->arm();
        row->disappear();
    });
    runtime.advance(5s);
    EXPECT_TRUE(row->isArmed());  // the flag stays, the wait is gone
    EXPECT_FALSE(row->hasRevertTask());
    EXPECT_EQ(confirmed, 0);
}

class OVThrottledCommitterTest : public OVTimedComponentsTest {
  protected:
    std::shared_ptr<OVThrottledCommitter<int>> make() {
        return OVThrottledCommitter<int>::make(runtime.mainQueue(), 100ms, [this](const int& value) {
            commits.push_back({value, elapsedMs()});
        });
    }
    struct Commit {
        int value;
        double atMs;
        friend bool operator==(const Commit&, const Commit&) = default;
    };
    std::vector<Commit> commits;
};

TEST_F(OVThrottledCommitterTest, ABurstCommitsTheFirstAndTheNewest) {
    const auto committer = make();
    onMain([&] { committer->send(1); });
    runtime.advance(5ms);
    onMain([&] { committer->send(2); });
    runtime.advance(5ms);
    onMain([&] { committer->send(3); });
    runtime.advance(1s);
    EXPECT_EQ(commits, (std::vector<Commit>{{1, 0}, {3, 100}}));
    EXPECT_FALSE(committer->isTiming());  // the chain ended after one empty interval
    EXPECT_EQ(runtime.advance(1s), 0u);   // and no task runs
}

TEST_F(OVThrottledCommitterTest, EqualValuesAreNotCommittedAgain) {
    const auto committer = make();
    onMain([&] {
        committer->send(1);
        committer->send(1);
    });
    runtime.advance(300ms);
    onMain([&] { committer->send(1); });
    EXPECT_TRUE(committer->isTiming());  // nothing committed, but an interval runs
    runtime.advance(300ms);
    EXPECT_EQ(commits, (std::vector<Commit>{{1, 0}}));
}

TEST_F(OVThrottledCommitterTest, SyncFlushAndCancel) {
    const auto committer = make();
    onMain([&] {
        committer->sync(7);
        committer->send(7);
    });
    runtime.advance(300ms);
    EXPECT_TRUE(commits.empty());
    onMain([&] { committer->send(8); });
    EXPECT_EQ(commits, (std::vector<Commit>{{8, 300}}));

    onMain([&] {
        committer->send(9);   // pending during the interval
        committer->flush(4);  // commits now and drops 9
    });
    runtime.advance(1s);
    EXPECT_EQ(commits, (std::vector<Commit>{{8, 300}, {4, 300}}));

    onMain([&] { committer->send(5); });
    onMain([&] {
        committer->send(6);
        committer->cancel();
    });
    runtime.advance(1s);
    EXPECT_EQ(commits.back(), (Commit{5, 1300}));
    EXPECT_EQ(committer->last(), 5);
}

TEST_F(OVThrottledCommitterTest, AReleasedCommitterLeavesItsWaitWithoutEffect) {
    auto committer = make();
    onMain([&] {
        committer->send(1);
        committer->send(2);
    });
    committer.reset();
    runtime.advance(1s);
    EXPECT_EQ(commits, (std::vector<Commit>{{1, 0}}));
}

}  // namespace
}  // namespace orvane
