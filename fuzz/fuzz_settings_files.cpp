#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "core/common/Log.h"
#include "core/endpoints/BeaconSettings.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ScratchFolder.h"
#include "host/server/HostIdentityStore.h"
#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"

// The host's settings file (defaults.json) and its identity file, as a user
// or another program may have left them. The input is a two-byte length,
// the settings file of that length, then the identity file. The settings
// are read through the typed getters the host uses; the identity store must
// then always give an identity with both parts, and the same one again when
// it loads what it settled.
namespace {

using namespace orvane;
namespace fs = std::filesystem;

void write(const fs::path& file, ByteView contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    if (!out) __builtin_trap();
}

void readEveryType(const UserDefaults& defaults, std::string_view key) {
    (void)defaults.contains(key);
    (void)defaults.stringValue(key);
    (void)defaults.boolValue(key);
    (void)defaults.integerValue(key);
    (void)defaults.doubleValue(key);
    (void)defaults.dataValue(key);
}

bool isWebAddress(const std::optional<std::string>& url) {
    return !url || url->starts_with("https://") || url->starts_with("http://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Log::setMinimumLevel(LogLevel::error);
    static const fuzzing::ScratchFolder scratch("orvane-fuzz-settings");
    const fs::path defaultsFile = scratch.path() / "defaults.json";
    const fs::path dataFolder = scratch.path() / "data";
    const fs::path secrets = scratch.path() / "secrets";
    std::error_code ignored;
    fs::remove_all(secrets, ignored);
    fs::create_directories(dataFolder);

    fuzzing::FuzzInput input(ByteView(data, size));
    write(defaultsFile, input.bytes(input.u16()));
    write(dataFolder / HostIdentityStore::identityFileName, input.rest());

    auto defaults = std::make_shared<UserDefaults>(defaultsFile);
    for (std::string_view key : {HostIdentityStore::hostIDKey, HostIdentityStore::legacySecretKey,
                                 std::string_view("OrvaneHost.syncNightShift"), BeaconSettings::ownerKey}) {
        readEveryType(*defaults, key);
    }
    const BeaconSettings beacon = BeaconSettings::fromUserDefaults(*defaults);
    if (!isWebAddress(beacon.contentsURL()) || !isWebAddress(beacon.purgeURL())) __builtin_trap();
    for (const auto& mirror : beacon.mirrorURLs()) {
        if (!isWebAddress(mirror)) __builtin_trap();
    }

    HostIdentityStore store(defaults, std::make_shared<SecretStore>(secrets), dataFolder);
    const auto identity = store.loadOrCreate();
    if (!identity || identity->hostID.empty() || identity->secretKeyBase64.empty()) __builtin_trap();
    HostIdentityStore reloaded(std::make_shared<UserDefaults>(defaultsFile), std::make_shared<SecretStore>(secrets),
                               dataFolder);
    const auto again = reloaded.loadOrCreate();
    if (!again || *again != *identity) __builtin_trap();
    return 0;
}
