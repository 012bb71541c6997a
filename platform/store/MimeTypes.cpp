#include "platform/store/MimeTypes.h"

#include <charconv>

#include "core/common/TextUtilities.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> splitColons(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (true) {
        const size_t colon = line.find(':', at);
        parts.push_back(line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
        if (colon == std::string_view::npos) return parts;
        at = colon + 1;
    }
}

// A glob of the form "*.ext" whose extension holds no other pattern character.
std::optional<std::string_view> extensionOfGlob(std::string_view glob) {
    if (glob.size() < 3 || !glob.starts_with("*.")) return std::nullopt;
    const auto extension = glob.substr(2);
    if (extension.find_first_of("*?[]") != std::string_view::npos) return std::nullopt;
    return extension;
}

std::vector<fs::path> splitPaths(const std::string& list) {
    std::vector<fs::path> out;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t colon = std::min(list.find(':', at), list.size());
        fs::path path(list.substr(at, colon - at));
        if (path.is_absolute()) out.push_back(path);
        at = colon + 1;
    }
    return out;
}

}  // namespace

void MimeTypes::addGlobs(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto parts = splitColons(line);
        if (parts.size() < 3) continue;
        int weight = 0;
        const auto [stop, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), weight);
        if (error != std::errc{} || stop != parts[0].data() + parts[0].size()) continue;
        const auto extension = extensionOfGlob(parts[2]);
        if (!extension || parts[1].find('/') == std::string_view::npos) continue;
        const bool exactCase = parts.size() > 3 && parts[3].find("cs") != std::string_view::npos;
        auto& table = exactCase ? caseSensitive_ : anyCase_;
        const std::string key = exactCase ? std::string(*extension) : asciiLowercased(*extension);
        auto& entry = table[key];
        if (entry.type.empty() || weight >= entry.weight) entry = Entry{weight, std::string(parts[1])};
    }
}

MimeTypes MimeTypes::load(const std::vector<fs::path>& mimeFolders) {
    MimeTypes types;
    for (const auto& folder : mimeFolders) {
        const auto bytes = AtomicFile::read(folder / "globs2", maxGlobsFileBytes);
        if (bytes) types.addGlobs(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return types;
}

std::vector<fs::path> MimeTypes::systemFolders(const AppFolders::EnvironmentLookup& lookup) {
    std::vector<fs::path> dataDirs;
    if (const auto list = lookup("XDG_DATA_DIRS"); list && !list->empty()) dataDirs = splitPaths(*list);
    if (dataDirs.empty()) dataDirs = {"/usr/local/share", "/usr/share"};
    std::vector<fs::path> folders;
    for (auto it = dataDirs.rbegin(); it != dataDirs.rend(); ++it) folders.push_back(*it / "mime");
    if (const auto dataHome = lookup("XDG_DATA_HOME"); dataHome && fs::path(*dataHome).is_absolute()) {
        folders.push_back(fs::path(*dataHome) / "mime");
    } else if (const auto home = lookup("HOME"); home && fs::path(*home).is_absolute()) {
        folders.push_back(fs::path(*home) / ".local/share/mime");
    }
    return folders;
}

const MimeTypes& MimeTypes::system() {
    static const MimeTypes types = load(systemFolders());
    return types;
}

std::optional<std::string> MimeTypes::typeForExtension(std::string_view extension) const {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    if (extension.empty()) return std::nullopt;
    const auto exact = caseSensitive_.find(std::string(extension));
    const auto folded = anyCase_.find(asciiLowercased(extension));
    if (exact != caseSensitive_.end() && (folded == anyCase_.end() || exact->second.weight >= folded->second.weight)) {
        return exact->second.type;
    }
    if (folded != anyCase_.end()) return folded->second.type;
    return std::nullopt;
}

}  // namespace orvane
