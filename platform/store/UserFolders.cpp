#include "platform/store/UserFolders.h"

#include "core/common/TextUtilities.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

struct KindName {
    UserFolders::Kind kind;
    std::string_view key;          // in the user-dirs file
    std::string_view defaultName;  // under the home folder
};

constexpr KindName kindNames[] = {
    {UserFolders::Kind::desktop, "DESKTOP", "Desktop"},        {UserFolders::Kind::downloads, "DOWNLOAD", "Downloads"},
    {UserFolders::Kind::documents, "DOCUMENTS", "Documents"},  {UserFolders::Kind::music, "MUSIC", "Music"},
    {UserFolders::Kind::pictures, "PICTURES", "Pictures"},     {UserFolders::Kind::videos, "VIDEOS", "Videos"},
    {UserFolders::Kind::publicShare, "PUBLICSHARE", "Public"}, {UserFolders::Kind::templates, "TEMPLATES", "Templates"},
};

std::optional<fs::path> absolute(const AppFolders::EnvironmentLookup& lookup, std::string_view name) {
    const auto value = lookup(name);
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

// The file's text, or nothing when it is missing, unreadable or too long.
std::string readSmallFile(const fs::path& path, size_t limit) {
    const auto bytes = AtomicFile::read(path, limit);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// "\040" → ' ': the kernel escapes blanks, tabs, line breaks and backslashes.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool isRemovableMountPoint(const std::string& mountPoint) {
    for (std::string_view prefix : {"/media/", "/run/media/", "/mnt/"}) {
        if (mountPoint.size() > prefix.size() && mountPoint.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

UserFolders::UserFolders(fs::path home, std::map<std::string, fs::path> named, fs::path ecosystemFolder)
    : home_(std::move(home)), named_(std::move(named)), ecosystemFolder_(std::move(ecosystemFolder)) {}

std::expected<UserFolders, StoreError> UserFolders::fromEnvironment(const AppFolders::EnvironmentLookup& lookup) {
    const auto home = absolute(lookup, "HOME");
    if (!home)
        return std::unexpected(
            StoreError::make(StoreErrorKind::noHomeFolder, "no home folder: HOME is not an absolute path"));
    const fs::path config = absolute(lookup, "XDG_CONFIG_HOME").value_or(*home / ".config");
    const fs::path data = absolute(lookup, "XDG_DATA_HOME").value_or(*home / ".local/share");
    auto named = parseUserDirs(readSmallFile(config / userDirsFileName, maxUserDirsFileBytes), *home);
    return UserFolders(*home, std::move(named), data / ecosystemFolderName);
}

fs::path UserFolders::folder(Kind kind) const {
    for (const auto& entry : kindNames) {
        if (entry.kind != kind) continue;
        if (const auto found = named_.find(std::string(entry.key)); found != named_.end()) return found->second;
        return home_ / entry.defaultName;
    }
    return home_;
}

std::expected<fs::path, StoreError> UserFolders::createEcosystemFolder() const {
    if (auto made = AtomicFile::createFolders(ecosystemFolder_); !made) return std::unexpected(made.error());
    return ecosystemFolder_;
}

// Lines look like XDG_DESKTOP_DIR="$HOME/Desktop"; the value is "$HOME" with
// an optional "/…" after it, or an absolute path, and is never run through a
// shell: only "$HOME" is replaced.
std::map<std::string, fs::path> UserFolders::parseUserDirs(std::string_view text, const fs::path& home) {
    std::map<std::string, fs::path> named;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        if (!key.starts_with("XDG_") || !key.ends_with("_DIR") || key.size() <= 8) continue;
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.find('"') != std::string_view::npos || value.find('\\') != std::string_view::npos) continue;
        fs::path path;
        if (value == "$HOME") {
            path = home;
        } else if (value.starts_with("$HOME/")) {
            path = home / value.substr(6);
        } else if (value.starts_with('/')) {
            path = fs::path(value);
        } else {
            continue;
        }
        named[std::string(key.substr(4, key.size() - 8))] = path.lexically_normal();
    }
    return named;
}

std::vector<UserFolders::Volume> UserFolders::parseMountTable(std::string_view table) {
    std::vector<Volume> volumes;
    size_t at = 0;
    while (at < table.size()) {
        const size_t end = std::min(table.find('\n', at), table.size());
        const auto parts = splitOnSpacesAndTabs(table.substr(at, end - at));
        at = end + 1;
        if (parts.size() < 4) continue;
        const std::string mountPoint = unescapeMountField(parts[1]);
        if (!isRemovableMountPoint(mountPoint)) continue;
        const std::string options = "," + std::string(parts[3]) + ",";
        fs::path point = fs::path(mountPoint).lexically_normal();
        std::string name = point.filename().string();
        volumes.push_back({.mountPoint = std::move(point),
                           .name = std::move(name),
                           .device = unescapeMountField(parts[0]),
                           .fileSystem = std::string(parts[2]),
                           .readOnly = options.find(",ro,") != std::string::npos});
    }
    return volumes;
}

std::vector<UserFolders::Volume> UserFolders::mountedVolumes(const fs::path& table) {
    // /proc files report no size; a mount table of a few thousand lines fits.
    return parseMountTable(readSmallFile(table, 4 << 20));
}

}  // namespace orvane
