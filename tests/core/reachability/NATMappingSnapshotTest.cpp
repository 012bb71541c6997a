#include "core/common/JsonCodingDetail.h"
#include "core/reachability/NATMappingSnapshot.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const auto aDate = json::dateFromSecondsSince1970(1'700'000'000.5);

TEST(NATMappingSnapshotTest, SummaryShowsTheAddressOnlyWhenKnown) {
    struct Case {
        NATMappingSnapshot snapshot;
        std::string summary;
    };
    for (const auto& c : {
             Case{{.natType = "cone", .publicIPv4 = "192.0.2.33", .publicPort = 675}, "CONE \u00B7 192.0.2.33:675"},
             Case{{.natType = "symmetric", .publicIPv4 = "192.0.2.33", .publicPort = 9, .portStride = 4},
                  "SYMMETRIC \u00B7 192.0.2.33:9"},
             Case{{.natType = "cone", .publicIPv4 = "192.0.2.33", .publicPort = 0}, "cone"},
             Case{{.natType = "cone", .publicIPv4 = std::nullopt, .publicPort = 675}, "cone"},
             Case{{.natType = "probing"}, "probing"},
         }) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(c.snapshot.displaySummary(), c.summary);
    }
}

TEST(NATMappingSnapshotTest, JsonRoundTripsLeavesOutAnAbsentAddressAndIgnoresUnknownKeys) {
    const NATMappingSnapshot full{
        .natType = "symmetric", .publicIPv4 = "192.0.2.33", .publicPort = 675, .portStride = 4, .updatedAt = aDate};
    EXPECT_EQ(decodeNATMappingSnapshot(encodeNATMappingSnapshot(full)), full);

    const NATMappingSnapshot offline{.natType = "offline", .updatedAt = aDate};
    auto encoded = encodeNATMappingSnapshot(offline);
    EXPECT_FALSE(encoded.contains("publicIPv4"));
    EXPECT_DOUBLE_EQ(encoded["updatedAt"].get<double>(), 1'700'000'000.5 - json::referenceDateOffsetSeconds);
    encoded["somethingNew"] = 1;
    EXPECT_EQ(decodeNATMappingSnapshot(encoded), offline);

    for (const char* required : {"natType", "publicPort", "portStride", "updatedAt"}) {
        SCOPED_TRACE(required);
        auto missing = encodeNATMappingSnapshot(full);
        missing.erase(required);
        EXPECT_FALSE(decodeNATMappingSnapshot(missing));
    }
    auto wide = encodeNATMappingSnapshot(full);
    wide["publicPort"] = 65'536;
    EXPECT_FALSE(decodeNATMappingSnapshot(wide));
}

}  // namespace
}  // namespace orvane
