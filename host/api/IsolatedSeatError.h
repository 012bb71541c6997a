#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

// Why a seat operation could not go ahead; message() is the text the user sees.
enum class IsolatedSeatError : uint8_t {
    unsupportedHardware,
    notInstalled,
    alreadyInstalling,
    restoreImageUnsupported,
    vmNotRunning,
};

constexpr std::string_view message(IsolatedSeatError error) {
    switch (error) {
        case IsolatedSeatError::unsupportedHardware: return "当前 Mac 不支持 Apple Virtualization 虚拟化。";
        case IsolatedSeatError::notInstalled: return "尚未安装独立席位 macOS 系统，请先点击「一键安装独立席位」。";
        case IsolatedSeatError::alreadyInstalling: return "独立席位 macOS 正在下载或安装中，请稍候完成。";
        case IsolatedSeatError::restoreImageUnsupported: return "下载的 macOS 恢复镜像与当前主机不兼容。";
        case IsolatedSeatError::vmNotRunning: return "独立席位 Mac 尚未运行。";
    }
    return {};
}

}  // namespace orvane
