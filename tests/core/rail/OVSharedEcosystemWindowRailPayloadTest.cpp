#include "core/rail/OVSharedEcosystemWindowRailPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/rail/OVLinearWindowRailState.h"
#include "support/RailWindows.h"

namespace orvane {
namespace ov_shared_ecosystem_window_rail_payload_test {
namespace {

using Payload = OVSharedEcosystemWindowRailPayload;
using State = OVLinearWindowRailState;
using namespace std::chrono_literals;
using test::at;
using test::railID;
using test::railLetters;
using test::railWindows;

std::vector<std::string> ids(std::string_view letters) {
    std::vector<std::string> result;
    for (char letter : letters) result.push_back(railID(letter));
    return result;
}

std::string letters(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& id : list) text += (text.empty() ? "" : " ") + test::railLetter(id);
    return text;
}

// The local state before the payload arrives.
enum class Local { fresh, unlockedAt100, lockedAt200 };

State makeLocal(Local local) {
    State state(15s);
    const auto live = railWindows("ABCD");
    switch (local) {
        case Local::fresh: break;
        case Local::unlockedAt100: state.recordExternalFocus(railID('D'), at(100)); break;
        case Local::lockedAt200: state.focus(railID('D'), at(200), {.windows = live}); break;
    }
    return state;
}

struct ApplyCase {
    std::string_view name;
    Local local;
    double now;
    Payload payload;
    std::string_view liveLetters;
    bool applied;
    std::string_view rail;  // the locked rail afterwards, cursor marked; "" when unlocked
};

Payload unlockedAt(double uptime) { return {.senderPID = 4200, .updatedAtUptimeSeconds = uptime, .mruIDs = ids("BA")}; }
Payload lockedAt(double uptime, double step, std::string_view rail, int64_t cursor) {
    return {.senderPID = 4200,
            .updatedAtUptimeSeconds = uptime,
            .mruIDs = ids("BA"),
            .lockedRailIDs = ids(rail),
            .cursorIndex = cursor,
            .lastStepTimeSeconds = step,
            .isLocked = true,
            .lastSelectedID = railID(rail.empty() ? 'A' : rail[static_cast<size_t>(cursor)])};
}

TEST(OVSharedEcosystemWindowRailPayloadTest, ApplyRules) {
    auto version2 = unlockedAt(102);
    version2.version = 2;
    const ApplyCase cases[] = {
        {"version 2", Local::unlockedAt100, 101, version2, "ABCD", false, ""},
        {"never stamped", Local::fresh, 101, unlockedAt(0), "ABCD", false, ""},
        {"more than 5 s ahead", Local::fresh, 101, unlockedAt(106.01), "ABCD", false, ""},
        {"5 s ahead", Local::fresh, 101, unlockedAt(106), "ABCD", true, ""},
        {"not newer by 0.002", Local::unlockedAt100, 101, unlockedAt(100.001), "ABCD", false, ""},
        {"newer by 0.003", Local::unlockedAt100, 101, unlockedAt(100.003), "ABCD", true, ""},
        {"sibling lock 2 s older", Local::unlockedAt100, 101, lockedAt(98, 97, "ABC", 1), "ABCD", true, "A B* C"},
        {"sibling lock 3.5 s older", Local::unlockedAt100, 101, lockedAt(96.5, 97, "ABC", 1), "ABCD", false, ""},
        {"unlocked, not clearly after our step", Local::lockedAt200, 204, unlockedAt(202.5), "ABCD", false, "D*"},
        {"unlocked, clearly after our step", Local::lockedAt200, 204, unlockedAt(203.5), "ABCD", true, ""},
        {"sibling lock run out", Local::fresh, 120, lockedAt(119, 105, "ABC", 1), "ABCD", true, ""},
        {"locked, no id resolves", Local::fresh, 101, lockedAt(100, 99, "EF", 0), "ABCD", true, ""},
        {"B gone, cursor on D", Local::fresh, 101, lockedAt(100, 99, "ABCD", 3), "ACD", true, "A C D*"},
        {"D gone, cursor clamped", Local::fresh, 101, lockedAt(100, 99, "ABCD", 3), "ABC", true, "A B C*"},
        {"twice the same id", Local::fresh, 101, lockedAt(100, 99, "ABAC", 3), "ABC", true, "A B C*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state = makeLocal(c.local);
        const State before = state;
        const auto live = railWindows(c.liveLetters);
        EXPECT_EQ(state.applySharedPayload(c.payload, live, at(c.now)), c.applied);
        if (!c.applied) {
            EXPECT_EQ(state, before);
            continue;
        }
        EXPECT_EQ(letters(state.mruIDs()), letters(c.payload.mruIDs));
        EXPECT_EQ(state.lastSelectedID(), c.payload.lastSelectedID);
        EXPECT_GE(state.lastMutationTime(), c.payload.updatedAt());
        const auto locked = state.fastLockedSnapshot(at(c.now), std::nullopt);
        EXPECT_EQ(locked ? railLetters(locked->items, locked->activeIndex) : "", c.rail);
        if (!locked) {
            EXPECT_TRUE(state.lockedRail().empty());
        }
        EXPECT_EQ(state.lastUnlockedSnapshot(), before.lastUnlockedSnapshot());
    }
}

// A sibling's file may hold any finite number: far-out stamps convert without
// overflow, are refused, and a far-out step never locks.
TEST(OVSharedEcosystemWindowRailPayloadTest, FarOutTimesNeverLock) {
    const struct {
        std::string_view name;
        double updatedAt;
        double step;
        bool applied;
    } cases[] = {
        {"stamp far in the future", 1e300, 100, false},   {"stamp far in the past", -1e300, 100, false},
        {"stamp not a number", std::nan(""), 100, false}, {"step far in the future", 100, 1e300, true},
        {"step far in the past", 100, -1e300, true},      {"step not a number", 100, std::nan(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state(15s);
        EXPECT_EQ(state.applySharedPayload(lockedAt(c.updatedAt, c.step, "ABC", 1), railWindows("ABC"), at(101)),
                  c.applied);
        EXPECT_FALSE(state.isRailLocked(at(101)));
        EXPECT_TRUE(state.lockedRail().empty());
    }
    EXPECT_EQ(Payload::uptimeSeconds(Payload::uptimeTime(-1e300)), -4e9);
    EXPECT_EQ(Payload::uptimeSeconds(Payload::uptimeTime(1e300)), 4e9);
    EXPECT_EQ(Payload::uptimeSeconds(Payload::uptimeTime(12.25)), 12.25);
}

TEST(OVSharedEcosystemWindowRailPayloadTest, ApplyKeepsTheFirst64RecentIDs) {
    Payload payload = unlockedAt(50);
    payload.mruIDs.clear();
    for (int i = 0; i < 70; ++i) payload.mruIDs.push_back("wid:" + std::to_string(1000 + i));
    State state(15s);
    ASSERT_TRUE(state.applySharedPayload(payload, railWindows("AB"), at(50)));
    ASSERT_EQ(state.mruIDs().size(), 64u);
    EXPECT_EQ(state.mruIDs().front(), "wid:1000");
    EXPECT_EQ(state.mruIDs().back(), "wid:1063");
}

TEST(OVSharedEcosystemWindowRailPayloadTest, ExportFollowsTheLock) {
    State state = makeLocal(Local::lockedAt200);
    const Payload locked = state.exportSharedPayload(4100, at(201));
    EXPECT_EQ(locked.version, 1);
    EXPECT_EQ(locked.senderPID, 4100);
    EXPECT_EQ(locked.updatedAtUptimeSeconds, 201);
    EXPECT_TRUE(locked.isLocked);
    EXPECT_EQ(locked.lastStepTimeSeconds, 200);
    EXPECT_EQ(letters(locked.lockedRailIDs), "A B C D");
    EXPECT_EQ(locked.cursorIndex, 3);
    EXPECT_EQ(locked.lastSelectedID, railID('D'));

    const Payload expired = state.exportSharedPayload(4100, at(215));
    EXPECT_FALSE(expired.isLocked);
    EXPECT_TRUE(expired.lockedRailIDs.empty());
    EXPECT_EQ(expired.cursorIndex, 0);
    EXPECT_EQ(expired.lastStepTimeSeconds, 0);
    // A clock behind the last change still stamps the change.
    EXPECT_EQ(state.exportSharedPayload(4100, at(150)).updatedAtUptimeSeconds, 200);

    // What one engine exports, the other adopts as the same locked order.
    State sibling(15s);
    ASSERT_TRUE(sibling.applySharedPayload(*Payload::decodedText(*locked.encodedText()), railWindows("ABCD"), at(201)));
    EXPECT_EQ(sibling.lockedRail(), state.lockedRail());
    EXPECT_EQ(sibling.cursorIndex(), state.cursorIndex());
}

TEST(OVSharedEcosystemWindowRailPayloadTest, DecodeRefusesWhatIsNotAPayload) {
    const std::string good =
        R"({"version":1,"senderPID":7,"updatedAtUptime":1.5,"mruIDs":["wid:1"],"lockedRailIDs":[],)"
        R"("cursorIndex":0,"lastStepTime":0,"isLocked":false,"extra":[1,2]})";
    ASSERT_TRUE(Payload::decodedText(good));
    EXPECT_FALSE(Payload::decodedText(good)->lastSelectedID);

    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string bigList = [] {
        std::string list = "[";
        for (size_t i = 0; i <= Payload::maxIDsPerList; ++i) list += (i ? ",\"a\"" : "\"a\"");
        return list + "]";
    }();
    const struct {
        std::string_view name;
        std::string text;
    } bad[] = {
        {"missing key", replaced("\"isLocked\":false,", "")},
        {"pid beyond Int32", replaced("\"senderPID\":7", "\"senderPID\":4294967296")},
        {"fractional cursor", replaced("\"cursorIndex\":0", "\"cursorIndex\":0.5")},
        {"infinite time", replaced("\"updatedAtUptime\":1.5", "\"updatedAtUptime\":1e400")},
        {"string flag", replaced("\"isLocked\":false", "\"isLocked\":\"no\"")},
        {"null selection is absent, number is not", replaced("\"extra\"", "\"lastSelectedID\":3,\"x\"")},
        {"too many ids", replaced("\"lockedRailIDs\":[]", "\"lockedRailIDs\":" + bigList)},
        {"id too long", replaced("\"wid:1\"", "\"" + std::string(Payload::maxIDBytes + 1, 'w') + "\"")},
        {"not an object", "[1]"},
        {"too deep", std::string(200, '[') + std::string(200, ']')},
        {"not JSON", "{"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Payload::decodedText(c.text));
    }
    EXPECT_FALSE(Payload::decodedText(std::string(Payload::maxFileBytes + 1, ' ')));
    EXPECT_TRUE(Payload::decodedText(replaced("\"extra\"", "\"lastSelectedID\":null,\"x\"")));
}

TEST(OVSharedEcosystemWindowRailPayloadTest, PythonReadsTheFile) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const auto path = std::filesystem::temp_directory_path() / ("rail-payload-" + std::to_string(::getpid()) + ".json");
    const Payload payload{.senderPID = 4100, .updatedAtUptimeSeconds = 12.25, .mruIDs = ids("AB"), .lockedRailIDs = {}};
    std::ofstream(path) << *payload.encodedText();
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "sys.exit(0 if 'lastSelectedID' not in d and d['version']==1 and d['senderPID']==4100 and "
        "d['updatedAtUptime']==12.25 and d['mruIDs']==['wid:1','wid:2'] and d['isLocked'] is False else 1)\" " +
        path.string();
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace ov_shared_ecosystem_window_rail_payload_test
}  // namespace orvane
