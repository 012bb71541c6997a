#include "platform/desktop/AppBundles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include "platform/desktop/Launcher.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The escapes of a string value: \s \n \t \r \\; others stay as they are.
std::string unescape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

// A list value: items ended by ';' (the last one may lack it), "\;" for a
// semicolon inside an item; empty items are dropped.
std::vector<std::string> listOf(std::string_view value) {
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += value[++i];
        } else if (value[i] == ';') {
            if (!item.empty()) items.push_back(std::exchange(item, {}));
        } else {
            item += value[i];
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

BundleFlag flagOf(const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return value;
}

// The locale keys to try, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang.
std::vector<std::string> localeKeys(std::string_view locale) {
    std::string text(locale.substr(0, locale.find('.')));
    std::string modifier;
    if (auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = std::string(locale.substr(at));
        text = text.substr(0, std::min(text.size(), text.find('@')));
    }
    const std::string lang = text.substr(0, text.find('_'));
    std::vector<std::string> keys;
    auto add = [&keys](std::string key) {
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    };
    if (!modifier.empty()) add(text + modifier);
    add(text);
    if (!modifier.empty()) add(lang + modifier);
    add(lang);
    if (text == "C" || text == "POSIX") keys.clear();
    return keys;
}

// Expands the field codes of one argument for a launch without files. False
// when it uses a code the format does not define.
bool expandFieldCodes(const std::string& argument, const AppBundle& app, std::vector<std::string>& out) {
    if (argument == "%i") {
        if (app.icon) {
            out.push_back("--icon");
            out.push_back(*app.icon);
        }
        return true;
    }
    if (argument == "%f" || argument == "%F" || argument == "%u" || argument == "%U") return true;
    std::string expanded;
    for (size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] != '%') {
            expanded += argument[i];
            continue;
        }
        if (i + 1 == argument.size()) return false;
        switch (argument[++i]) {
            case '%': expanded += '%'; break;
            case 'c': expanded += app.name; break;
            case 'k': expanded += app.path.string(); break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
            case 'i':
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            case 'm': break;  // no files; the deprecated codes are dropped
            default: return false;
        }
    }
    out.push_back(std::move(expanded));
    return true;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<fs::path> splitPaths(const std::string& list) {
    std::vector<fs::path> paths;
    size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        const auto part = list.substr(start, end - start);
        if (!part.empty() && part.front() == '/') paths.emplace_back(part);
        start = end + 1;
    }
    return paths;
}

}  // namespace

std::string_view message(AppBundleError error) {
    switch (error) {
        case AppBundleError::unreadable: return "the entry cannot be read";
        case AppBundleError::tooLarge: return "the entry is too large";
        case AppBundleError::malformed: return "the entry is malformed";
        case AppBundleError::notApplication: return "the entry is not an application";
        case AppBundleError::invalidID: return "the entry's desktop ID is not a valid bundle identifier";
        case AppBundleError::badExec: return "the entry's command cannot be read";
    }
    return "unknown entry error";
}

AppBundles::Options AppBundles::optionsFromEnvironment() {
    Options options;
    std::vector<fs::path> bases;
    if (auto home = environment("XDG_DATA_HOME"); !home.empty() && home.front() == '/') {
        bases.emplace_back(home);
    } else if (auto user = environment("HOME"); !user.empty() && user.front() == '/') {
        bases.emplace_back(fs::path(user) / ".local/share");
    }
    auto dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    for (auto& dir : splitPaths(dirs)) bases.push_back(std::move(dir));
    if (bases.size() > AppBundleLimits::maxFolders) bases.resize(AppBundleLimits::maxFolders);
    for (const auto& base : bases) {
        options.applicationFolders.push_back(base / "applications");
        options.iconFolders.push_back(base / "icons");
    }
    options.iconFolders.emplace_back("/usr/share/pixmaps");
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto locale = environment(name); !locale.empty()) {
            options.locale = locale;
            break;
        }
    }
    return options;
}

AppBundles::AppBundles(Options options) : options_(std::move(options)) {}

std::expected<std::vector<std::string>, AppBundleError> AppBundles::splitExec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inWord = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            if (inWord) arguments.push_back(std::move(current));
            current.clear();
            inWord = false;
            continue;
        }
        if (c == '"') {
            // A quoted argument: \" \` \$ and \\ stand for the character.
            inWord = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '"') {
                    closed = true;
                    break;
                }
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                current += exec[i];
            }
            if (!closed) return std::unexpected(AppBundleError::badExec);
            continue;
        }
        inWord = true;
        current += c;
        if (arguments.size() > AppBundleLimits::maxArguments) return std::unexpected(AppBundleError::tooLarge);
    }
    if (inWord) arguments.push_back(std::move(current));
    if (arguments.empty()) return std::unexpected(AppBundleError::badExec);
    if (arguments.size() > AppBundleLimits::maxArguments) return std::unexpected(AppBundleError::tooLarge);
    return arguments;
}

