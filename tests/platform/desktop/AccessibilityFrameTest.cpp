#include "platform/desktop/AccessibilityFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

DesktopScene frameScene() {
    DesktopScene scene{.hostPid = 100};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = 100, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 300, .bundleID = "org.example.Editor", .name = "Editor"},
                  {.pid = 400, .bundleID = "org.example.Slow", .name = "Slow", .responseTime = 200ms}};
    scene.windows = {{.number = 31, .ownerPid = 300, .bounds = {10, 20, 640, 480.5}, .title = "Draft"},
                     {.number = 41, .ownerPid = 400, .bounds = {0, 0, 300, 300}, .title = "Slow"}};
    return scene;
}

// A focused field whose position an app reports as `x`.
SceneElement fieldAt(double x) {
    return {.role = "AXTextField", .attributes = {{"AXPosition", Point{x, 5}}, {"AXSize", Size{200, 24}}}};
}

TEST(AccessibilityFrameTest, AFrameNeedsBothReadsAndFiniteValues) {
    VirtualRuntime runtime;
    auto desktop = SimulatedDesktop::make(runtime, frameScene());
    auto& accessibility = *desktop.accessibility;
    EXPECT_EQ(axElementFrame(accessibility, {300, 31}), (Rect{10, 20, 640, 480.5}));
    // The app element has no position; a slow app fails its time-out.
    EXPECT_EQ(axElementFrame(accessibility, accessibility.applicationElement(300)), std::nullopt);
    accessibility.setMessagingTimeout({400, 41}, 80ms);
    EXPECT_EQ(axElementFrame(accessibility, {400, 41}), std::nullopt);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {12.0, nan, inf}) {
        SCOPED_TRACE(x);
        desktop.model->updateApp(300, [&](SceneApp& app) { app.focusPath = {fieldAt(x)}; });
        const auto field = accessibility.copyAttributeValue(accessibility.applicationElement(300),
                                                            accessibility::focusedElementAttribute);
        ASSERT_TRUE(field && std::holds_alternative<AccessibilityElement>(*field));
        const auto frame = axElementFrame(accessibility, std::get<AccessibilityElement>(*field));
        EXPECT_EQ(frame.has_value(), std::isfinite(x));
    }
}

}  // namespace
}  // namespace orvane
