#include "host/app/HostMenuBarModel.h"

#include <utility>

namespace orvane {

void HostMenuBarModel::bind(HostViewModel& model) {
    if (isBound_) return;
    isBound_ = true;
    cancellable_ = model.subscribeServerState([weak = weak_from_this()](const HostServerState& state) {
        if (auto self = weak.lock()) self->apply(state);
    });
}

void HostMenuBarModel::apply(const HostServerState& state) {
    if (lastDelivered_ == state) return;
    lastDelivered_ = state;
    const bool streaming = HostViewModel::isStreaming(state);
    if (streaming != isStreaming_) {
        isStreaming_ = streaming;
        ++writes_;
    }
    auto summary = HostViewModel::statusSummary(state);
    if (summary != statusSummary_) {
        statusSummary_ = std::move(summary);
        ++writes_;
        if (onStatusSummaryChanged) onStatusSummaryChanged(statusSummary_);
    }
}

namespace {

HostMenuItem switchItem(HostMenuItem::Action action, bool on, std::string_view name) {
    return {.action = action,
            .text = on ? "✓ " + std::string(name) + "（开）" : std::string(name) + "（关）",
            .checked = on};
}

}  // namespace

std::vector<HostMenuItem> hostMenuItems(const HostViewModel& model) {
    using Action = HostMenuItem::Action;
    using Kind = HostServerState::Kind;
    const auto kind = model.serverState().kind;
    std::vector<HostMenuItem> items{
        {Action::none, HostViewModel::statusSummary(model.serverState()), false},
        {Action::openDashboard, "打开控制面板"},
        {Action::copyAddress, "拷贝连接地址", model.primaryConnectionAddress().has_value()},
        {Action::toggleServer,
         kind == Kind::connected || kind == Kind::streaming || kind == Kind::listening ? "停止服务" : "启动服务"},
        switchItem(Action::toggleMouseFence, model.physicalMouseFenceEnabled(), "物理鼠标防误入围栏"),
        switchItem(Action::togglePreferNewWindow, model.preferNewWindowOnVirtualStage(), "优先新建独立窗口"),
        switchItem(Action::toggleMuteWhileStreaming, model.muteMacAudioWhileStreaming(), "串流时自动静音 Mac 扬声器"),
        switchItem(Action::toggleNightShiftSync, model.syncNightShiftEnabled(), "同步系统夜览色温"),
    };
    const auto& seat = model.isolatedSeatStatus();
    if (seat.state == IsolatedSeatState::running) {
        items.push_back(
            {Action::toggleSeatPreview, seat.isPreviewWindowVisible ? "隐藏独立席位预览" : "显示独立席位预览"});
        items.push_back({Action::suspendSeat, "休眠独立席位（秒醒）"});
    } else {
        const bool installed = seat.state == IsolatedSeatState::stopped || seat.state == IsolatedSeatState::starting ||
                               seat.state == IsolatedSeatState::suspending ||
                               seat.state == IsolatedSeatState::suspended;
        items.push_back({Action::setupOrStartSeat, installed ? "启动独立席位 Mac" : "安装独立席位 Mac"});
    }
    if (kind == Kind::connected || kind == Kind::streaming) items.push_back({Action::disconnect, "断开客户端"});
    items.push_back({Action::separator, ""});
    items.push_back({Action::quit, "退出 Orvane Host"});
    return items;
}

void performHostMenuItem(HostViewModel& model, HostMenuItem::Action action, const HostMenuHooks& hooks) {
    using Action = HostMenuItem::Action;
    switch (action) {
        case Action::none:
        case Action::separator: return;
        case Action::openDashboard:
            if (hooks.openDashboard) hooks.openDashboard();
            return;
        case Action::copyAddress: return model.copyConnectionAddress();
        case Action::toggleServer: return model.toggleServer();
        case Action::toggleMouseFence: return model.setPhysicalMouseFenceEnabled(!model.physicalMouseFenceEnabled());
        case Action::togglePreferNewWindow:
            return model.setPreferNewWindowOnVirtualStage(!model.preferNewWindowOnVirtualStage());
        case Action::toggleMuteWhileStreaming:
            return model.setMuteMacAudioWhileStreaming(!model.muteMacAudioWhileStreaming());
        case Action::toggleNightShiftSync: return model.setSyncNightShiftEnabled(!model.syncNightShiftEnabled());
        case Action::toggleSeatPreview: return model.toggleIsolatedSeatPreview();
        case Action::suspendSeat: return model.suspendIsolatedSeat();
        case Action::setupOrStartSeat: return model.setupOrStartIsolatedSeat();
        case Action::disconnect: return model.disconnectClient();
        case Action::quit:
            model.actionQueue()->async([server = model.server(), terminate = hooks.terminate] {
                server->stop();
                if (terminate) terminate();
            });
            return;
    }
}

}  // namespace orvane
