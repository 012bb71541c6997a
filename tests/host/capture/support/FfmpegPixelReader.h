#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"

extern char** environ;

namespace orvane::test {

// Reads one pixel of a P010 frame back as 8-bit RGB through ffmpeg, an
// independent reader of the format: the planes are written without row
// padding to a file in a private temporary folder, and ffmpeg converts a
// crop of them with the BT.709 limited-range matrix (accurate rounding:
// swscale's fast path is off by a few levels). An error text when
// ffmpeg cannot be run (the caller skips).
inline std::expected<std::array<uint8_t, 3>, std::string> ffmpegP010Pixel(const PixelBuffer& frame, int x, int y) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "orvane-capture-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("no private temporary folder");
    const fs::path folder = pattern;
    const auto input = (folder / "frame.yuv").string(), output = (folder / "pixel.rgb").string();
    {
        std::ofstream raw(input, std::ios::binary);
        for (size_t p = 0; p < frame.planeCount(); ++p) {
            const auto& plane = frame.plane(p);
            const size_t rowBytes = static_cast<size_t>(plane.width) * planeLayout(frame.format(), p).bytesPerSample;
            for (int row = 0; row < plane.height; ++row) {
                raw.write(reinterpret_cast<const char*>(plane.data + static_cast<size_t>(row) * plane.bytesPerRow),
                          static_cast<std::streamsize>(rowBytes));
            }
        }
    }
    const std::string size = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
    const std::string filter =
        "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y) +
        ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=rgb24";
    std::vector<std::string> args = {"ffmpeg",   "-v",       "error",  "-nostdin", "-y",       "-f",
                                     "rawvideo", "-pix_fmt", "p010le", "-s",       size,       "-i",
                                     input,      "-vf",      filter,   "-f",       "rawvideo", output};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    const bool ran = posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::array<uint8_t, 3> rgb{};
    std::ifstream result(output, std::ios::binary);
    const bool read = ran && result.read(reinterpret_cast<char*>(rgb.data()), 3).gcount() == 3;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!read) return std::unexpected("ffmpeg could not be run");
    return rgb;
}

}  // namespace orvane::test
