// The test virtual display. The manager owns one display for the whole host;
// a session's display must survive the dashboard's test button, so the test
// display is made only while the manager holds none, and removed only while
// the manager still holds the very display and generation it made.

#include <fmt/format.h>

#include "host/app/HostViewModel.h"

namespace orvane {

namespace {

constexpr std::string_view displayInUse = "The virtual display is in use by the current streaming session.";

// What a user can do about each failure; the display class's own words go
// to the log only.
std::string_view failureReason(const VirtualDisplayError& error) {
    switch (error.kind) {
        case VirtualDisplayError::Kind::runtimeClassesUnavailable: return "此桌面不支持虚拟显示器";
        case VirtualDisplayError::Kind::allocationFailed:
        case VirtualDisplayError::Kind::applySettingsFailed:
        case VirtualDisplayError::Kind::invalidDisplayID: return "显示服务未接受新的显示器，请稍后再试";
    }
    return "显示服务未接受新的显示器，请稍后再试";
}

}  // namespace

void HostViewModel::toggleTestVirtualDisplay() {
    if (testVirtualDisplayBusy_) return;
    const auto displays = parts_.virtualDisplayManager;
    if (testVirtualDisplayActive_) {
        ++fenceTaskGeneration_;
        const auto displayID = testVirtualDisplayID_;
        const auto generation = testVirtualDisplayGeneration_;
        testVirtualDisplayActive_ = false;
        testVirtualDisplayID_.reset();
        testVirtualDisplayGeneration_.reset();
        const bool stillOurs = displayID && generation && displays->currentDisplayID() == displayID &&
                               displays->currentOwnerGeneration() == *generation;
        if (stillOurs) {
            parts_.physicalMouseFence->deactivate();
            actionQueue_->async([displays, generation] { displays->destroyVirtualDisplay(generation); });
        }
        appendLog("测试虚拟屏已销毁。");
        showToast("已关闭测试虚拟屏");
        return;
    }
    testVirtualDisplayBusy_ = true;
    actionQueue_->async([weak = weak_from_this(), displays] {
        std::expected<std::pair<uint32_t, uint64_t>, TestDisplayFailure> created = std::unexpected(
            TestDisplayFailure{"当前串流正在使用虚拟显示器，断开客户端后再试", std::string(displayInUse)});
        if (!displays->currentDisplayID()) {
            const VirtualDisplayConfiguration config(2420, 1668, 2.0, 120.0, "Orvane Retina Test");
            auto acquired = displays->acquireVirtualDisplay(config);
            if (acquired) {
                created = std::pair{acquired->displayID, acquired->generation};
            } else {
                created = std::unexpected(
                    TestDisplayFailure{std::string(failureReason(acquired.error())), message(acquired.error())});
            }
        }
        if (auto self = weak.lock()) {
            self->onMain([created](HostViewModel& model) { model.testDisplayCreated(created); });
        }
    });
}

void HostViewModel::testDisplayCreated(std::expected<std::pair<uint32_t, uint64_t>, TestDisplayFailure> created) {
    testVirtualDisplayBusy_ = false;
    if (!created) {
        appendLog("创建测试虚拟屏失败: " + created.error().detail);
        showToast("未能创建测试虚拟屏：" + created.error().reason, ToastKind::failure);
        return;
    }
    const auto [displayID, generation] = *created;
    testVirtualDisplayActive_ = true;
    testVirtualDisplayID_ = displayID;
    testVirtualDisplayGeneration_ = generation;
    armTestDisplayFence(displayID);
    appendLog(fmt::format("已创建测试 Retina 虚拟屏 (2420×1668 @ 2x 120Hz, ID: {})", displayID));
    showToast(fmt::format("测试虚拟屏已创建 (ID: {})", displayID));
}

void HostViewModel::armTestDisplayFence(uint32_t displayID) {
    const uint64_t generation = ++fenceTaskGeneration_;
    mainQueue_->asyncAfter(testDisplayFenceDelay, [weak = weak_from_this(), generation, displayID] {
        auto self = weak.lock();
        if (!self || self->fenceTaskGeneration_ != generation) return;
        if (!self->testVirtualDisplayActive_ || self->testVirtualDisplayID_ != displayID) return;
        self->parts_.physicalMouseFence->activate(displayID, std::nullopt);
    });
}

}  // namespace orvane
