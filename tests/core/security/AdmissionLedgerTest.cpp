#include "core/security/AdmissionLedger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

MonotonicTime heardAt(std::chrono::milliseconds time) { return MonotonicTime(time); }

// The one admission rule, as a table: who goes when a newcomer arrives.
TEST(AdmissionLedgerTest, TheLongestSilentGoesAcrossSourcesButNeverAKeptOne) {
    struct Step {
        enum Kind { admit, heard, keep } kind;
        std::string id;
        std::string source;
        int ms = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string newcomer;
        std::string newcomerSource;
        std::vector<std::string> evicted;
        std::chrono::milliseconds minimumSilence{};
    };
    // b1 is the longest silent at 10 ms: 9 ms.
    const std::vector<Step> a1SpokeAt3 = {{Step::admit, "a1", "A", 0},
                                          {Step::admit, "b1", "B", 1},
                                          {Step::admit, "a2", "A", 2},
                                          {Step::heard, "a1", "", 3}};
    const Case cases[] = {
        {"the oldest, whatever its source",
         {{Step::admit, "a1", "A", 0}, {Step::admit, "b1", "B", 1}, {Step::admit, "a2", "A", 2}},
         "c1",
         "C",
         {"a1"}},
        {"one that spoke since is not the most silent", a1SpokeAt3, "c1", "C", {"b1"}},
        {"a hello being checked stays",
         {{Step::admit, "a1", "A", 0},
          {Step::admit, "b1", "B", 1},
          {Step::admit, "a2", "A", 2},
          {Step::keep, "a1", "", 3}},
         "c1",
         "C",
         {"b1"}},
        {"equally silent: the first filed",
         {{Step::admit, "a1", "A", 5}, {Step::admit, "b1", "B", 5}, {Step::admit, "c1", "C", 5}},
         "d1",
         "D",
         {"a1"}},
        {"all kept: the newcomer is refused",
         {{Step::admit, "a1", "A", 0},
          {Step::admit, "b1", "B", 1},
          {Step::admit, "c1", "C", 2},
          {Step::keep, "a1", "", 3},
          {Step::keep, "b1", "", 3},
          {Step::keep, "c1", "", 3}},
         "d1",
         "D",
         {"d1"}},
        {"silent for the minimum: the longest silent goes", a1SpokeAt3, "c1", "C", {"b1"}, 9ms},
        {"none silent for the minimum: the newcomer is refused", a1SpokeAt3, "c1", "C", {"c1"}, 10ms},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AdmissionLedger ledger({.capacity = 3, .perSourceLimit = 2, .minimumSilence = test.minimumSilence});
        for (const auto& step : test.steps) {
            const auto time = heardAt(std::chrono::milliseconds(step.ms));
            switch (step.kind) {
                case Step::admit: EXPECT_TRUE(ledger.admit(step.id, step.source, time).empty()); break;
                case Step::heard: ledger.heard(step.id, time); break;
                case Step::keep: ledger.keep(step.id); break;
            }
        }
        EXPECT_EQ(ledger.admit(test.newcomer, test.newcomerSource, heardAt(10ms)), test.evicted);
        EXPECT_EQ(ledger.size(), 3u);
        for (const auto& gone : test.evicted) EXPECT_FALSE(ledger.contains(gone));
    }
}

TEST(AdmissionLedgerTest, ASourceHoldsItsShareUntilOneOfItsPlacesIsFree) {
    AdmissionLedger ledger({.capacity = 8, .perSourceLimit = 2});
    EXPECT_TRUE(ledger.admit("a1", "A", heardAt(0ms)).empty());
    EXPECT_TRUE(ledger.admit("a2", "A", heardAt(1ms)).empty());
    EXPECT_FALSE(ledger.mayAdmit("A"));
    EXPECT_TRUE(ledger.mayAdmit("B"));
    ledger.remove("a1");
    EXPECT_TRUE(ledger.mayAdmit("A"));
    EXPECT_EQ(ledger.takeAll(), std::vector<std::string>{"a2"});
    EXPECT_TRUE(ledger.mayAdmit("A"));
}

}  // namespace
}  // namespace orvane
