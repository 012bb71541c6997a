#include "host/rail/RailEnumerationPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvane {
namespace rail_enumeration_policy_test {
namespace {

using Policy = RailEnumerationPolicy;
constexpr int32_t ownPid = 100;

WindowListEntry listEntry(uint32_t number, int32_t pid, Rect bounds, bool onScreen = true, std::string name = "W") {
    return {.number = number,
            .layer = 0,
            .ownerPid = pid,
            .ownerName = "App",
            .name = std::move(name),
            .bounds = bounds,
            .isOnScreen = onScreen};
}

TEST(RailEnumerationPolicyTest, ListFilterKeepsOnlyRealAppWindows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto with = [](WindowListEntry entry, auto change) {
        change(entry);
        return entry;
    };
    const WindowListEntry plain = listEntry(7, 300, {100, 100, 800, 600});
    auto bounded = [&](Rect bounds) {
        WindowListEntry entry = plain;
        entry.bounds = bounds;
        return entry;
    };
    const struct {
        std::string what;
        WindowListEntry entry;
        bool kept;
    } cases[] = {
        {"plain", plain, true},
        {"no alpha key", with(plain, [](auto& e) { e.alpha.reset(); }), true},
        {"alpha 0.005", with(plain, [](auto& e) { e.alpha = 0.005; }), false},
        {"alpha 0.02", with(plain, [](auto& e) { e.alpha = 0.02; }), true},
        {"layer 3", with(plain, [](auto& e) { e.layer = 3; }), false},
        {"no layer", with(plain, [](auto& e) { e.layer.reset(); }), false},
        {"own process", with(plain, [](auto& e) { e.ownerPid = ownPid; }), false},
        {"pid 0", with(plain, [](auto& e) { e.ownerPid = 0; }), false},
        {"no pid", with(plain, [](auto& e) { e.ownerPid.reset(); }), false},
        {"the Dock in Chinese", with(plain, [](auto& e) { e.ownerName = "\xE7\xA8\x8B\xE5\xBA\x8F\xE5\x9D\x9E"; }),
         false},
        {"Spotlight", with(plain, [](auto& e) { e.ownerName = "Spotlight"; }), false},
        {"no owner name", with(plain, [](auto& e) { e.ownerName.reset(); }), true},
        {"no bounds", with(plain, [](auto& e) { e.bounds.reset(); }), false},
        {"NaN bounds", bounded({nan, 0, 800, 600}), false},
        {"huge bounds", bounded({0, 0, 1e300, 600}), false},
        {"23 wide", bounded({0, 0, 23, 600}), false},
        {"24 x 20", bounded({0, 0, 24, 20}), true},
        {"no number", with(plain, [](auto& e) { e.number.reset(); }), false},
        {"number 0", with(plain, [](auto& e) { e.number = 0; }), false},
        {"off-screen menu-bar strip", listEntry(8, 300, {0, 0, 1440, 30}, false, ""), false},
        {"on-screen menu-bar strip", listEntry(8, 300, {0, 0, 1440, 30}, true, ""), true},
        {"named off-screen strip", listEntry(8, 300, {0, 0, 1440, 30}, false, "Bar"), true},
        {"off-screen 500 square at x 0", listEntry(9, 300, {0, 200, 500, 500}, false), false},
        {"off-screen 500 square at x 10", listEntry(9, 300, {10, 200, 500, 500}, false), true},
        {"off-screen 64 square at x 1", listEntry(9, 300, {1, 200, 64.5, 63.5}, false), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(Policy::keptEntry(each.entry, 4, ownPid).has_value(), each.kept);
    }
    const auto kept = Policy::keptEntry(plain, 4, ownPid);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (CGWindowEntry{7, 300, {100, 100, 800, 600}, true, 4, "W"}));
}

TEST(RailEnumerationPolicyTest, ScanCountsEveryListPositionAndCandidatesFollowTheWorkspace) {
    const std::vector<WindowListEntry> list = {
        listEntry(1, 300, {0, 0, 10, 10}),  // dropped, but position 0 is spent
        listEntry(2, 300, {0, 0, 800, 600}),
        listEntry(3, 400, {0, 0, 800, 600}),
        listEntry(4, 500, {0, 0, 800, 600}),
    };
    const auto scan = Policy::scanWindowList(list, ownPid);
    EXPECT_EQ(scan.keptNumbers, (WindowNumberSet{2, 3, 4}));
    ASSERT_EQ(scan.entriesByPid.at(300).size(), 1u);
    EXPECT_EQ(scan.entriesByPid.at(300)[0].zIndex, 1);

    const std::vector<RunningApplication> apps = {
        {.pid = 500, .bundleIdentifier = "com.quenlyworks.korvell.mac", .localizedName = "Korvell"},
        {.pid = 300, .localizedName = "Notes"},
        {.pid = 400, .localizedName = "Agent", .activationPolicy = ActivationPolicy::accessory},
        {.pid = 600, .localizedName = "Hidden", .isHidden = true},
        {.pid = 700, .localizedName = "Idle"},
        {.pid = 800, .localizedName = "Spotlight", .isHidden = true},
        {.pid = 900, .localizedName = "Gone", .isTerminated = true, .isHidden = true},
        {.pid = ownPid, .localizedName = "Orvane", .isHidden = true},
    };
    std::vector<int32_t> pids;
    for (const auto& candidate : Policy::candidateApps(apps, ownPid, scan)) pids.push_back(candidate.pid);
    EXPECT_EQ(pids, (std::vector<int32_t>{300, 600}));

    const std::vector<RunningApplication> badNames = {
        {.pid = 600, .bundleIdentifier = "org.\xC0x", .localizedName = "Caf\xFF", .isHidden = true}};
    const auto candidates = Policy::candidateApps(badNames, ownPid, scan);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].appName, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(candidates[0].bundleID, "org.\xEF\xBF\xBDx");
}

CGWindowEntry entry(int64_t wid, Rect rect, bool onScreen, std::string name = {}) {
    return {.wid = wid, .pid = 300, .rect = rect, .isOnScreen = onScreen, .zIndex = wid, .cgName = std::move(name)};
}

TEST(RailEnumerationPolicyTest, ChooseEntryByGeometryThenTitleThenShape) {
    const Rect frame{100, 100, 800, 600};
    const struct {
        std::string what;
        std::vector<CGWindowEntry> entries;
        std::vector<std::string> names;
        std::string title;
        std::vector<bool> taken;
        std::optional<size_t> chosen;
    } cases[] = {
        {"15 points off in every measure still matches by geometry",
         {entry(1, {300, 300, 400, 300}, true, "Other"), entry(2, {115, 85, 815, 585}, false)},
         {"other", ""},
         "Doc",
         {false, false},
         1},
        {"the closest geometry wins",
         {entry(1, {110, 110, 800, 600}, false), entry(2, {101, 100, 800, 600}, false)},
         {"", ""},
         "",
         {false, false},
         1},
        {"21 points off in one measure: the title decides",
         {entry(1, {121, 100, 800, 600}, true, "Else"), entry(2, {900, 900, 300, 300}, false, "Doc")},
         {"else", "doc"},
         "Doc",
         {false, false},
         1},
        {"an equal title on stage beats a prefix",
         {entry(1, {0, 0, 800, 600}, false, "Doc"), entry(2, {900, 0, 400, 300}, true, "Doc 2")},
         {"doc", "doc 2"},
         "DOC",
         {false, false},
         0},
        {"equal titles rank on stage before strip before the rest",
         {entry(1, {0, 0, 800, 600}, false, "Doc"), entry(2, {0, 0, 100, 80}, true, "Doc")},
         {"doc", "doc"},
         "Doc",
         {false, false},
         1},
        {"a taken entry is never chosen again",
         {entry(1, {100, 100, 800, 600}, false)},
         {""},
         "",
         {true},
         std::nullopt},
        {"no title match: the first on stage",
         {entry(1, {0, 0, 800, 600}, false, "A"), entry(2, {0, 0, 100, 80}, true), entry(3, {0, 0, 900, 700}, true)},
         {"a", "", ""},
         "Zed",
         {false, false, false},
         2},
        {"then the first strip window",
         {entry(1, {0, 0, 800, 600}, false), entry(2, {0, 0, 100, 80}, true)},
         {"", ""},
         "",
         {false, false},
         1},
        {"then the first named one",
         {entry(1, {0, 0, 800, 600}, false), entry(2, {0, 0, 900, 700}, false, "B")},
         {"", "b"},
         "",
         {false, false},
         1},
        {"then the app's only entry", {entry(1, {0, 0, 800, 600}, false)}, {""}, "", {false}, 0},
        {"two unnamed off-screen entries: none",
         {entry(1, {0, 0, 800, 600}, false), entry(2, {0, 0, 900, 700}, false)},
         {"", ""},
         "",
         {false, false},
         std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(Policy::chooseEntry(frame, each.title, each.entries, each.names, each.taken), each.chosen);
    }
}

TEST(RailEnumerationPolicyTest, AxWindowKeysFromTitleOrSize) {
    EXPECT_EQ(Policy::axWindowKey("Inbox", 1, 0, {0, 0, 800, 600}, 0), "Inbox");
    EXPECT_EQ(Policy::axWindowKey("Untitled", 2, 1, {0, 0, 800, 600}, 3), "Untitled:1");
    EXPECT_EQ(Policy::axWindowKey("", 0, 0, {0, 0, 640, 480.7}, 2), "640x480:2");
    EXPECT_EQ(Policy::axWindowKey("", 0, 0, {0, 0, 1e9, 999.99}, 0), "1000000000x999:0");
}

CrossSpaceCGWindowInfo leftover(int64_t wid, Rect rect, int64_t zIndex) {
    return {.wid = wid, .rect = rect, .isOnScreen = false, .zIndex = zIndex};
}

TEST(RailEnumerationPolicyTest, CrossSpaceSelection) {
    const std::vector<Rect> displays = {{0, 0, 1440, 900}};
    const std::vector<Rect> none;
    const auto a = leftover(1, {3000, 3000, 900, 700}, 5);  // off every display
    const auto b = leftover(2, {100, 100, 900, 700}, 3);    // visible
    const auto c = leftover(3, {200, 200, 900, 700}, 8);    // visible, further back
    const auto full = leftover(4, {4, -3, 1444, 905}, 9);   // fills the display
    const auto strip = leftover(5, {10, 300, 120, 90}, 1);  // a strip thumbnail
    const auto tiny = leftover(6, {10, 300, 60, 60}, 0);    // too small to be either
    const struct {
        std::string what;
        std::vector<CrossSpaceCGWindowInfo> leftovers;
        std::vector<Rect> displays;
        std::vector<Rect> minimized;
        WindowNumberSet known;
        bool hasEligible;
        std::vector<int64_t> selected;
    } cases[] = {
        {"only minimised windows: nothing", {b}, displays, {{0, 0, 1, 1}}, {2}, false, {}},
        {"known windows, then display-sized ones", {a, full, b}, displays, {}, {1}, true, {1, 4}},
        {"with an eligible window nothing else", {b, c}, displays, {}, {}, true, {}},
        {"no answer: the front-most visible one", {a, c, b}, displays, {}, {}, false, {2}},
        {"a strip thumbnail counts", {c, strip, tiny}, displays, {}, {}, false, {5}},
        {"nothing visible: nothing", {a, tiny}, displays, {}, {}, false, {}},
        {"no displays known: by position",
         {leftover(7, {-50, 0, 900, 700}, 0), leftover(8, {-40, 0, 900, 700}, 2)},
         none,
         {},
         {},
         false,
         {8}},
        {"fewer minimised frames than leftovers: still selects", {b, c}, displays, {{0, 0, 1, 1}}, {}, false, {2}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::vector<int64_t> selected;
        for (const auto& window : Policy::selectCrossSpaceWindows(each.leftovers, each.displays, each.minimized,
                                                                  each.known, each.hasEligible)) {
            selected.push_back(window.wid);
        }
        EXPECT_EQ(selected, each.selected);
    }
}

RankedItem ranked(std::string id, bool onStage, bool strip, double stripY, int64_t z) {
    return {.item = {.id = std::move(id)},
            .isFullOnStage = onStage,
            .isStageStrip = strip,
            .stripY = stripY,
            .cgZIndex = z};
}

TEST(RailEnumerationPolicyTest, RankingPutsTheStageFirstThenStripRowsThenListOrder) {
    const struct {
        std::string what;
        std::vector<RankedItem> items;
        std::vector<std::string> order;
    } cases[] = {
        {"on stage at 5 before a strip at 1",
         {ranked("s", false, true, 10, 1), ranked("f", true, false, 99999, 5)},
         {"f", "s"}},
        {"strips 2 points apart by list order",
         {ranked("a", false, true, 100, 7), ranked("b", false, true, 102, 3)},
         {"b", "a"}},
        {"strips in two rows by y", {ranked("a", false, true, 200, 3), ranked("b", false, true, 100, 7)}, {"b", "a"}},
        {"stage by list order", {ranked("x", true, false, 99999, 4), ranked("y", true, false, 99999, 2)}, {"y", "x"}},
        {"then by id",
         {ranked("pid:9:main", false, false, 99999, 99999), ranked("pid:1:main", false, false, 99999, 99999)},
         {"pid:1:main", "pid:9:main"}},
        {"others after strips", {ranked("o", false, false, 99999, 0), ranked("s", false, true, 500, 9)}, {"s", "o"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::vector<std::string> order;
        for (const auto& item : Policy::rank(each.items)) order.push_back(item.id);
        EXPECT_EQ(order, each.order);
    }
}

AXWindowProbe probe(std::string title, Rect frame, bool minimized = false) {
    return {.role = "AXWindow",
            .subrole = "AXStandardWindow",
            .frame = frame,
            .isMinimized = minimized,
            .title = std::move(title)};
}

std::vector<std::string> idsOf(const std::vector<OVRailWindowItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

TEST(RailEnumerationPolicyTest, AssembleNamesWindowsTheListLacks) {
    const CandidateApp mail{.pid = 412, .appName = "Mail", .bundleID = "com.apple.mail"};
    const struct {
        std::string what;
        std::vector<AXWindowProbe> probes;
        std::vector<std::string> ids;
    } cases[] = {
        {"one window is the app's main", {probe("Inbox", {0, 0, 800, 600})}, {"pid:412:main"}},
        {"titles, then size and index",
         {probe("Inbox \xE2\x80\x94 Mail", {0, 0, 900, 700}), probe("", {0, 0, 800, 600}),
          probe("", {0, 0, 640, 480.7})},
         {"pid:412:ax:640x480:2", "pid:412:ax:800x600:1", "pid:412:ax:Inbox"}},
        {"a title twice counts up",
         {probe("Untitled", {0, 0, 800, 600}), probe("Untitled", {10, 10, 800, 600}), probe("Draft", {0, 0, 500, 400})},
         {"pid:412:ax:Draft", "pid:412:ax:Untitled:0", "pid:412:ax:Untitled:1"}},
        {"minimised and small windows are not offered",
         {probe("Min", {0, 0, 800, 600}, true), probe("Small", {0, 0, 150, 100}), probe("Real", {0, 0, 800, 600})},
         {"pid:412:main"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const std::vector<std::vector<AXWindowProbe>> probes = {each.probes};
        const auto out = Policy::assemble({.candidates = {&mail, 1}, .probes = probes});
        EXPECT_EQ(idsOf(out.items), each.ids);
        for (const auto& item : out.items) {
            EXPECT_EQ(item.windowNumber, 0);
            EXPECT_FALSE(item.isOnScreen);
            EXPECT_EQ(item.appName, "Mail");
        }
    }
}

TEST(RailEnumerationPolicyTest, AssembleForgetsMinimisedWindowsAndLearnsMatchedOnes) {
    CandidateApp notes{.pid = 300, .appName = "Notes"};
    notes.cgEntries = {entry(11, {0, 0, 800, 600}, false, "A"), entry(12, {50, 50, 700, 500}, false, "B")};
    const WindowNumberSet kept = {11, 12, 99};
    // Three minimised windows over two entries: no item, no live number.
    const std::vector<std::vector<AXWindowProbe>> minimised = {{probe("A", {0, 0, 800, 600}, true),
                                                                probe("B", {900, 900, 300, 300}, true),
                                                                probe("C", {5, 5, 400, 300}, true)}};
    auto out = Policy::assemble({.candidates = {&notes, 1}, .probes = minimised, .keptNumbers = &kept});
    EXPECT_TRUE(out.items.empty());
    EXPECT_EQ(out.minimized, (WindowNumberSet{11, 12}));
    EXPECT_EQ(out.liveCGWindowIDs, (WindowNumberSet{99}));
    EXPECT_TRUE(out.learned.empty());

    // One matched window is learned with its title and accessibility frame;
    // the other entry, known from an earlier run, keeps the cached title.
    const std::vector<std::vector<AXWindowProbe>> one = {{probe("A \xE2\x80\x94 Notes", {2, 3, 800, 600})}};
    const KnownRailWindows known = {{12, {.pid = 300, .title = "Cached", .frame = {1, 2, 3, 4}}}};
    out = Policy::assemble({.candidates = {&notes, 1}, .probes = one, .knownWindows = &known, .keptNumbers = &kept});
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0].id, "wid:11");
    EXPECT_EQ(out.items[0].title, "A");
    EXPECT_EQ(out.items[0].frame, (OVRailWindowItem::Frame{2, 3, 800, 600}));
    EXPECT_EQ(out.items[1].id, "wid:12");
    EXPECT_EQ(out.items[1].title, "Cached");
    EXPECT_EQ(out.items[1].frame, (OVRailWindowItem::Frame{1, 2, 3, 4}));
    EXPECT_EQ(out.learned, (KnownRailWindows{{11, {.pid = 300, .title = "A", .frame = {2, 3, 800, 600}}}}));
    EXPECT_EQ(out.liveCGWindowIDs, kept);
}

TEST(RailEnumerationPolicyTest, AppSharesCombineAsOneAssemblyUnlessTheListRepeatsANumber) {
    // Notes minimises its window 12; Mail lists a window the engine knows.
    CandidateApp notes{.pid = 300, .appName = "Notes"};
    notes.cgEntries = {entry(11, {0, 0, 800, 600}, true, "A"), entry(12, {50, 50, 700, 500}, false, "B")};
    const std::vector<AXWindowProbe> notesProbes = {probe("A", {0, 0, 800, 600}), probe("B", {50, 50, 700, 500}, true)};
    auto mailWith = [](int64_t number) {
        CandidateApp mail{.pid = 412, .appName = "Mail"};
        mail.cgEntries = {entry(number, {50, 50, 700, 500}, false)};
        mail.cgEntries[0].pid = 412;
        return mail;
    };
    const KnownRailWindows known = {{12, {.pid = 412, .title = "Known"}}, {21, {.pid = 412, .title = "Known"}}};
    const Policy::RunContext run{.knownWindows = &known};

    const struct {
        std::string what;
        int64_t mailNumber;
        std::vector<std::string> ids;  // of the assembly in order
        WindowNumberSet live;
    } cases[] = {
        {"numbers apart", 21, {"wid:11", "wid:21"}, {11, 21}},
        // A faulty list gives 12 to Mail too: Notes' minimised 12 hides it,
        // which Mail's share alone cannot know.
        {"a repeated number", 12, {"wid:11"}, {11}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const CandidateApp apps[] = {notes, mailWith(each.mailNumber)};
        const std::vector<std::vector<AXWindowProbe>> probes = {notesProbes, {}};
        const WindowNumberSet kept = {11, 12, each.mailNumber};
        const auto ordered =
            Policy::assemble({.candidates = apps, .probes = probes, .knownWindows = &known, .keptNumbers = &kept});
        EXPECT_EQ(idsOf(ordered.items), each.ids);
        EXPECT_EQ(ordered.liveCGWindowIDs, each.live);

        std::vector<Policy::AppShare> shares;
        for (size_t k = 0; k < 2; ++k) shares.push_back(Policy::assembleApp(apps[k], probes[k], run));
        const auto combined = Policy::combine(std::move(shares), kept);
        EXPECT_EQ(idsOf(combined.items),
                  (std::vector<std::string>{"wid:11", "wid:" + std::to_string(each.mailNumber)}));
        EXPECT_EQ(combined.learned, ordered.learned);
        EXPECT_EQ(combined.minimized, ordered.minimized);

        // Taken in as the apps answer, the last one first: the same run
        // when no number repeats.
        if (each.mailNumber == 12) continue;
        Policy::ShareFold fold(2, kept);
        for (size_t k = 2; k-- > 0;) fold.add(k, Policy::assembleApp(apps[k], probes[k], run));
        const auto folded = std::move(fold).finish();
        EXPECT_EQ(idsOf(folded.items), each.ids);
        EXPECT_EQ(folded.liveCGWindowIDs, each.live);
        EXPECT_EQ(folded.learned, ordered.learned);
        EXPECT_EQ(folded.minimized, ordered.minimized);
    }
    // No app at all: every kept number is live.
    const WindowNumberSet someKept = {11, 12};
    EXPECT_EQ(Policy::ShareFold(0, someKept).finish().liveCGWindowIDs, someKept);

    // Both apps match a window 11: the later app's word is kept, as when
    // the shares are written in order.
    CandidateApp mail = mailWith(11);
    mail.cgEntries[0].rect = {0, 0, 800, 600};
    const CandidateApp both[] = {notes, mail};
    const std::vector<std::vector<AXWindowProbe>> bothProbes = {notesProbes, {probe("Inbox", {0, 0, 800, 600})}};
    const WindowNumberSet kept = {11, 12};
    const auto out =
        Policy::assemble({.candidates = both, .probes = bothProbes, .knownWindows = &known, .keptNumbers = &kept});
    ASSERT_TRUE(out.learned.contains(11));
    EXPECT_EQ(out.learned.at(11).pid, 412);
    EXPECT_EQ(out.learned.at(11).title, "Inbox");

    const std::vector<WindowListEntry> apart = {listEntry(12, 300, {0, 0, 800, 600}),
                                                listEntry(21, 412, {0, 0, 800, 600})};
    const std::vector<WindowListEntry> repeated = {listEntry(12, 300, {0, 0, 800, 600}),
                                                   listEntry(12, 412, {0, 0, 800, 600})};
    EXPECT_FALSE(Policy::scanWindowList(apart, ownPid).numbersRepeat);
    EXPECT_TRUE(Policy::scanWindowList(repeated, ownPid).numbersRepeat);
}

}  // namespace
}  // namespace rail_enumeration_policy_test
}  // namespace orvane
