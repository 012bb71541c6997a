// The start of the seat's guest machine where one can run, and its suspend
// into the saved state: the parts the seat's status needs beyond stop.

#include <fstream>
#include <iterator>

#include "core/common/Check.h"
#include "host/seat/IsolatedSeatManager.h"

namespace orvane {

namespace {

// Names QEMU takes as 9p mount tags as they are; the guest mounts each share
// by its name, so a name that cannot be a tag is not shared.
bool isMountTag(const std::string& name) {
    if (name.empty() || name.size() > 31) return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string firstLineOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

QemuGuestMachineOptions IsolatedSeatManager::guestMachineOptions() {
    const auto& bundle = store_.bundleURL();
    std::error_code error;
    QemuGuestMachineOptions options{.folder = bundle,
                                    .cpuCount = config_.cpuCount,
                                    .memoryMB = config_.memoryGB * 1024,
                                    .macAddress = config_.networkMACAddress.value_or(""),
                                    .gatewayAddress = parts_.store.gatewayIP,
                                    .gatewayPort = parts_.bridgePort,
                                    .consoleLog = bundle / "console.log",
                                    .savedState = store_.savedStateURL()};
    options.accelerator = chooseAccelerator();
    if (std::filesystem::exists(store_.diskImageURL(), error)) options.diskImage = store_.diskImageURL();
    // A guest disk without a boot loader is booted from the kernel files
    // beside it.
    if (std::filesystem::exists(bundle / "vmlinuz", error)) options.kernel = bundle / "vmlinuz";
    if (std::filesystem::exists(bundle / "initrd.img", error)) options.initrd = bundle / "initrd.img";
    options.kernelArguments = firstLineOf(bundle / "cmdline");
    if (options.kernel && options.kernelArguments.empty()) options.kernelArguments = "root=/dev/vda rw console=ttyS0";
    auto shares = store_.makeVirtioFSShare(config_);
    for (const auto& [name, directory] : shares.directories) {
        if (isMountTag(name))
            options.shares.push_back({.tag = name, .path = directory.path, .readOnly = directory.readOnly});
    }
    return options;
}

void IsolatedSeatManager::startGuestMachine() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    if (virtualMachine_) return;
    if (!store_.isInstalled()) return failStart(std::string(message(IsolatedSeatError::notInstalled)));
    status_.state = IsolatedSeatState::starting;
    status_.statusMessage = std::string(startingMessage);
    emitIfChanged();
    auto machine = parts_.makeGuestMachine(guestMachineOptions());
    if (!machine) return failStart(std::string(message(IsolatedSeatError::vmNotRunning)));
    adoptGuestMachine(machine);
    machine->start([weak = weak_from_this(), machine](GuestMachineInterface::Outcome outcome) {
        if (auto self = weak.lock()) self->guestMachineStarted(machine, outcome);
    });
}

void IsolatedSeatManager::guestMachineStarted(const std::shared_ptr<GuestMachineInterface>& machine,
                                              const GuestMachineInterface::Outcome& outcome) {
    if (virtualMachine_ != machine) return;
    if (!outcome) {
        virtualMachine_.reset();
        if (kvmProbe_) {
            // QEMU refused KVM outright: TCG it is, at once.
            log("KVM 无法启动独立席位，改用软件模拟：" + outcome.error());
            rememberAccelerator(GuestAccelerator::tcg);
            return startGuestMachine();
        }
        return failStart(outcome.error());
    }
    if (kvmProbe_) {
        mainQueue_->asyncAfter(kvmProbeLimit, [weak = weak_from_this(), machine] {
            if (auto self = weak.lock()) self->kvmProbeEnded(machine);
        });
    }
    // The state it resumed from is spent: a later start boots afresh unless
    // a new suspend saves again.
    store_.removeSavedState();
    status_.state = IsolatedSeatState::running;
    if (!status_.guestAgentConnected) status_.statusMessage = std::string(runningMessage);
    log("独立席位已启动。");
    emitIfChanged();
    auto waiters = std::move(runningWaiters_);
    runningWaiters_.clear();
    for (auto& waiter : waiters) waiter(captureWindowID());
}

GuestAccelerator IsolatedSeatManager::chooseAccelerator() {
    kvmProbe_ = false;
    if (parts_.accelerator) return *parts_.accelerator;
    const std::string remembered = firstLineOf(store_.bundleURL() / "accelerator");
    if (remembered == "kvm") return GuestAccelerator::kvm;
    if (remembered == "tcg") return GuestAccelerator::tcg;
    if (!parts_.kvmUsable || !parts_.kvmUsable()) return GuestAccelerator::tcg;
    kvmProbe_ = true;
    return GuestAccelerator::kvm;
}

void IsolatedSeatManager::rememberAccelerator(GuestAccelerator accelerator) {
    kvmProbe_ = false;
    std::ofstream(store_.bundleURL() / "accelerator") << (accelerator == GuestAccelerator::kvm ? "kvm" : "tcg") << "\n";
}

void IsolatedSeatManager::kvmProbeEnded(const std::shared_ptr<GuestMachineInterface>& machine) {
    if (!kvmProbe_ || virtualMachine_ != machine) return;
    if (status_.guestAgentConnected) return rememberAccelerator(GuestAccelerator::kvm);
    log("KVM 下增强助手未能连入，改用软件模拟重新启动独立席位。");
    rememberAccelerator(GuestAccelerator::tcg);
    machine->stop([weak = weak_from_this(), machine](std::optional<std::string>) {
        auto self = weak.lock();
        if (!self || self->virtualMachine_ != machine) return;
        self->detachMachine();
        self->startGuestMachine();
    });
}

void IsolatedSeatManager::failStart(const std::string& description) {
    const std::string text = "启动独立席位失败：" + description;
    status_.state = IsolatedSeatState::error;
    status_.statusMessage = text;
    log(text);
    emitIfChanged();
    auto waiters = std::move(runningWaiters_);
    runningWaiters_.clear();
    for (auto& waiter : waiters) waiter(std::unexpected(IsolatedSeatError::vmNotRunning));
}

void IsolatedSeatManager::stateSaved(const std::shared_ptr<GuestMachineInterface>& machine,
                                     const GuestMachineInterface::Outcome& outcome, const std::function<void()>& done) {
    if (!outcome) {
        log("保存独立席位快照失败：" + outcome.error());
        if (virtualMachine_ == machine) {
            status_.state = IsolatedSeatState::running;
            status_.statusMessage = std::string(runningMessage);
        }
        emitIfChanged();
    } else {
        if (virtualMachine_ == machine) detachMachine();
        log("独立席位已休眠，内存快照已保存。");
        refreshStatus();
    }
    if (done) done();
}

}  // namespace orvane
