#include "host/rail/RailWindowProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/rail/WindowRailEngine.h"
#include "support/RailTestBed.h"
#include "support/RecordingAccessibility.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::railScene;
using test::railWindow;

constexpr int32_t notesPid = 300, previewPid = 400, agentPid = 500;

DesktopScene probeScene() {
    auto scene = railScene();
    scene.apps.push_back({.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.apps.push_back({.pid = previewPid, .bundleID = "com.apple.Preview", .name = "Preview"});
    scene.apps.push_back({.pid = agentPid,
                          .bundleID = "org.example.agent",
                          .name = "Agent",
                          .activationPolicy = ActivationPolicy::accessory});
    auto minimised = railWindow(31, notesPid, {0, 0, 800, 600}, "Old");
    minimised.isMinimised = true;
    auto translucent = railWindow(41, previewPid, {0, 0, 900, 700}, "Overlay");
    translucent.alpha = 0.03;
    scene.windows = {railWindow(51, agentPid, {0, 0, 600, 400}, "Palette"),
                     translucent,
                     minimised,
                     railWindow(32, notesPid, {100, 100, 800, 600}, "Draft"),
                     railWindow(33, notesPid, {400, 300, 700, 500}, "List \xE2\x80\x94 Notes"),
                     railWindow(42, previewPid, {200, 200, 900, 700}, "Photo")};
    return scene;
}

struct ProbeBed {
    ProbeBed() : bed(probeScene()) {
        recording = std::make_shared<test::RecordingAccessibility>(bed.desktop.accessibility);
        probes = std::make_unique<RailWindowProbes>(RailWindowProbes::Services{.accessibility = recording,
                                                                               .windowServer = bed.desktop.windowServer,
                                                                               .workspace = bed.desktop.workspace,
                                                                               .ownPid = test::railHostPid});
    }
    std::vector<DesktopEvent> raises() const {
        std::vector<DesktopEvent> found;
        for (const auto& event : bed.desktop.model->events()) {
            if (event.kind == DesktopEvent::Kind::raise) found.push_back(event);
        }
        return found;
    }

    test::RailTestBed bed;
    std::shared_ptr<test::RecordingAccessibility> recording;
    std::unique_ptr<RailWindowProbes> probes;
};

TEST(RailWindowProbesTest, ProbesListTheFocusedWindowFirstAndEachWindowOnce) {
    ProbeBed bed;
    const auto probes = bed.probes->probeAXWindows(notesPid, RailWindowProbes::probeTimeout);
    ASSERT_EQ(probes.size(), 3u);
    // The minimised window leads the app's own order, but the focused one
    // (also its main window) comes first.
    EXPECT_EQ(probes[0].element.token, 32u);
    EXPECT_TRUE(probes[0].isFocusedOrMain);
    EXPECT_EQ(probes[0].frame, (Rect{100, 100, 800, 600}));
    EXPECT_EQ(probes[1].element.token, 31u);
    EXPECT_TRUE(probes[1].isMinimized);
    EXPECT_FALSE(probes[1].isFocusedOrMain);
    EXPECT_EQ(probes[2].element.token, 33u);
    EXPECT_EQ(probes[2].title, "List \xE2\x80\x94 Notes");
    EXPECT_EQ(probes[2].subrole, "AXStandardWindow");
    EXPECT_EQ(bed.recording->lastTimeout(notesPid), 80ms);

    EXPECT_TRUE(bed.probes->probeAXWindows(0, 80ms).empty());
    bed.bed.desktop.model->setAccessibilityTrusted(false);
    EXPECT_TRUE(bed.probes->probeAXWindows(notesPid, 80ms).empty());
}

// An app that reports a size no integer holds for one window, and bytes
// that are no UTF-8 in its title.
class GarbledAccessibility final : public test::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;
    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const override {
        if (element.token == 33 && attribute == accessibility::sizeAttribute) return Size{1e300, 500};
        if (element.token == 32 && attribute == accessibility::titleAttribute) return std::string("Dr\xFF");
        return ForwardingAccessibility::copyAttributeValue(element, attribute);
    }
};

TEST(RailWindowProbesTest, AFrameTooLargeForAnIntegerIsAbsentAndBadTitlesAreRepaired) {
    test::RailTestBed bed(probeScene());
    auto engine =
        WindowRailEngine::make({.runtime = bed.runtime,
                                .windowServer = bed.desktop.windowServer,
                                .workspace = bed.desktop.workspace,
                                .accessibility = std::make_shared<GarbledAccessibility>(bed.desktop.accessibility)});
    const auto probes = engine->probes().probeAXWindows(notesPid, RailWindowProbes::probeTimeout);
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[2].element.token, 33u);
    EXPECT_EQ(probes[2].frame, std::nullopt);
    // Window 33 has no usable frame, so it is no eligible window and its
    // list entry stays unclaimed; window 32's title comes out well-formed.
    const auto items = engine->enumerateRealRailWindows();
    std::vector<std::string> titles;
    for (const auto& item : items) {
        if (item.pid == notesPid) titles.push_back(item.id + "=" + item.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"wid:32=Dr\xEF\xBF\xBD"}));
}

