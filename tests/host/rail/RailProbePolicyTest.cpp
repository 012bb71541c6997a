#include "host/rail/RailProbePolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace rail_probe_policy_test {
namespace {

using Policy = RailProbePolicy;

OVRailWindowItem item(std::string id, int32_t pid, OVRailWindowItem::Frame frame, std::string title = {},
                      bool onScreen = true, std::string appName = "Pages") {
    return {.id = std::move(id),
            .windowNumber = 0,
            .pid = pid,
            .appName = std::move(appName),
            .title = std::move(title),
            .frame = frame,
            .isOnScreen = onScreen};
}

AXWindowProbe probe(std::string title, std::optional<Rect> frame, bool focused = false,
                    std::string subrole = "AXStandardWindow") {
    return {.role = "AXWindow",
            .subrole = std::move(subrole),
            .frame = frame,
            .title = std::move(title),
            .isFocusedOrMain = focused};
}

TEST(RailProbePolicyTest, ResolveActiveWindowID) {
    const auto a = item("a", 7, {0, 0, 800, 600}, "Report");
    const auto b = item("b", 7, {10, 10, 800, 600}, "Notes");
    const auto c = item("c", 7, {500, 300, 700, 500}, "Report");
    const auto other = item("o", 9, {0, 0, 800, 600});
    const auto offA = item("offA", 7, {0, 0, 800, 600}, "", false);
    const auto offO = item("offO", 9, {0, 0, 800, 600}, "", false);
    const struct {
        std::string what;
        std::vector<OVRailWindowItem> items;
        int32_t front;
        std::vector<AXWindowProbe> probes;
        std::optional<std::string> active;
        bool probed;
    } cases[] = {
        {"empty rail", {}, 7, {}, std::nullopt, false},
        {"front app off screen: first on-screen item", {offA, other}, 7, {}, "o", false},
        {"nothing on screen: the first item", {offO, offA}, 7, {}, "offO", false},
        {"one on-screen item of the front app", {other, a}, 7, {}, "a", false},
        {"near frames, titles decide", {a, b}, 7, {probe("Notes - Pages", Rect{5, 5, 800, 600}, true)}, "b", true},
        {"near frames, equal titles: rail order", {c, a, b}, 7, {probe("Zed", Rect{5, 5, 800, 600}, true)}, "a", true},
        {"no near item: by title", {a, b, c}, 7, {probe("Report", Rect{900, 900, 300, 300}, true)}, "a", true},
        {"no near item, no title: first", {b, c}, 7, {probe("", Rect{900, 900, 300, 300}, true)}, "b", true},
        {"no focused probe: first", {b, c}, 7, {probe("Report", Rect{500, 300, 700, 500})}, "b", true},
        {"an ineligible focused probe is skipped",
         {b, c},
         7,
         {probe("Report", Rect{500, 300, 700, 500}, true, "AXFloatingWindow")},
         "b",
         true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        bool probed = false;
        const auto active = Policy::resolveActiveWindowID(each.items, each.front, [&] {
            probed = true;
            return each.probes;
        });
        EXPECT_EQ(active, each.active);
        EXPECT_EQ(probed, each.probed);
    }
}

TEST(RailProbePolicyTest, MatchProbeScoresFrameFocusAndTitle) {
    const auto target = item("wid:1", 7, {100, 100, 800, 600}, "Report");
    const auto untitled = item("wid:1", 7, {100, 100, 800, 600}, "");
    const struct {
        std::string what;
        OVRailWindowItem item;
        std::vector<AXWindowProbe> probes;
        bool avoidFocused;
        bool strict;
        std::optional<size_t> match;
    } cases[] = {
        {"an exact frame beats one 25 points off",
         {untitled},
         {probe("", Rect{125, 100, 800, 600}), probe("", Rect{100, 100, 800, 600})},
         false,
         false,
         1},
        {"identical twins: the focused one first",
         {target},
         {probe("Report", Rect{100, 100, 800, 600}, true), probe("Report", Rect{100, 100, 800, 600})},
         false,
         false,
         0},
        {"identical twins, avoiding the focused one",
         {target},
         {probe("Report", Rect{100, 100, 800, 600}, true), probe("Report", Rect{100, 100, 800, 600})},
         true,
         false,
         1},
        {"one candidate is never penalised for focus",
         {target},
         {probe("Report", Rect{0, 0, 300, 300}, true)},
         true,
         false,
         0},
        {"the title outweighs a small frame difference",
         {target},
         {probe("Else", Rect{100, 100, 800, 600}), probe("Report", Rect{110, 100, 800, 600})},
         false,
         false,
         1},
        {"a missing frame costs more than any title gains",
         {target},
         {probe("Else", Rect{100, 100, 800, 600}), probe("Report", std::nullopt)},
         false,
         false,
         0},
        {"strict: one close candidate with another title is strong",
         {target},
         {probe("Else", Rect{110, 100, 800, 600})},
         false,
         true,
         0},
        {"strict: beside a second weak candidate it gives none",
         {target},
         {probe("Else", Rect{110, 100, 800, 600}), probe("Other", Rect{900, 100, 800, 600})},
         false,
         true,
         std::nullopt},
        {"strict: no eligible window, any window of the app",
         {untitled},
         {probe("", Rect{100, 100, 100, 50}, false, "AXFloatingWindow")},
         false,
         true,
         0},
        {"not strict: ineligible windows never match",
         {untitled},
         {probe("", Rect{100, 100, 100, 50}, false, "AXFloatingWindow")},
         false,
         false,
         std::nullopt},
        {"no candidates", {target}, {}, false, false, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(Policy::matchProbe(each.item, each.probes, each.avoidFocused, each.strict), each.match);
    }
}

}  // namespace
}  // namespace rail_probe_policy_test
}  // namespace orvane
