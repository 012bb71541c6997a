#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <fstream>
#include <string>

#include "ExternalTool.h"
#include "platform/media/PixelBuffer.h"

namespace orvane::test {

// The planes of a frame without row padding, as raw-video tools read them.
inline void writePackedPlanes(const PixelBuffer& frame, const std::filesystem::path& path) {
    std::ofstream raw(path, std::ios::binary);
    for (size_t p = 0; p < frame.planeCount(); ++p) {
        const auto& plane = frame.plane(p);
        const size_t rowBytes = static_cast<size_t>(plane.width) * planeLayout(frame.format(), p).bytesPerSample;
        for (int row = 0; row < plane.height; ++row) {
            raw.write(reinterpret_cast<const char*>(plane.data + static_cast<size_t>(row) * plane.bytesPerRow),
                      static_cast<std::streamsize>(rowBytes));
        }
    }
}

// Reads one pixel of a P010 frame back as 8-bit RGB through ffmpeg, an
// independent reader of the format: the planes are written without row
// padding to a file in a private temporary folder, and ffmpeg converts a
// crop of them with the BT.709 limited-range matrix (accurate rounding:
// swscale's fast path is off by a few levels). An error text when
// ffmpeg cannot be run (the caller skips).
inline std::expected<std::array<uint8_t, 3>, std::string> ffmpegP010Pixel(const PixelBuffer& frame, int x, int y) {
    TempDir folder;
    if (!folder.ok()) return std::unexpected("no private temporary folder");
    const auto input = folder / "frame.yuv", output = folder / "pixel.rgb";
    writePackedPlanes(frame, input);
    const std::string size = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
    const std::string filter =
        "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y) +
        ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=rgb24";
    const auto status = runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "p010le",
                                 "-s", size, "-i", input.string(), "-vf", filter, "-f", "rawvideo", output.string()});
    const Bytes rgb = readFileBytes(output);
    if (status != 0 || rgb.size() < 3) return std::unexpected("ffmpeg could not be run");
    return std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]};
}

}  // namespace orvane::test