TEST(RailWindowProbesTest, RaiseFindsTheWindowByNumberOrByMatching) {
    const OVRailWindowItem list{.id = "wid:33",
                                .windowNumber = 33,
                                .pid = notesPid,
                                .appName = "Notes",
                                .title = "List",
                                .frame = {400, 300, 700, 500},
                                .isOnScreen = true};
    for (bool lookup : {true, false}) {
        SCOPED_TRACE(lookup ? "by number" : "by matching");
        ProbeBed bed;
        bed.bed.desktop.model->setAccessibilityWindowLookup(lookup);
        EXPECT_TRUE(bed.probes->raiseRailWindow(list, false));
        const auto raises = bed.raises();
        ASSERT_EQ(raises.size(), 1u);
        EXPECT_EQ(raises[0].windowNumber, 33u);
        // Matching reads every window's role; the number needs no probe.
        EXPECT_EQ(bed.recording->reads("AXRole") > 0, !lookup);
        EXPECT_EQ(bed.recording->lastTimeout(notesPid), lookup ? 80ms : 140ms);
    }
    ProbeBed untrusted;
    untrusted.bed.desktop.model->setAccessibilityTrusted(false);
    EXPECT_FALSE(untrusted.probes->raiseRailWindow(list, false));
    EXPECT_TRUE(untrusted.raises().empty());
}

TEST(RailWindowProbesTest, TopmostChecksSkipTranslucentAndAccessoryWindows) {
    ProbeBed bed;
    const OVRailWindowItem draft{.id = "wid:32", .windowNumber = 32, .pid = notesPid};
    const OVRailWindowItem list{.id = "wid:33", .windowNumber = 33, .pid = notesPid};
    const OVRailWindowItem notesMain{.id = "pid:300:main", .windowNumber = 0, .pid = notesPid};
    const OVRailWindowItem photo{.id = "wid:42", .windowNumber = 42, .pid = previewPid};
    // Front to back: the agent's palette (accessory), Preview's overlay at
    // alpha 0.03, then Notes' draft.
    EXPECT_TRUE(bed.probes->isRailWindowVisiblyTopmost(draft));
    EXPECT_FALSE(bed.probes->isRailWindowVisiblyTopmost(list));
    EXPECT_TRUE(bed.probes->isRailWindowVisiblyTopmost(notesMain));
    EXPECT_FALSE(bed.probes->isRailWindowVisiblyTopmost(photo));
    EXPECT_EQ(bed.probes->topmostFullWindowNumber(previewPid), 41);
    EXPECT_EQ(bed.probes->topmostFullWindowNumber(notesPid), 32);
    EXPECT_EQ(bed.probes->topmostFullWindowNumber(0), std::nullopt);
    bed.bed.desktop.model->setWindowListFails(true);
    EXPECT_FALSE(bed.probes->isRailWindowVisiblyTopmost(draft));
    EXPECT_EQ(bed.probes->topmostFullWindowNumber(notesPid), std::nullopt);
}

TEST(RailWindowProbesTest, TheActiveWindowIsTheFrontAppsFocusedOne) {
    ProbeBed bed;
    const std::vector<OVRailWindowItem> items = {{.id = "wid:33",
                                                  .windowNumber = 33,
                                                  .pid = notesPid,
                                                  .appName = "Notes",
                                                  .title = "List",
                                                  .frame = {400, 300, 700, 500},
                                                  .isOnScreen = true},
                                                 {.id = "wid:32",
                                                  .windowNumber = 32,
                                                  .pid = notesPid,
                                                  .appName = "Notes",
                                                  .title = "Draft",
                                                  .frame = {100, 100, 800, 600},
                                                  .isOnScreen = true}};
    EXPECT_EQ(bed.probes->resolveActiveWindowID(items, notesPid), "wid:32");
    EXPECT_EQ(bed.probes->resolveActiveWindowID(items, previewPid), "wid:33");
}

}  // namespace
}  // namespace orvane
