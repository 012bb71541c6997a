#include <gtest/gtest.h>

#include <mutex>

#include "host/catalog/StagingGeometry.h"
#include "support/CatalogTestBed.h"
#include "tests/host/rail/support/ForwardingAccessibility.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::catalogScene;
using testing::CatalogTestBed;
using testing::sceneWindow;
using testing::stageDisplay;
using testing::terminalPid;
using testing::terminalWindow;

// The simulated accessibility layer with every frame write written down as
// "<window> size|position (x,y)".
class WriteLog final : public test::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;

    std::vector<std::string> writes() const {
        std::lock_guard guard(mutex_);
        return writes_;
    }

    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override {
        std::string line = std::to_string(inner()->windowNumber(element).value_or(0));
        if (const auto* size = std::get_if<Size>(&value)) {
            line += " size " + std::to_string(static_cast<int>(size->width)) + "x" +
                    std::to_string(static_cast<int>(size->height));
        } else if (const auto* point = std::get_if<Point>(&value)) {
            line += " position " + std::to_string(static_cast<int>(point->x)) + "," +
                    std::to_string(static_cast<int>(point->y));
        } else {
            line.clear();
        }
        if (!line.empty()) {
            std::lock_guard guard(mutex_);
            writes_.push_back(line);
        }
        return ForwardingAccessibility::setAttributeValue(element, attribute, value);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// The catalog with its writes logged and no screens (the usable area falls
// back to the bounds less the menu-bar inset).
struct RefitBed : CatalogTestBed {
    explicit RefitBed(DesktopScene scene) : CatalogTestBed(std::move(scene)) {
        log = std::make_shared<WriteLog>(desktop.accessibility);
        catalog = AppCatalog::create({.runtime = runtime,
                                      .userDefaults = defaults,
                                      .dataFolder = dataFolder(),
                                      .windowCatalog = windowCatalog,
                                      .windowServer = desktop.windowServer,
                                      .workspace = desktop.workspace,
                                      .accessibility = log,
                                      .launcher = desktop.launcher});
    }
    std::shared_ptr<WriteLog> log;
};

TEST(AppCatalogRefitTest, TheVirtualStageIsWrittenTwice22MillisecondsApart) {
    auto scene = catalogScene();
    scene.windows = {sceneWindow(11, terminalPid, {2000, 100, 900, 560}, "Big"),
                     sceneWindow(12, terminalPid, {2100, 200, 150, 500}, "Narrow")};
    RefitBed bed(scene);
    bool done = false;
    bed.catalog->refitWindowsOnVirtualDisplay({1920, 0, 1000, 250}, std::nullopt, [&] { done = true; });
    using Writes = std::vector<std::string>;
    EXPECT_EQ(bed.log->writes(), (Writes{"11 size 1000x240", "11 position 1920,25", "11 size 1000x240"}));
    bed.advance(21ms);
    EXPECT_FALSE(done);
    bed.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(bed.log->writes(), (Writes{"11 size 1000x240", "11 position 1920,25", "11 size 1000x240",
                                         "11 position 1920,25", "11 size 1000x240"}));
}

TEST(AppCatalogRefitTest, OnlyMovedWindowsOfTheMainDisplayAreRefit) {
    auto scene = catalogScene();
    scene.windows.push_back(sceneWindow(12, terminalPid, {100, 100, 600, 400}, "Other"));
    RefitBed bed(scene);
    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, "com.apple.Terminal", {0, 0, 800, 600}, false);
    bool done = false;
    bed.catalog->refitWindowsOnVirtualDisplay({0, 0, 1440, 900}, std::nullopt, [&] { done = true; });
    bed.advance(22ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{0, 30, 1440, 870}));
    EXPECT_EQ(bed.bounds(12), (Rect{100, 100, 600, 400}));
}

TEST(AppCatalogRefitTest, SmallTargetsRefitNothing) {
    RefitBed bed(catalogScene());
    for (DisplayRect target : {DisplayRect{1920, 0, 299, 800}, DisplayRect{1920, 0, 800, 239}}) {
        bool done = false;
        bed.catalog->refitWindowsOnVirtualDisplay(target, std::nullopt, [&] { done = true; });
        EXPECT_TRUE(done);
    }
    EXPECT_TRUE(bed.log->writes().empty());
}

