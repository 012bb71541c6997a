#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/TextUtilities.h"
#include "platform/media/AppIconRenderer.h"

namespace orvane {

namespace {

// The quoted strings of the C array, in order, comments skipped. An XPM icon
// holds nothing but these strings and C syntax around them.
std::optional<std::vector<std::string_view>> quotedStrings(std::string_view text, size_t maxCount) {
    std::vector<std::string_view> strings;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "/*") == 0) {
            const size_t end = text.find("*/", at + 2);
            if (end == std::string_view::npos) return std::nullopt;
            at = end + 2;
        } else if (text[at] == '"') {
            const size_t end = text.find('"', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            if (strings.size() == maxCount) return std::nullopt;
            strings.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            ++at;
        }
    }
    return strings;
}

std::optional<uint32_t> xpmNumber(std::string_view word) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

using Rgba = std::array<uint8_t, 4>;  // premultiplied

std::optional<Rgba> hexColour(std::string_view hex) {
    if (hex.size() != 3 && hex.size() != 6 && hex.size() != 12) return std::nullopt;
    const size_t digits = hex.size() / 3;
    Rgba colour{0, 0, 0, 255};
    for (size_t c = 0; c < 3; ++c) {
        uint32_t value = 0;
        const auto part = hex.substr(c * digits, digits);
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        // The top eight bits of each component.
        colour[c] = static_cast<uint8_t>(digits == 1 ? value * 17 : digits == 2 ? value : value >> 8);
    }
    return colour;
}

std::optional<Rgba> namedColour(std::string_view value) {
    const std::string name = asciiLowercased(value);
    static const std::unordered_map<std::string, Rgba> names = {
        {"none", {0, 0, 0, 0}},         {"black", {0, 0, 0, 255}},     {"white", {255, 255, 255, 255}},
        {"red", {255, 0, 0, 255}},      {"green", {0, 255, 0, 255}},   {"blue", {0, 0, 255, 255}},
        {"yellow", {255, 255, 0, 255}}, {"cyan", {0, 255, 255, 255}},  {"magenta", {255, 0, 255, 255}},
        {"gray", {190, 190, 190, 255}}, {"grey", {190, 190, 190, 255}}};
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

std::optional<Rgba> xpmColour(std::string_view value) {
    if (!value.empty() && value[0] == '#') return hexColour(value.substr(1));
    return namedColour(value);
}

// One colour line: the key (charsPerPixel characters), then pairs of a visual
// ("c" colour, "g"/"g4" grey, "m" mono, "s" symbolic name) and a value. The
// colour visual wins; grey and mono serve when it is missing.
std::optional<Rgba> colourOfLine(std::string_view rest) {
    const auto tokens = splitOnSpacesAndTabs(rest);
    std::optional<Rgba> best;
    int bestRank = 0;
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string_view visual = tokens[i];
        const int rank = visual == "c" ? 3 : (visual == "g" || visual == "g4") ? 2 : visual == "m" ? 1 : 0;
        if (rank == 0 && visual != "s") return std::nullopt;
        if (rank <= bestRank) continue;
        const auto parsed = xpmColour(tokens[i + 1]);
        if (!parsed) return std::nullopt;
        best = parsed;
        bestRank = rank;
    }
    return best;
}

}  // namespace

std::expected<RgbaImage, ImageError> AppIconRenderer::decodeXpm(ByteView data) {
    if (data.size() > maxIconFileBytes) return std::unexpected(ImageError::tooLarge);
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const size_t maxStrings = 1 + maxXpmColours + maxXpmSide;
    const auto strings = quotedStrings(text, maxStrings);
    if (!strings) return std::unexpected(ImageError::corrupt);
    if (strings->empty()) return std::unexpected(ImageError::truncated);
    const auto header = splitOnSpacesAndTabs((*strings)[0]);
    if (header.size() < 4) return std::unexpected(ImageError::corrupt);
    const auto width = xpmNumber(header[0]), height = xpmNumber(header[1]);
    const auto colours = xpmNumber(header[2]), charsPerPixel = xpmNumber(header[3]);
    if (!width || !height || !colours || !charsPerPixel || *width == 0 || *height == 0 || *colours == 0 ||
        *charsPerPixel == 0) {
        return std::unexpected(ImageError::corrupt);
    }
    if (*width > maxXpmSide || *height > maxXpmSide || *colours > maxXpmColours ||
        *charsPerPixel > maxXpmCharsPerPixel) {
        return std::unexpected(ImageError::tooLarge);
    }
    if (strings->size() < 1 + size_t{*colours} + *height) return std::unexpected(ImageError::truncated);

    std::unordered_map<std::string_view, Rgba> palette;
    for (uint32_t i = 0; i < *colours; ++i) {
        const std::string_view line = (*strings)[1 + i];
        if (line.size() < *charsPerPixel) return std::unexpected(ImageError::corrupt);
        const auto parsed = colourOfLine(line.substr(*charsPerPixel));
        if (!parsed) return std::unexpected(ImageError::unsupported);
        palette[line.substr(0, *charsPerPixel)] = *parsed;
    }
    RgbaImage image = RgbaImage::transparent(*width, *height);
    for (uint32_t y = 0; y < *height; ++y) {
        const std::string_view row = (*strings)[1 + *colours + y];
        if (row.size() < size_t{*width} * *charsPerPixel) return std::unexpected(ImageError::truncated);
        for (uint32_t x = 0; x < *width; ++x) {
            const auto found = palette.find(row.substr(size_t{x} * *charsPerPixel, *charsPerPixel));
            if (found == palette.end()) return std::unexpected(ImageError::corrupt);
            std::memcpy(image.pixels.data() + (size_t{y} * *width + x) * 4, found->second.data(), 4);
        }
    }
    return image;
}

}  // namespace orvane
