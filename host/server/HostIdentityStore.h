#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/SecretStore.h"
#include "platform/store/StoreError.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

struct HostIdentity {
    std::string hostID{};           // a UUID in canonical upper-case text
    std::string secretKeyBase64{};  // the pairing secret: base64 of 32 random bytes
    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// Where the host's identity lives: the host ID under the user-defaults key
// "OrvaneHost.hostID" and in "identity.json" of the data folder, the pairing
// secret in the secret store alone (service "OrvaneHost", account
// "pairing-secret").
//
// Earlier installations kept the secret in plain form, under the defaults key
// "OrvaneHost.secretKeyBase64" or in the file's "secretKeyBase64" field. A
// secret found there is moved into the secret store, and the plain copies are
// removed only once the store has confirmed the write: a copy removed before
// would lose the secret, and with it every paired client, if the write failed.
//
// A secret the store refuses fails loadOrCreate() and save() with the store's
// error: a secret that is not kept unpairs every client at the next launch.
// Failures to write the defaults or the file are logged and otherwise ignored:
// the host runs with the identity it holds. Not thread-safe.
class HostIdentityStore {
  public:
    static constexpr std::string_view secretService = "OrvaneHost";
    static constexpr std::string_view secretAccount = "pairing-secret";
    static constexpr std::string_view hostIDKey = "OrvaneHost.hostID";
    static constexpr std::string_view legacySecretKey = "OrvaneHost.secretKeyBase64";
    static constexpr std::string_view identityFileName = "identity.json";

    HostIdentityStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SecretStore> secrets,
                      std::filesystem::path dataFolder);

    // The stored identity: a non-empty host ID from the defaults, else from
    // the file, with a non-empty secret (the store first, then the plain copy
    // of the same source). A new identity when no source gives both.
    std::expected<HostIdentity, StoreError> loadOrCreate();

    // The host ID to the defaults, the secret to the store, then the file.
    std::expected<void, StoreError> save(const HostIdentity& identity);

    std::filesystem::path identityFile() const { return dataFolder_ / identityFileName; }

  private:
    struct IdentityFile {
        std::string hostID;
        std::optional<std::string> secretKeyBase64;
    };

    std::optional<IdentityFile> readIdentityFile() const;
    void writeIdentityFile(const std::string& hostID) const;
    // Keeps `identity`'s secret in the store unless it is there already, then
    // removes the plain copies.
    std::expected<HostIdentity, StoreError> settle(HostIdentity identity, bool secretInStore,
                                                   const std::optional<IdentityFile>& file);

    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<SecretStore> secrets_;
    const std::filesystem::path dataFolder_;
};

}  // namespace orvane