TEST(AppCatalogRefitTest, ThePreviousUsableAreaLosesItsTopInset) {
    struct Case {
        Rect bounds;
        std::optional<Rect> area;
    };
    const std::vector<Case> cases{{{0, 0, 1440, 900}, Rect{0, 30, 1440, 870}},
                                  {{10, 20, 1000, 250}, Rect{10, 45, 1000, 225}},
                                  {{0, 0, 299, 900}, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds.width);
        EXPECT_EQ(StagingGeometry::belowTopInset(c.bounds), c.area);
    }
}

TEST(AppCatalogRefitTest, AGrowingWindowIsMovedFirst) {
    struct Case {
        const char* name;
        double targetWidth;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases{
        {"3 wider", 1443, {"11 position 1920,30", "11 size 1443x870", "11 position 1920,30", "11 size 1443x870"}},
        {"2 wider", 1442, {"11 size 1442x870", "11 position 1920,30", "11 size 1442x870", "11 position 1920,30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = catalogScene();
        scene.windows = {sceneWindow(terminalWindow, terminalPid, {0, 30, 1440, 870}, "Full")};
        RefitBed bed(scene);
        // The window filled the display's usable area before the change.
        MirrorRefitRequest request{
            .displayID = 99,
            .targetDisplayBounds = {1920, 0, c.targetWidth, 900},
            .previousSnapshot = MirrorRefitSnapshot{.usableBounds = {0, 30, 1440, 870},
                                                    .windowFrames = {{terminalWindow, {0, 30, 1440, 870}}}}};
        bool done = false;
        bed.catalog->refitWindowsOnMirroredDisplay(request, [&] { done = true; });
        for (int step = 0; step < 100 && !done; ++step) bed.advance(1ms);
        ASSERT_TRUE(done);
        EXPECT_EQ(bed.log->writes(), c.writes);
    }
}

TEST(AppCatalogRefitTest, ASnapshotHoldsTheDisplaysWindowsOfRegularApps) {
    auto scene = catalogScene();
    scene.apps.push_back({.pid = 600,
                          .bundleID = "com.example.Agent",
                          .name = "Agent",
                          .activationPolicy = ActivationPolicy::accessory});
    scene.windows = {sceneWindow(31, terminalPid, {2000, 100, 800, 600}, "On the stage"),
                     sceneWindow(32, 600, {2100, 100, 800, 600}, "Agent's"),
                     sceneWindow(33, terminalPid, {100, 100, 800, 600}, "On the main display")};
    CatalogTestBed bed(scene);
    std::optional<std::optional<MirrorRefitSnapshot>> snapshot;
    bed.catalog->captureMirrorRefitSnapshot(testing::virtualDisplayID, [&](auto taken) { snapshot = taken; });
    for (int step = 0; step < 100 && !snapshot; ++step) bed.advance(1ms);
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_EQ((*snapshot)->windowFrames, (std::map<uint32_t, DisplayRect>{{31, DisplayRect{2000, 100, 800, 600}}}));
    EXPECT_GT((*snapshot)->usableBounds.width, 0);
}

TEST(AppCatalogRefitTest, VisibleWindowsCountOnlyForOtherApps) {
    auto scene = catalogScene();
    scene.windows = {sceneWindow(5, 1, {2000, 100, 800, 600}, "Host's own")};
    CatalogTestBed bed(scene);
    const DisplayRect stage{stageDisplay.x, stageDisplay.y, stageDisplay.width, stageDisplay.height};
    EXPECT_FALSE(bed.catalog->hasVisibleWindowsOnVirtualDisplay(stage));
    bed.desktop.model->openWindow(sceneWindow(6, terminalPid, {2000, 100, 800, 600}, "Terminal"));
    EXPECT_TRUE(bed.catalog->hasVisibleWindowsOnVirtualDisplay(stage));
    EXPECT_FALSE(bed.catalog->hasVisibleWindowsOnVirtualDisplay({stage.x, stage.y, 299, 800}));
}

}  // namespace
}  // namespace orvane
