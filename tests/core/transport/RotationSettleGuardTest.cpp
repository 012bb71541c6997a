#include "core/transport/RotationSettleGuard.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/HostileDoubles.h"

namespace orvane {
namespace {

using Guard = RotationSettleGuard;
using Verdict = RotationFrameVerdict;

// `count` rows of the given black fraction each, appended to `rows`.
std::vector<RotationLumaRow> rowsOf(std::initializer_list<std::pair<int, double>> runs) {
    std::vector<RotationLumaRow> rows;
    for (auto [count, black] : runs) rows.insert(rows.end(), count, RotationLumaRow(black, 0.0));
    return rows;
}

TEST(RotationSettleGuardTest, LumaRowsAreClampedFractions) {
    EXPECT_EQ(RotationLumaRow(1.5, -0.2), RotationLumaRow(1.0, 0.0));
    EXPECT_EQ(RotationLumaRow(int64_t{3}, int64_t{1}, int64_t{4}), RotationLumaRow(0.75, 0.25));
    EXPECT_EQ(RotationLumaRow(int64_t{3}, int64_t{0}, int64_t{0}), RotationLumaRow(1.0, 0.0));  // over max(0, 1)
    EXPECT_EQ(RotationLumaRow(int64_t{-3}, int64_t{INT64_MAX}, int64_t{-9}), RotationLumaRow(0.0, 1.0));
    for (double bad : test::hostileDoubles) {
        const RotationLumaRow row(bad, bad);
        EXPECT_TRUE(row.blackFraction() >= 0 && row.blackFraction() <= 1) << bad;
    }
    EXPECT_EQ(RotationLumaRow(std::numeric_limits<double>::quiet_NaN(), 0.5).blackFraction(), 0);
}

TEST(RotationSettleGuardTest, ClassifiesTransitionFrames) {
    struct Case {
        const char* name;
        std::vector<RotationLumaRow> rows;
        Verdict expected;
    };
    const Case cases[] = {
        {"no rows", {}, Verdict::content()},
        {"black over life, B 0.68", rowsOf({{6, 1.0}, {4, 0.2}}), Verdict::partialBlack(true)},
        {"life over black", rowsOf({{4, 0.2}, {6, 1.0}}), Verdict::partialBlack(false)},
        {"near black", rowsOf({{10, 0.97}}), Verdict::solidBlack()},
        {"mean black just under 0.96", rowsOf({{10, 0.959}}), Verdict::partialBlack(true)},
        // Top band rows 0-5 all at 0.9; bottom band rows 6-9 with one living row of four (25%).
        {"top black, bottom not alive, B 0.81", rowsOf({{9, 0.9}, {1, 0.0}}), Verdict::content()},
        {"dark scene", rowsOf({{10, 0.6}}), Verdict::content()},
        {"one black row", rowsOf({{1, 0.95}}), Verdict::partialBlack(true)},
        {"white flash", std::vector<RotationLumaRow>(10, RotationLumaRow(0.0, 0.98)), Verdict::whiteFlash()},
        {"top band of 55 rows at 100", rowsOf({{55, 1.0}, {45, 0.0}}), Verdict::partialBlack(true)},
        {"54 black rows do not fill it", rowsOf({{54, 1.0}, {46, 0.0}}), Verdict::content()},
        {"bottom band of 33 rows at 100", rowsOf({{67, 0.89}, {33, 1.0}}), Verdict::partialBlack(false)},
        {"32 black rows do not fill it", rowsOf({{68, 0.89}, {32, 1.0}}), Verdict::content()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Guard::classify(c.rows), c.expected);
    }
}

TEST(RotationSettleGuardTest, HoldsUnsettledFramesForThreeSeconds) {
    const auto verdict = Guard::classify(rowsOf({{6, 1.0}, {4, 0.2}}));
    ASSERT_EQ(verdict, Verdict::partialBlack(true));
    EXPECT_TRUE(Guard::shouldHold(verdict, 0.0));
    EXPECT_TRUE(Guard::shouldHold(verdict, 3.0));
    EXPECT_FALSE(Guard::shouldHold(verdict, 3.01));
    EXPECT_FALSE(Guard::shouldHold(verdict, -0.01));
    EXPECT_FALSE(Guard::shouldHold(Verdict::content(), 1.0));
    for (double bad : test::hostileDoubles) {
        EXPECT_EQ(Guard::shouldHold(verdict, bad), bad >= 0 && bad <= 3) << bad;
    }
}

}  // namespace
}  // namespace orvane