std::expected<AppBundle, AppBundleError> AppBundles::parse(std::string_view text, const fs::path& file,
                                                           std::string_view desktopID, std::string_view locale) {
    if (text.size() > AppBundleLimits::maxFileBytes) return std::unexpected(AppBundleError::tooLarge);
    std::string id(desktopID);
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    if (!isValidBundleIdentifier(id)) return std::unexpected(AppBundleError::invalidID);

    std::map<std::string, std::string> keys;
    bool inEntry = false;
    bool sawEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) return std::unexpected(AppBundleError::malformed);
        if (!inEntry) continue;
        keys.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));  // the first one counts
    }
    if (!sawEntry) return std::unexpected(AppBundleError::malformed);
    auto value = [&keys](const std::string& key) -> std::optional<std::string> {
        auto found = keys.find(key);
        if (found == keys.end()) return std::nullopt;
        return unescape(found->second);
    };
    if (value("Type") != "Application" || !value("Name") || !value("Exec")) {
        return std::unexpected(AppBundleError::notApplication);
    }
    AppBundle app{.bundleID = id, .path = file, .name = *value("Name")};
    for (const auto& key : localeKeys(locale)) {
        if (auto translated = value("Name[" + key + "]")) {
            app.name = *translated;
            break;
        }
    }
    app.icon = value("Icon");
    if (auto noDisplay = value("NoDisplay")) app.uiElement = flagOf(*noDisplay);
    if (auto hidden = value("Hidden")) app.backgroundOnly = flagOf(*hidden);
    app.windowClass = value("StartupWMClass");
    if (auto categories = value("Categories")) app.categories = listOf(*categories);
    auto arguments = splitExec(*value("Exec"));
    if (!arguments) return std::unexpected(arguments.error());
    for (const auto& argument : *arguments) {
        if (!expandFieldCodes(argument, app, app.command)) return std::unexpected(AppBundleError::badExec);
    }
    if (app.command.empty()) return std::unexpected(AppBundleError::badExec);
    return app;
}

std::expected<AppBundle, AppBundleError> AppBundles::read(const fs::path& file, std::string_view desktopID,
                                                          std::string_view locale) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::unexpected(AppBundleError::unreadable);
    if (size > AppBundleLimits::maxFileBytes) return std::unexpected(AppBundleError::tooLarge);
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(AppBundleError::unreadable);
    std::string text(AppBundleLimits::maxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return parse(text, file, desktopID, locale);
}

std::vector<AppBundle> AppBundles::installedApps() const {
    std::map<std::string, AppBundle> found;  // by bundle identifier, the first folder's entry
    size_t seen = 0;
    for (const auto& folder : options_.applicationFolders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() >= AppBundleLimits::maxDepth) it.disable_recursion_pending();
            const auto& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(error)) continue;
            // Past the cap the rest of the tree is not read: the apps found so far stand.
            if (++seen > AppBundleLimits::maxEntries) break;
            // The desktop ID: the path below the folder with '/' as '-'.
            std::string desktopID = path.lexically_relative(folder).string();
            std::replace(desktopID.begin(), desktopID.end(), '/', '-');
            desktopID.resize(desktopID.size() - 8);
            if (found.contains(desktopID)) continue;
            auto app = read(path, desktopID, options_.locale);
            if (app) found.emplace(desktopID, std::move(*app));
        }
    }
    for (const auto& app : options_.extraApps) {
        if (isValidBundleIdentifier(app.bundleID)) found.try_emplace(app.bundleID, app);
    }
    std::vector<AppBundle> apps;
    for (auto& [id, app] : found) apps.push_back(std::move(app));
    return apps;
}

std::optional<AppBundle> AppBundles::bundle(std::string_view bundleID) const {
    if (!isValidBundleIdentifier(bundleID)) return std::nullopt;
    for (auto& app : installedApps()) {
        if (app.bundleID == bundleID) return std::move(app);
    }
    return std::nullopt;
}

std::optional<fs::path> AppBundles::iconPath(const AppBundle& app, uint32_t sizePixels) const {
    if (!app.icon || app.icon->empty()) return std::nullopt;
    std::error_code error;
    if (app.icon->front() == '/') {
        if (fs::is_regular_file(*app.icon, error)) return fs::path(*app.icon);
        return std::nullopt;
    }
    if (app.icon->find('/') != std::string::npos || *app.icon == "." || *app.icon == "..") return std::nullopt;
    const std::string& name = *app.icon;
    std::optional<std::pair<uint32_t, fs::path>> larger, smaller;
    std::optional<fs::path> scalable, pixmap;
    size_t looked = 0;
    std::vector<std::string> themes{options_.iconTheme};
    if (options_.iconTheme != "hicolor") themes.emplace_back("hicolor");
    for (const auto& base : options_.iconFolders) {
        for (const auto& theme : themes) {
            fs::directory_iterator it(base / theme, error);
            for (; !error && it != fs::directory_iterator() && ++looked <= AppBundleLimits::maxIconCandidates;
                 it.increment(error)) {
                const std::string folder = it->path().filename().string();
                if (folder == "scalable") {
                    auto svg = it->path() / "apps" / (name + ".svg");
                    std::error_code exists;
                    if (!scalable && fs::is_regular_file(svg, exists)) scalable = svg;
                    continue;
                }
                const auto x = folder.find('x');
                if (x == std::string::npos || folder.find('@') != std::string::npos) continue;
                const auto side = static_cast<uint32_t>(std::strtoul(folder.substr(0, x).c_str(), nullptr, 10));
                auto png = it->path() / "apps" / (name + ".png");
                std::error_code exists;
                if (side == 0 || !fs::is_regular_file(png, exists)) continue;
                if (side >= sizePixels && (!larger || side < larger->first)) larger = {side, png};
                if (side < sizePixels && (!smaller || side > smaller->first)) smaller = {side, png};
            }
            error.clear();
        }
        for (const char* extension : {".png", ".svg", ".xpm"}) {
            auto file = base / (name + extension);
            std::error_code exists;
            if (!pixmap && fs::is_regular_file(file, exists)) pixmap = file;
        }
    }
    if (larger) return larger->second;
    if (smaller) return smaller->second;
    if (scalable) return scalable;
    return pixmap;
}

}  // namespace orvane
