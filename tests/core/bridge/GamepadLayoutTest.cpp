#include <gtest/gtest.h>

#include <cmath>

#include "core/bridge/GamepadLayout.h"

namespace orvane::GamepadLayout {
namespace {

const Button& find(const ActionRPG& layout, const std::string& id) {
    for (const auto& button : layout.buttons) {
        if (button.id == id) return button;
    }
    static const Button none;
    ADD_FAILURE() << "no button " << id;
    return none;
}

// To the digits the worked examples give.
void expectRect(const Rect& got, const Rect& want, double digits) {
    EXPECT_NEAR(got.x, want.x, digits);
    EXPECT_NEAR(got.y, want.y, digits);
    EXPECT_NEAR(got.width, want.width, digits);
    EXPECT_NEAR(got.height, want.height, digits);
}

std::vector<std::string> ids(const ActionRPG& layout) {
    std::vector<std::string> list;
    for (const auto& button : layout.buttons) list.push_back(button.id);
    return list;
}

const std::vector<std::string> tenIDs{"atk",   "dodge",  "jump",  "heavy", "guard",
                                      "skill", "lockon", "wheel", "back",  "start"};

TEST(GamepadLayoutTest, PortraitPhoneIsCompact) {
    const auto layout = actionRPG({.width = 390, .height = 844, .safeTop = 47, .safeBottom = 34});
    expectRect(layout.safeBounds, {16, 101, 358, 697}, 1e-9);
    expectRect(layout.toolbarBand, {16, 55, 358, 34}, 1e-9);
    EXPECT_NEAR(layout.leftStickRadius, 51.91, 0.005);
    EXPECT_NEAR(layout.leftStickCenter.x, 75.91, 0.005);
    EXPECT_NEAR(layout.leftStickCenter.y, 702.09, 0.005);
    expectRect(find(layout, "atk").rect, {301.98, 689.98, 68.02, 68.02}, 0.005);
    expectRect(find(layout, "dodge").rect, {237.44, 700.72, 46.54, 46.54}, 0.005);
    expectRect(find(layout, "skill").rect, {326, 109, 48, 48}, 1e-9);
    expectRect(find(layout, "back").rect, {135, 774, 52, 28}, 1e-9);
    EXPECT_FALSE(find(layout, "back").isCircle);
    EXPECT_TRUE(find(layout, "atk").isCircle);
    EXPECT_EQ(ids(layout), tenIDs);
}

TEST(GamepadLayoutTest, LandscapePhoneIsRegular) {
    const auto layout =
        actionRPG({.width = 844, .height = 390, .safeTop = 0, .safeLeft = 47, .safeBottom = 21, .safeRight = 47});
    expectRect(layout.safeBounds, {59, 58, 726, 299}, 1e-9);
    EXPECT_NEAR(layout.leftStickRadius, 66.31, 0.005);
    EXPECT_NEAR(layout.leftStickCenter.x, 151.31, 0.005);
    EXPECT_NEAR(layout.leftStickCenter.y, 272.69, 0.005);
    expectRect(find(layout, "atk").rect, {692.32, 273.88, 78, 78}, 0.005);
    expectRect(find(layout, "dodge").rect, {591.225, 287.505, 50.75, 50.75}, 0.0005);
    // Pushed left against the right edge of the play area.
    expectRect(find(layout, "guard").rect, {736.25, 178.80, 48.75, 48.75}, 0.005);
    EXPECT_DOUBLE_EQ(find(layout, "guard").rect.x + 48.75, 785);
    EXPECT_EQ(ids(layout), tenIDs);
}

TEST(GamepadLayoutTest, VariantsSoulsStyleAndTinyScreens) {
    const auto compact = actionRPG({.width = 499, .height = 900});
    const auto regular = actionRPG({.width = 500, .height = 900});
    EXPECT_EQ(compact.safeBounds.x, 16);  // the narrow margin
    EXPECT_EQ(regular.safeBounds.x, 20);
    EXPECT_EQ(find(compact, "wheel").rect.width, 48);
    EXPECT_EQ(find(regular, "wheel").rect.width, 54);

    for (const double width : {390.0, 844.0}) {
        SCOPED_TRACE(width);
        const ActionRPGInput input{.width = width, .height = 1234 - width, .safeTop = 20, .safeBottom = 20};
        const auto plain = actionRPG(input);
        auto souls = input;
        souls.soulsStyle = true;
        const auto withSouls = actionRPG(souls);
        ASSERT_EQ(withSouls.buttons.size(), 12u);
        EXPECT_EQ(std::vector<Button>(withSouls.buttons.begin(), withSouls.buttons.begin() + 10), plain.buttons);
        EXPECT_EQ(withSouls.buttons[10].id, "rt_direct");
        EXPECT_EQ(withSouls.buttons[11].id, "x_dodge");
    }

    for (const bool soulsStyle : {false, true}) {
        const auto tiny = actionRPG({.width = 200, .height = 200, .soulsStyle = soulsStyle});
        EXPECT_GE(tiny.safeBounds.width, 120);
        EXPECT_GE(tiny.safeBounds.height, 140);
        EXPECT_EQ(tiny.buttons.size(), soulsStyle ? 12u : 10u);
        // A play area narrower than the attack button puts it against the
        // right and bottom sides.
        const auto& atk = find(tiny, "atk");
        const auto& bounds = tiny.safeBounds;
        EXPECT_LE(atk.rect.x + atk.rect.width, bounds.x + bounds.width + 1e-9);
        EXPECT_LE(atk.rect.y + atk.rect.height, bounds.y + bounds.height + 1e-9);
    }
}

TEST(GamepadLayoutTest, ScaleGrowsOnlyTheActionButtonsAndTheStick) {
    const ActionRPGInput base{.width = 844, .height = 390, .safeLeft = 47, .safeBottom = 21, .safeRight = 47};
    auto bigger = base;
    bigger.baseScale = 1.2;
    const auto a = actionRPG(base), b = actionRPG(bigger);
    EXPECT_NEAR(find(b, "atk").rect.width, find(a, "atk").rect.width * 1.2, 1e-9);
    EXPECT_NEAR(b.leftStickRadius, a.leftStickRadius * 1.2, 1e-9);
    for (const char* id : {"skill", "lockon", "wheel", "back", "start"}) {
        EXPECT_EQ(find(b, id).rect.width, find(a, id).rect.width) << id;
    }
}

}  // namespace
}  // namespace orvane::GamepadLayout
