#include <fmt/format.h>

#include "core/common/Check.h"
#include "host/seat/IsolatedSeatManager.h"

namespace orvane {

namespace {

constexpr std::string_view installedText = "独立席位 Debian 系统已安装，尚未启动。";
constexpr std::string_view installFailedPrefix = "安装独立席位失败：";

}  // namespace

void IsolatedSeatManager::setIdleState() {
    if (!parts_.installer && !parts_.makeGuestMachine) {
        status_.state = IsolatedSeatState::unsupported;
        status_.statusMessage = std::string(unsupportedMessage);
    } else if (!store_.isInstalled()) {
        status_.state = IsolatedSeatState::notInstalled;
        status_.statusMessage = std::string(message(IsolatedSeatError::notInstalled));
    } else if (store_.hasSavedState()) {
        status_.state = IsolatedSeatState::suspended;
        status_.statusMessage = std::string(suspendedMessage);
    } else {
        status_.state = IsolatedSeatState::stopped;
        status_.statusMessage = std::string(installedText);
    }
}

void IsolatedSeatManager::startSetupAndInstall() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    if (!parts_.installer) {
        status_.state = IsolatedSeatState::unsupported;
        status_.statusMessage = std::string(unsupportedHardwareText);
        return emitIfChanged();
    }
    if (isInstalling()) return log(std::string(message(IsolatedSeatError::alreadyInstalling)));
    if (store_.isInstalled()) return refreshStatus();
    const std::weak_ptr<IsolatedSeatManager> weak = weak_from_this();
    const bool started = parts_.installer->start(
        {.workFolder = store_.installWorkURL(),
         .packageCache = store_.packageCacheDir(),
         .disk = store_.diskImageURL(),
         .kernel = store_.guestKernelURL(),
         .initrd = store_.guestInitrdURL(),
         .diskGB = config_.diskGB},
        [weak](const SeatInstallProgress& progress) {
            if (auto self = weak.lock()) self->installProgressed(progress);
        },
        [weak](const SeatGuestInstaller::Outcome& outcome) {
            if (auto self = weak.lock()) self->installFinished(outcome);
        });
    if (!started) return log(std::string(message(IsolatedSeatError::alreadyInstalling)));
    log("开始安装独立席位 Debian 系统。");
    installProgressed({.state = IsolatedSeatState::installing, .fraction = 0, .message = "正在准备 Debian 客体系统…"});
}

void IsolatedSeatManager::installProgressed(const SeatInstallProgress& progress) {
    status_.state = progress.state;
    status_.progress = progress.fraction;
    status_.statusMessage = progress.message;
    emitIfChanged();
}

void IsolatedSeatManager::installFinished(const SeatGuestInstaller::Outcome& outcome) {
    if (!outcome) {
        const std::string text = std::string(installFailedPrefix) + outcome.error();
        status_.state = IsolatedSeatState::error;
        status_.statusMessage = text;
        log(text);
        return emitIfChanged();
    }
    store_.recordPackageCache();
    store_.markInstallCompleted(outcome->kernelVersion, "Debian " + outcome->suite);
    // The completion stamped the stored configuration; the token stays.
    config_ = store_.loadOrCreateConfig();
    status_.progress = 1;
    log(fmt::format("独立席位 Debian 系统安装完成（{}，内核 {}）。", outcome->suite, outcome->kernelVersion));
    refreshStatus();
}

}  // namespace orvane
