#include "host/server/HostIdentityStore.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/common/JsonCoding.h"
#include "core/common/Log.h"
#include "core/crypto/SecureRandom.h"
#include "core/security/PairingCrypto.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

const Logger logger{"HostIdentity"};

// Far above any identity file; anything larger is not one.
constexpr size_t maxIdentityFileBytes = 64 * 1024;

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

HostIdentityStore::HostIdentityStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SecretStore> secrets,
                                     std::filesystem::path dataFolder)
    : defaults_(std::move(defaults)), secrets_(std::move(secrets)), dataFolder_(std::move(dataFolder)) {}

std::expected<HostIdentity, StoreError> HostIdentityStore::loadOrCreate() {
    const auto stored = secrets_->read(secretService, secretAccount);
    if (!stored) return std::unexpected(stored.error());
    const auto inStore = nonEmpty(*stored ? std::optional<std::string>(toString(**stored)) : std::nullopt);
    const auto file = readIdentityFile();

    if (const auto hostID = nonEmpty(defaults_->stringValue(hostIDKey))) {
        if (inStore) return settle({*hostID, *inStore}, true, file);
        if (const auto plain = nonEmpty(defaults_->stringValue(legacySecretKey))) {
            return settle({*hostID, *plain}, false, file);
        }
    }
    if (file && !file->hostID.empty()) {
        const auto secret = inStore ? inStore : nonEmpty(file->secretKeyBase64);
        if (secret) {
            if (auto copied = defaults_->setString(hostIDKey, file->hostID); !copied) {
                logger.warning("host ID not copied to the defaults: {}", message(copied.error()));
            }
            return settle({file->hostID, *secret}, inStore.has_value(), file);
        }
    }
    const HostIdentity created{randomUUIDString(), PairingCrypto::generateSecretKeyBase64()};
    if (auto saved = save(created); !saved) return std::unexpected(saved.error());
    return settle(created, true, file);
}

std::expected<void, StoreError> HostIdentityStore::save(const HostIdentity& identity) {
    if (auto written = defaults_->setString(hostIDKey, identity.hostID); !written) {
        logger.warning("host ID not written to the defaults: {}", message(written.error()));
    }
    if (auto kept = secrets_->write(secretService, secretAccount, asBytes(identity.secretKeyBase64)); !kept) {
        return std::unexpected(kept.error());
    }
    writeIdentityFile(identity.hostID);
    return {};
}

std::expected<HostIdentity, StoreError> HostIdentityStore::settle(HostIdentity identity, bool secretInStore,
                                                                  const std::optional<IdentityFile>& file) {
    if (!secretInStore) {
        auto kept = secrets_->write(secretService, secretAccount, asBytes(identity.secretKeyBase64));
        if (!kept) return std::unexpected(kept.error());
    }
    // The store holds the secret now; plain copies, current or stale, go.
    if (defaults_->stringValue(legacySecretKey)) {
        if (auto removed = defaults_->remove(legacySecretKey); !removed) {
            logger.warning("plain secret not removed from the defaults: {}", message(removed.error()));
        }
    }
    if (file && file->secretKeyBase64) writeIdentityFile(identity.hostID);
    return identity;
}

std::optional<HostIdentityStore::IdentityFile> HostIdentityStore::readIdentityFile() const {
    const auto bytes = AtomicFile::read(identityFile(), maxIdentityFileBytes);
    if (!bytes || bytes->size() > maxIdentityFileBytes) return std::nullopt;
    const auto parsed = json::parseJsonText(toString(*bytes));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto hostID = parsed->find("hostID");
    if (hostID == parsed->end() || !hostID->is_string()) return std::nullopt;
    IdentityFile file{hostID->get<std::string>(), std::nullopt};
    if (const auto secret = parsed->find("secretKeyBase64"); secret != parsed->end() && secret->is_string()) {
        file.secretKeyBase64 = secret->get<std::string>();
    }
    return file;
}

void HostIdentityStore::writeIdentityFile(const std::string& hostID) const {
    const std::string text = nlohmann::json{{"hostID", hostID}}.dump();
    if (auto created = AtomicFile::createFolders(dataFolder_); !created) {
        logger.warning("data folder not created: {}", message(created.error()));
        return;
    }
    if (auto written = AtomicFile::write(identityFile(), asBytes(text)); !written) {
        logger.warning("identity file not written: {}", message(written.error()));
    }
}

}  // namespace orvane
