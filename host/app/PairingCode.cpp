#include "host/app/PairingCode.h"

#include <qrencode.h>

#include <memory>

#include "platform/media/PngEncoder.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

std::optional<QRModules> encodeQRCode(std::string_view text) {
    // The 8-bit mode takes the bytes as they are; version 0 picks the
    // smallest symbol that holds them.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    const int inner = code->width;
    QRModules modules{.size = inner + 2 * QRModules::quietModules};
    modules.dark.assign(static_cast<size_t>(modules.size) * modules.size, 0);
    for (int y = 0; y < inner; ++y) {
        for (int x = 0; x < inner; ++x) {
            // Bit 0 of each libqrencode byte is the module's colour.
            const bool dark = (code->data[static_cast<size_t>(y) * inner + x] & 1) != 0;
            const size_t at =
                static_cast<size_t>(y + QRModules::quietModules) * modules.size + (x + QRModules::quietModules);
            modules.dark[at] = dark ? 1 : 0;
        }
    }
    return modules;
}

RgbaImage renderQRCode(const QRModules& modules, int scale) {
    const auto side = static_cast<uint32_t>(modules.size * scale);
    RgbaImage image{side, side, std::vector<uint8_t>(size_t{4} * side * side, 0xff)};
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            if (!modules.isDark(static_cast<int>(x) / scale, static_cast<int>(y) / scale)) continue;
            uint8_t* pixel = &image.pixels[(size_t{y} * side + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = 0;  // alpha stays opaque
        }
    }
    return image;
}

std::string qrCodeHalfBlocks(const QRModules& modules) {
    std::string text;
    for (int y = 0; y < modules.size; y += 2) {
        for (int x = 0; x < modules.size; ++x) {
            const bool upperLit = !modules.isDark(x, y);
            const bool lowerLit = y + 1 >= modules.size || !modules.isDark(x, y + 1);
            text += upperLit && lowerLit ? "█" : upperLit ? "▀" : lowerLit ? "▄" : " ";
        }
        text += '\n';
    }
    return text;
}

bool savePairingCodeImage(const RgbaImage& image, const std::filesystem::path& file) {
    const auto png = encodePng(image);
    return png && AtomicFile::write(file, *png, AtomicFile::privateFileMode).has_value();
}

}  // namespace orvane
