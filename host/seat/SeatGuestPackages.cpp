#include "host/seat/SeatGuestPackages.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvane {

namespace {

// An apt sources file is a few kilobytes; a larger one is not read whole.
constexpr std::streamsize maxSourcesFileBytes = 1024 * 1024;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::istringstream stream{std::string(text)};
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool suiteBelongs(std::string_view candidate, std::string_view suite) {
    return candidate == suite ||
           (candidate.starts_with(suite) && candidate.size() > suite.size() && candidate[suite.size()] == '-');
}

struct Entry {
    std::vector<std::string> uris;
    std::vector<std::string> suites;
    std::vector<std::string> components;
};

// "deb [options] URI SUITE COMPONENT..." lines; comments and other types
// skipped.
std::vector<Entry> oneLineEntries(std::string_view text) {
    std::vector<Entry> entries;
    for (auto line : lines(text)) {
        line = trim(line.substr(0, line.find('#')));
        auto fields = words(line);
        if (fields.size() < 3 || fields[0] != "deb") continue;
        size_t at = 1;
        if (fields[at].starts_with("[")) {
            while (at < fields.size() && !fields[at].ends_with("]")) ++at;
            ++at;
        }
        if (at + 1 >= fields.size()) continue;
        entries.push_back({.uris = {fields[at]},
                           .suites = {fields[at + 1]},
                           .components = {fields.begin() + static_cast<std::ptrdiff_t>(at + 2), fields.end()}});
    }
    return entries;
}

// deb822 paragraphs: "Types", "URIs", "Suites", "Components", "Enabled".
std::vector<Entry> deb822Entries(std::string_view text) {
    std::vector<Entry> entries;
    bool enabled = true;
    std::string* last = nullptr;
    std::string types, uris, suites, components;
    auto finish = [&] {
        const auto typeWords = words(types);
        Entry entry{.uris = words(uris), .suites = words(suites), .components = words(components)};
        if (enabled && std::find(typeWords.begin(), typeWords.end(), "deb") != typeWords.end() && !entry.uris.empty()) {
            entries.push_back(std::move(entry));
        }
        types.clear(), uris.clear(), suites.clear(), components.clear();
        enabled = true;
        last = nullptr;
    };
    for (auto line : lines(text)) {
        if (line.starts_with('#')) continue;
        if (trim(line).empty()) {
            finish();
            continue;
        }
        if ((line.starts_with(' ') || line.starts_with('\t')) && last) {
            *last += " " + std::string(trim(line));
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, colon)));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string value(trim(line.substr(colon + 1)));
        last = key == "types"        ? &types
               : key == "uris"       ? &uris
               : key == "suites"     ? &suites
               : key == "components" ? &components
                                     : nullptr;
        if (last) *last = value;
        if (key == "enabled") enabled = value != "no";
    }
    finish();
    return entries;
}

}  // namespace

std::string SeatGuestPackages::codename(std::string_view osRelease) {
    for (auto line : lines(osRelease)) {
        line = trim(line);
        if (!line.starts_with("VERSION_CODENAME=")) continue;
        auto value = line.substr(std::string_view("VERSION_CODENAME=").size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

std::vector<std::string> SeatGuestPackages::mirrorLines(const std::vector<SourcesFile>& files, std::string_view suite) {
    std::vector<std::string> result;
    for (const auto& file : files) {
        const auto entries = file.name.ends_with(".sources") ? deb822Entries(file.text) : oneLineEntries(file.text);
        for (const auto& entry : entries) {
            for (const auto& uri : entry.uris) {
                for (const auto& entrySuite : entry.suites) {
                    if (!suiteBelongs(entrySuite, suite)) continue;
                    std::string line = "deb " + uri + " " + entrySuite;
                    for (const auto& component : entry.components) line += " " + component;
                    if (std::find(result.begin(), result.end(), line) == result.end()) result.push_back(line);
                }
            }
        }
    }
    return result;
}

std::vector<std::string> SeatGuestPackages::lddLibraries(std::string_view lddOutput) {
    std::vector<std::string> result;
    for (auto line : lines(lddOutput)) {
        const auto arrow = line.find("=> ");
        // The dynamic loader itself appears as a bare path.
        auto path = arrow != std::string_view::npos ? line.substr(arrow + 3) : trim(line);
        path = trim(path.substr(0, path.find(" (")));
        if (path.starts_with('/')) result.emplace_back(path);
    }
    return result;
}

std::vector<std::string> SeatGuestPackages::owningPackages(std::string_view dpkgOutput) {
    std::vector<std::string> result;
    for (auto line : lines(dpkgOutput)) {
        if (line.starts_with("diversion ")) continue;
        const auto separator = line.find(": /");
        if (separator == std::string_view::npos) continue;
        std::string_view names = line.substr(0, separator);
        while (!names.empty()) {
            const auto comma = names.find(',');
            auto name = trim(names.substr(0, comma));
            name = name.substr(0, name.find(':'));
            if (!name.empty()) result.emplace_back(name);
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<SeatGuestPackages::SourcesFile> SeatGuestPackages::readSourcesFiles(
    const std::filesystem::path& aptFolder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths{aptFolder / "sources.list"};
    std::vector<fs::path> parts;
    std::error_code error;
    for (fs::directory_iterator it(aptFolder / "sources.list.d", error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.ends_with(".list") || name.ends_with(".sources")) parts.push_back(it->path());
    }
    std::sort(parts.begin(), parts.end());
    paths.insert(paths.end(), parts.begin(), parts.end());
    std::vector<SourcesFile> files;
    for (const auto& path : paths) {
        std::ifstream stream(path, std::ios::binary);
        if (!stream) continue;
        std::string text(static_cast<size_t>(maxSourcesFileBytes), '\0');
        stream.read(text.data(), maxSourcesFileBytes);
        text.resize(static_cast<size_t>(stream.gcount()));
        files.push_back({.name = path.filename().string(), .text = std::move(text)});
    }
    return files;
}

}  // namespace orvane
