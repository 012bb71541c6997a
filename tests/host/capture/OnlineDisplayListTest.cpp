#include "host/capture/OnlineDisplayList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

// The caller says which display is the virtual one; off the main queue the
// names follow the roles.
TEST(OnlineDisplayListTest, TheCallerNamesTheVirtualDisplay) {
    test::VirtualDisplayTestBed bed;
    const OnlineDisplayList list({.windowServer = bed.desktop.services.windowServer,
                                  .displays = bed.desktop.services.displayConfiguration,
                                  .screens = bed.desktop.services.screens,
                                  .mainQueue = bed.runtime.mainQueue()});
    const auto names = [&](uint32_t virtualDisplayID) {
        std::vector<std::string> result;
        for (const auto& display : list.list(virtualDisplayID)) {
            result.push_back(display.name + (display.isVirtual ? " (virtual)" : ""));
        }
        return result;
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"Mac 主显示器", "显示器 #2"}));
    EXPECT_EQ(names(test::externalID), (std::vector<std::string>{"Mac 主显示器", "Orvane Retina 虚拟屏 (virtual)"}));
}

}  // namespace
}  // namespace orvane
