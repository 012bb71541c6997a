#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/KorvellBridgeDeviceStore.h"
#include "platform/store/SecretStore.h"

namespace orvane {

// The paired devices as one SecretStore item (a 0600 file written atomically,
// which nothing syncs), holding the list's JSON array (see
// encodeKorvellDeviceList). Saving an empty list writes an empty array; the
// item is never removed.
//
// An item that cannot be read or decoded loads as an empty list, and the
// pairings in it would be gone at the next save. So before the first save
// over such an item the store renames it to `account` + ".unreadable"
// (replacing an older copy) and logs one line without its contents; when the
// rename fails the save writes nothing. A save before any load reads the item
// first to know which case it is in.
//
// Store failures reach nobody: the owner's list stays in memory and the next
// save tries again. Both operations may be called from any thread.
class KeychainKorvellBridgeStore final : public KorvellBridgeDeviceStore {
  public:
    static constexpr std::string_view unreadableSuffix = ".unreadable";

    // Keeps the names; touches nothing on disk. `secrets` must outlive the store.
    KeychainKorvellBridgeStore(SecretStore& secrets, std::string service, std::string account);

    std::vector<KorvellBridgePairedDevice> loadDevices() override;
    void saveDevices(const std::vector<KorvellBridgePairedDevice>& devices) override;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

  private:
    enum class ItemState { unknown, usable, unreadable };

    // The stored list, or nothing when the item is unreadable; an absent item is an empty list.
    std::optional<std::vector<KorvellBridgePairedDevice>> readItem();
    // False when an unreadable item could not be moved aside.
    bool keepUnreadableItemAside();

    SecretStore& secrets_;
    const std::string service_;
    const std::string account_;
    std::mutex lock_;
    ItemState state_ = ItemState::unknown;  // guarded by lock_
};

}  // namespace orvane
