// The pairing PIN on its own: what right, wrong and late codes do to it, with
// numbered PINs instead of random ones.

#include "core/bridge/KorvellPairingWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Verdict = KorvellPairingWindow::Verdict;
using Kind = Verdict::Kind;

class KorvellPairingWindowTest : public ::testing::Test {
  protected:
    KorvellPairingWindow window{20, [this] { return std::to_string(100000 + ++pinsMade); }};
    int pinsMade = 0;
    const KorvellPairingWindow::WallTime start = KorvellPairingWindow::WallTime{} + 1'000'000s;
};

TEST_F(KorvellPairingWindowTest, ARightCodePairsOnceAndStartsAFreshPin) {
    EXPECT_TRUE(window.needsOwnerPin(start));
    EXPECT_EQ(window.check("100001", start), Verdict{}) << "no PIN yet";
    window.makeOwnerPin(start);
    EXPECT_FALSE(window.needsOwnerPin(start + 299s));
    EXPECT_TRUE(window.needsOwnerPin(start + 300s));
    EXPECT_EQ(window.check("100001", start + 10s), (Verdict{.kind = Kind::paired}));
    EXPECT_EQ(window.pin(), "100002");
    EXPECT_EQ(window.expiresAt(), start + 310s);
    EXPECT_EQ(window.check("100001", start + 11s).kind, Kind::invalidCode) << "the used PIN is gone";
    EXPECT_EQ(window.check("100002", start + 311s), Verdict{}) << "too late";
}

TEST_F(KorvellPairingWindowTest, EveryFifthWrongCodeChangesThePinWithoutLengtheningIt) {
    window.makeOwnerPin(start);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto verdict = window.check("000000", start + 1s);
        EXPECT_EQ(verdict, (Verdict{.kind = Kind::invalidCode, .remaining = 5 - attempt, .rotated = attempt == 5}));
    }
    EXPECT_EQ(window.pin(), "100002");
    EXPECT_EQ(window.expiresAt(), start + 300s);
    EXPECT_EQ(window.check("000000", start + 1s).remaining, 4) << "a new PIN gets five tries again";
}

TEST_F(KorvellPairingWindowTest, TheTwentiethWrongCodeClosesPairingUntilTheOwnerMakesAPin) {
    window.makeOwnerPin(start);
    Verdict last;
    for (int attempt = 1; attempt <= 20; ++attempt) last = window.check("000000", start + 1s);
    EXPECT_EQ(last, (Verdict{.kind = Kind::invalidCode, .remaining = 0, .rotated = true}));
    EXPECT_TRUE(window.isClosed());
    EXPECT_EQ(window.expiresAt(), start + 1s);
    EXPECT_EQ(window.check(window.pin(), start + 1s), Verdict{}) << "even the current PIN no longer pairs";

    window.makeOwnerPin(start + 2s);
    EXPECT_FALSE(window.isClosed());
    EXPECT_EQ(window.check(window.pin(), start + 3s).kind, Kind::paired);
}

}  // namespace
}  // namespace orvane
