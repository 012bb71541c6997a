#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/RgbaImage.h"

namespace orvane {

// The modules of a QR code at the lowest error-correction level (L), with a
// quiet zone of `quietModules` light modules on every side.
struct QRModules {
    static constexpr int quietModules = 4;

    int size = 0;                 // modules per side, quiet zone included
    std::vector<uint8_t> dark{};  // size × size, row by row, 1 = dark

    bool isDark(int x, int y) const { return dark[static_cast<size_t>(y) * size + x] != 0; }
    friend bool operator==(const QRModules&, const QRModules&) = default;
};

// The pairing link as a code; none when it does not fit a QR code.
std::optional<QRModules> encodeQRCode(std::string_view text);

// Every module as a `scale` × `scale` square, black on white, opaque.
RgbaImage renderQRCode(const QRModules& modules, int scale = 10);

// The code for a terminal: two module rows per text line in half blocks,
// light modules lit, so it reads on a dark background. Lines end with "\n".
std::string qrCodeHalfBlocks(const QRModules& modules);

// Writes the image as PNG to `file`, atomically, readable by the user only
// (the code holds the pairing secret). False on any failure.
bool savePairingCodeImage(const RgbaImage& image, const std::filesystem::path& file);

}  // namespace orvane
