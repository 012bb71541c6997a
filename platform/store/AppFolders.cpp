#include "platform/store/AppFolders.h"

#include <cstdlib>

#include "platform/store/AtomicFile.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteVariable(const AppFolders::EnvironmentLookup& lookup, std::string_view name) {
    auto value = lookup(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The base folder for one XDG variable: the variable itself when it is an
// absolute path, else HOME joined with the variable's default.
std::expected<fs::path, StoreError> baseFolder(const AppFolders::EnvironmentLookup& lookup, std::string_view variable,
                                               std::string_view homeRelativeDefault) {
    if (auto base = absoluteVariable(lookup, variable)) return *base;
    if (auto home = absoluteVariable(lookup, "HOME")) return *home / homeRelativeDefault;
    return std::unexpected(
        StoreError::make(StoreErrorKind::noHomeFolder,
                         "no home folder: neither " + std::string(variable) + " nor HOME is an absolute path"));
}

}  // namespace

std::optional<std::string> AppFolders::processEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<AppFolders, StoreError> AppFolders::fromEnvironment(const EnvironmentLookup& lookup) {
    auto data = baseFolder(lookup, "XDG_DATA_HOME", ".local/share");
    if (!data) return std::unexpected(data.error());
    auto state = baseFolder(lookup, "XDG_STATE_HOME", ".local/state");
    if (!state) return std::unexpected(state.error());
    auto config = baseFolder(lookup, "XDG_CONFIG_HOME", ".config");
    if (!config) return std::unexpected(config.error());
    auto cache = baseFolder(lookup, "XDG_CACHE_HOME", ".cache");
    if (!cache) return std::unexpected(cache.error());
    return AppFolders(*data / appFolderName, *state / appFolderName, *config / appFolderName, *cache / appFolderName);
}

AppFolders AppFolders::underRoot(const fs::path& root) {
    return AppFolders(root / "data" / appFolderName, root / "state" / appFolderName, root / "config" / appFolderName,
                      root / "cache" / appFolderName);
}

AppFolders::AppFolders(fs::path dataFolder, fs::path logFolder, fs::path configFolder, fs::path cacheFolder)
    : dataFolder_(std::move(dataFolder)),
      logFolder_(std::move(logFolder)),
      configFolder_(std::move(configFolder)),
      cacheFolder_(std::move(cacheFolder)) {}

std::expected<void, StoreError> AppFolders::createAll() const {
    for (const auto* folder : {&dataFolder_, &logFolder_, &configFolder_}) {
        if (auto made = AtomicFile::createFolders(*folder); !made) return made;
    }
    return {};
}

}  // namespace orvane
