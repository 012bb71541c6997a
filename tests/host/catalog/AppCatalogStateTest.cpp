#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "support/CatalogTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::CatalogTestBed;

TEST(AppCatalogStateTest, TheNewWindowPreferenceIsStoredBeforeTheCatalogTakesIt) {
    CatalogTestBed bed;
    EXPECT_TRUE(bed.catalog->preferNewWindowOnVirtualStage());
    bed.catalog->setPreferNewWindowOnVirtualStage(false);
    EXPECT_EQ(bed.defaults->boolValue(AppCatalog::preferNewWindowDefaultsKey), false);
    EXPECT_FALSE(bed.makeCatalog()->preferNewWindowOnVirtualStage());
}

TEST(AppCatalogStateTest, PhysicalActivityIsStampedWithTheMediaClock) {
    CatalogTestBed bed;
    bed.advance(1500ms);
    bed.catalog->notePhysicalHostActivity();
    EXPECT_EQ(bed.catalog->debugState().lastPhysicalHostActivityTime, bed.runtime.clock().monotonicNow());
}

TEST(AppCatalogStateTest, AnOversizedFileIsLeftAloneWithOneLine) {
    CatalogTestBed bed;
    bed.writeFile(bed.workspaceFile(), std::string(CatalogFiles::maxFileBytes + 1, ' '));
    ScopedLogCapture capture;
    auto second = bed.makeCatalog();
    EXPECT_EQ(capture.sink().messages("AppCatalog").size(), 1u);
    EXPECT_TRUE(second->debugState().suspendedVirtualWorkspace.empty());
    EXPECT_TRUE(std::filesystem::exists(bed.workspaceFile()));
}

}  // namespace
}  // namespace orvane
