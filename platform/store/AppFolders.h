#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/StoreError.h"

namespace orvane {

// Where the host keeps its files, after the XDG base-directory rules:
//   data   $XDG_DATA_HOME/OrvaneHost   (default ~/.local/share/OrvaneHost)
//   log    $XDG_STATE_HOME/OrvaneHost  (default ~/.local/state/OrvaneHost)
//   config $XDG_CONFIG_HOME/OrvaneHost (default ~/.config/OrvaneHost)
//   cache  $XDG_CACHE_HOME/OrvaneHost  (default ~/.cache/OrvaneHost)
// An XDG variable that is unset, empty or relative is ignored, as the rules
// say; HOME must then be absolute. There is deliberately no fallback to a
// shared temporary folder: other users could read or plant files there, so
// a missing home is an error the caller has to handle.
//
// This type only computes paths; `createAll` (or the writers, which create
// what they need) makes the folders, private to the user (0700).
class AppFolders {
  public:
    static constexpr std::string_view appFolderName = "OrvaneHost";
    static constexpr std::string_view logFileName = "host.log";
    static constexpr std::string_view defaultsFileName = "defaults.json";
    static constexpr std::string_view secretsFolderName = "Keychain";

    // Looks up one environment variable; absent when unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

    // The process environment.
    static std::optional<std::string> processEnvironment(std::string_view name);

    static std::expected<AppFolders, StoreError> fromEnvironment(const EnvironmentLookup& lookup = processEnvironment);

    // Every folder under `root`: root/data/OrvaneHost, root/state/OrvaneHost,
    // root/config/OrvaneHost, root/cache/OrvaneHost. For tests and for a user
    // who asks for one place.
    static AppFolders underRoot(const std::filesystem::path& root);

    AppFolders(std::filesystem::path dataFolder, std::filesystem::path logFolder, std::filesystem::path configFolder,
               std::filesystem::path cacheFolder);

    // Application Support "OrvaneHost": identity, nonce store, build fingerprint...
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    const std::filesystem::path& logFolder() const { return logFolder_; }
    const std::filesystem::path& configFolder() const { return configFolder_; }
    // Caches "OrvaneHost": files that can be fetched again (restore images).
    // Made by its users, not by createAll().
    const std::filesystem::path& cacheFolder() const { return cacheFolder_; }

    std::filesystem::path logFile() const { return logFolder_ / logFileName; }
    std::filesystem::path defaultsFile() const { return configFolder_ / defaultsFileName; }
    std::filesystem::path secretsFolder() const { return dataFolder_ / secretsFolderName; }

    // Creates the data, log and config folders (0700) with any missing parents.
    std::expected<void, StoreError> createAll() const;

    bool operator==(const AppFolders&) const = default;

  private:
    std::filesystem::path dataFolder_;
    std::filesystem::path logFolder_;
    std::filesystem::path configFolder_;
    std::filesystem::path cacheFolder_;
};

}  // namespace orvane
