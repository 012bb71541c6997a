#include "host/server/VirtualDisplayGraceTeardown.h"

#include <fmt/format.h>

#include "core/common/Check.h"
#include "host/stream/WorkspaceDisposal.h"

namespace orvane {

VirtualDisplayGraceTeardown::VirtualDisplayGraceTeardown(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

VirtualDisplayGraceTeardown::~VirtualDisplayGraceTeardown() { cancel(); }

std::chrono::seconds VirtualDisplayGraceTeardown::graceFor(const VirtualDisplayState& state) {
    return state.mirrorsPhysicalDisplays() ? mirroringGrace : plainGrace;
}

std::string_view VirtualDisplayGraceTeardown::idleLabelFor(const VirtualDisplayState& state) {
    return state.mirrorsPhysicalDisplays() ? mirroringIdleLabel : plainIdleLabel;
}

void VirtualDisplayGraceTeardown::scheduleIfNoneArmed() {
    const VirtualDisplayState state = dependencies_.displays->state();
    // A timer already running keeps its deadline.
    if (state.activeDisplayID == 0 || timer_) return;
    schedule(state.ownerGeneration);
}

void VirtualDisplayGraceTeardown::schedule(std::optional<uint64_t> expectedGeneration) {
    ORVANE_DCHECK(dependencies_.queue->isCurrent());
    const VirtualDisplayState state = dependencies_.displays->state();
    if (state.activeDisplayID == 0) return;
    // A new request restarts the full grace period.
    cancel();
    generation_ = expectedGeneration ? *expectedGeneration : state.ownerGeneration;
    auto timer = dependencies_.runtime.makeTimer(dependencies_.queue);
    timer->setHandler([weak = weak_from_this(), label = std::string(idleLabelFor(state))] {
        if (auto self = weak.lock()) self->fired(label);
    });
    timer->schedule(graceFor(state), std::nullopt, timerLeeway);
    timer_ = std::move(timer);
}

void VirtualDisplayGraceTeardown::cancel() {
    if (timer_) timer_->cancel();
    timer_ = nullptr;
    generation_.reset();
}

void VirtualDisplayGraceTeardown::fired(const std::string& idleLabel) {
    ORVANE_DCHECK(dependencies_.queue->isCurrent());
    const auto expectedGeneration = generation_;
    cancel();
    // A client using the display keeps it.
    if (!dependencies_.isStillWanted()) return;
    tearDown(expectedGeneration, idleLabel);
}

void VirtualDisplayGraceTeardown::tearDown(std::optional<uint64_t> expectedGeneration, std::string_view idleLabel) {
    ORVANE_DCHECK(dependencies_.queue->isCurrent());
    auto& displays = *dependencies_.displays;
    const VirtualDisplayState state = displays.state();
    if (expectedGeneration && *expectedGeneration != state.ownerGeneration) return;
    if (state.activeDisplayID == 0) return;
    const bool mirroring = state.mirrorsPhysicalDisplays();
    const std::function<bool()>& isStillWanted = dependencies_.isStillWanted;
    const bool done = VirtualWorkspaceTeardown::run(
        {
            .displays = displays,
            .catalog = *dependencies_.catalog,
            .sleepFor =
                [queue = dependencies_.queue](std::chrono::nanoseconds duration) { return queue->sleepFor(duration); },
            .displayBounds = dependencies_.displayBounds,
            .noteFrontWindow = WorkspaceDisposal::frontWindowNote(dependencies_.windowLock, *dependencies_.rail,
                                                                  dependencies_.runtime.clock(), isStillWanted),
            .releasePointer = [&fence = *dependencies_.fence] { fence.deactivate(); },
            .isStillWanted = isStillWanted,
        },
        teardownParams, expectedGeneration, mirroring);
    if (!done) return;
    dependencies_.log(mirroring ? fmt::format("Retina 镜像屏空闲超过 {}，已自动恢复物理 4K 显示器。", idleLabel)
                                : fmt::format("虚拟屏空闲超过 {}，已保存工作区快照并自动清理虚拟屏。", idleLabel));
}

}  // namespace orvane
