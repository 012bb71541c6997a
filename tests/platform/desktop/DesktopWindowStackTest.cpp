#include "platform/desktop/DesktopWindowStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace orvane {
namespace {

std::vector<uint32_t> order(const DesktopWindowStack& stack) {
    std::vector<uint32_t> numbers;
    for (const auto& window : stack.all()) numbers.push_back(window.number);
    return numbers;
}

class DesktopWindowStackTest : public ::testing::Test {
  protected:
    // Front to back: a panel at layer 20, then three normal windows.
    DesktopWindowStack stack{{{.number = 9, .ownerPid = 1, .layer = 20},
                              {.number = 3, .ownerPid = 2},
                              {.number = 4, .ownerPid = 3},
                              {.number = 5, .ownerPid = 2}}};
};

TEST_F(DesktopWindowStackTest, WindowsMoveOnlyWithinTheirLayer) {
    EXPECT_TRUE(stack.raise(5));
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{9, 5, 3, 4}));
    EXPECT_TRUE(stack.lower(5));
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{9, 3, 4, 5}));
    EXPECT_TRUE(stack.raise(9));
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{9, 3, 4, 5}));
    EXPECT_FALSE(stack.raise(77));
    EXPECT_FALSE(stack.lower(77));

    stack.setLayer(4, 25);
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{4, 9, 3, 5}));
    stack.setLayer(9, -1);
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{4, 3, 5, 9}));
}

TEST_F(DesktopWindowStackTest, NewWindowsGoInFrontOfTheirLayerWithFreshNumbers) {
    EXPECT_EQ(stack.open({.ownerPid = 3}), 10U);
    EXPECT_EQ(stack.open({.number = 7, .ownerPid = 2, .layer = 20}), 7U);
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{7, 9, 10, 3, 4, 5}));
    EXPECT_EQ(stack.numbersOf(2), (std::vector<uint32_t>{7, 3, 5}));
    EXPECT_DEATH(stack.open({.number = 3, .ownerPid = 2}), "window number taken");
}

TEST_F(DesktopWindowStackTest, ClosingAnOwnersWindowsKeepsTheOthersInOrder) {
    stack.closeAllOf(2);
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{9, 4}));
    stack.close(9);
    EXPECT_EQ(stack.find(9), nullptr);
    ASSERT_NE(stack.findFront([](const SceneWindow& window) { return window.ownerPid == 3; }), nullptr);
    EXPECT_DEATH(stack.close(9), "no window 9");
}

TEST_F(DesktopWindowStackTest, FindFollowsEveryChangeOfOrder) {
    const struct {
        const char* change;
        std::function<void(DesktopWindowStack&)> apply;
        uint32_t gone;
    } cases[] = {
        {"raise", [](auto& s) { s.raise(5); }, 0},
        {"lower", [](auto& s) { s.lower(3); }, 0},
        {"layer", [](auto& s) { s.setLayer(4, 30); }, 0},
        {"open", [](auto& s) { s.open({.number = 2, .ownerPid = 4, .layer = 20}); }, 0},
        {"close", [](auto& s) { s.close(3); }, 3},
        {"owner", [](auto& s) { s.closeAllOf(2); }, 5},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.change);
        each.apply(stack);
        for (const auto& window : stack.all()) {
            const auto* found = std::as_const(stack).find(window.number);
            ASSERT_EQ(found, &window);
            EXPECT_EQ(stack.find(window.number), &window);
        }
        if (each.gone != 0) {
            EXPECT_EQ(std::as_const(stack).find(each.gone), nullptr);
        }
    }
    EXPECT_EQ(order(stack), (std::vector<uint32_t>{4, 2, 9}));
}

}  // namespace
}  // namespace orvane
