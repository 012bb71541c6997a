#include "core/bridge/KeychainKorvellBridgeStore.h"

#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger logger{"KorvellBridgeStore"};

}  // namespace

KeychainKorvellBridgeStore::KeychainKorvellBridgeStore(SecretStore& secrets, std::string service, std::string account)
    : secrets_(secrets), service_(std::move(service)), account_(std::move(account)) {}

std::optional<std::vector<KorvellBridgePairedDevice>> KeychainKorvellBridgeStore::readItem() {
    const auto item = secrets_.read(service_, account_);
    if (!item) return std::nullopt;
    if (!*item) return std::vector<KorvellBridgePairedDevice>{};
    return decodeKorvellDeviceList(toString(**item));
}

std::vector<KorvellBridgePairedDevice> KeychainKorvellBridgeStore::loadDevices() {
    std::lock_guard guard(lock_);
    auto devices = readItem();
    state_ = devices ? ItemState::usable : ItemState::unreadable;
    return devices ? std::move(*devices) : std::vector<KorvellBridgePairedDevice>{};
}

bool KeychainKorvellBridgeStore::keepUnreadableItemAside() {
    const std::string asideAccount = account_ + std::string(unreadableSuffix);
    const auto moved = secrets_.move(service_, account_, asideAccount);
    if (!moved && !moved.error().isNotFound()) {
        logger.warning("unreadable paired-device list could not be kept aside, not saving: {}", message(moved.error()));
        return false;
    }
    if (moved) logger.warning("unreadable paired-device list kept aside as account \"{}\"", asideAccount);
    state_ = ItemState::usable;
    return true;
}

void KeychainKorvellBridgeStore::saveDevices(const std::vector<KorvellBridgePairedDevice>& devices) {
    std::lock_guard guard(lock_);
    const auto text = encodeKorvellDeviceList(devices);
    if (!text) return;
    if (state_ == ItemState::unknown) state_ = readItem() ? ItemState::usable : ItemState::unreadable;
    if (state_ == ItemState::unreadable && !keepUnreadableItemAside()) return;
    (void)secrets_.write(service_, account_, asBytes(*text));
}

}  // namespace orvane
