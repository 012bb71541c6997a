#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "host/dashboard/DashboardKitBench.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(DashboardKitBenchTest, RefusesWhatThePageCannotMean) {
    struct Row {
        std::string body;
        bool accepted;
    };
    const Row table[] = {
        {R"({"component":"keycap","case":"repeat","event":"pressStart"})", true},
        {R"({"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":63,"width":128})", true},
        {R"({"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":null,"width":128})", true},
        {R"({"component":"slider","case":"ticks","event":"increment"})", true},
        {R"({"component":"segmented","case":"glass","event":"tap","index":2})", true},
        {R"({"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":63,"width":1e999})", false},
        {R"({"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":63,"width":null})", false},
        {R"({"component":"slider","case":"ticks","event":"change","tx":5,"ty":0,"x":63})", false},
        {R"({"component":"slider","case":"ticks","event":"end","tx":"5","ty":0,"x":63,"width":128})", false},
        {R"({"component":"slider","case":"ticks","event":"tick","tick":-1e999})", false},
        {R"({"component":"gauge","case":"ticks","event":"change"})", false},
        {R"({"component":"keycap","case":"f13","event":"pressStart"})", false},
        {R"({"component":"keycap","case":"repeat","event":"explode"})", false},
        {R"({"component":"segmented","case":"glass","event":"tap","index":3})", false},
        {R"({"component":"segmented","case":"empty","event":"tap","index":0})", false},
        {R"({"component":"segmented","case":"glass","event":"tap","index":-1})", false},
        {R"({"component":"confirm","case":"idle"})", false},
        {R"([1,2])", false},
        {R"({"component":)", false},
        {R"({"component":"keycap","case":"tap","event":"tap","x":)" + std::string(200, '['), false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(DashboardKitBench::parseAction(row.body).has_value(), row.accepted);
    }
}

class DashboardKitBenchFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        bench = std::make_shared<DashboardKitBench>(runtime, feed);
        onMain([&] { bench->pageOpened("p"); });
    }
    void onMain(const std::function<void()>& work) { runtime.mainQueue()->sync(work); }
    void perform(const char* body, const std::string& page = "p") {
        const auto action = DashboardKitBench::parseAction(body);
        ASSERT_TRUE(action.has_value()) << body;
        onMain([&] { bench->perform(page, *action); });
    }
    Json page(const std::string& id = "p") { return Json::parse(feed->stateDocument(id))["page"]; }

    VirtualRuntime runtime;
    std::shared_ptr<DashboardFeed> feed = std::make_shared<DashboardFeed>();
    std::shared_ptr<DashboardKitBench> bench;
};

TEST_F(DashboardKitBenchFixture, EnginesRunPerPageAndReportTheirState) {
    perform(R"({"component":"keycap","case":"repeat","event":"pressStart"})");
    runtime.advance(1s);
    perform(R"({"component":"keycap","case":"repeat","event":"pressEnd"})");
    runtime.advance(1s);
    EXPECT_EQ(page()["keycaps"]["repeat"]["fires"], 11);
    EXPECT_EQ(page()["keycaps"]["repeat"]["pressing"], false);

    perform(R"({"component":"confirm","case":"idle","event":"arm"})");
    EXPECT_EQ(page()["confirms"]["idle"]["armed"], true);
    runtime.advance(2500ms);
    EXPECT_EQ(page()["confirms"]["idle"]["armed"], false);  // published by the revert itself
    EXPECT_EQ(page()["confirms"]["armed"]["armed"], true);  // armed without a revert wait

    // A 320 pt track: 49 is 14 + 0.49 × 292 pt from its left edge.
    perform(R"({"component":"slider","case":"ticks","event":"change","tx":40,"ty":0,"x":157.08,"width":320})");
    perform(R"({"component":"slider","case":"ticks","event":"end","tx":40,"ty":0,"x":157.08,"width":320})");
    perform(R"({"component":"slider","case":"ticks","event":"touchEnd"})");
    const Json slider = page()["sliders"]["ticks"];
    EXPECT_EQ(slider["value"], 50);
    EXPECT_EQ(slider["editing"], Json::array({true, false}));
    EXPECT_EQ(slider["ticks"][1]["highlighted"], true);

    perform(R"({"component":"segmented","case":"solid","event":"tap","index":1})");
    EXPECT_EQ(page()["segmented"]["solid"], 1);
    perform(R"({"component":"segmented","case":"outside","event":"tap","index":2})");
    EXPECT_EQ(page()["segmented"]["outside"], 2);
}

TEST_F(DashboardKitBenchFixture, ClosedPagesStopAndKeepNothing) {
    perform(R"({"component":"keycap","case":"repeat","event":"pressStart"})");
    runtime.advance(100ms);
    onMain([&] { bench->pageClosed("p"); });
    EXPECT_EQ(bench->openPages(), 0u);
    runtime.advance(5s);  // the held key of a closed page fires no more
    EXPECT_TRUE(page().is_null());
    perform(R"({"component":"keycap","case":"tap","event":"tap"})", "unknown");
    EXPECT_EQ(bench->openPages(), 0u);
}

TEST_F(DashboardKitBenchFixture, EditingCallsStayBounded) {
    for (int i = 0; i < 200; ++i) {
        perform(R"({"component":"slider","case":"ticks","event":"end","tx":1,"ty":1,"x":60,"width":320})");
    }
    const Json slider = page()["sliders"]["ticks"];
    EXPECT_EQ(slider["editing"].size(), DashboardKitBench::editingCallsKept);
    EXPECT_EQ(slider["edits"], 400);
}

}  // namespace
}  // namespace orvane
