#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/common/Bytes.h"
#include "host/input/FilePathPolicy.h"
#include "platform/media/ImageTypes.h"
#include "platform/media/PngEncoder.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// A private root standing in for one user's machine: a home with its
// personal folders, XDG folders and the host's own folders under the root,
// a folder outside the home with a secret, and a "volume" folder counted as
// a removable volume.
class FileTestRoot {
  public:
    FileTestRoot() {
        namespace fs = std::filesystem;
        for (const char* folder :
             {"home/Desktop", "home/Downloads", "home/Documents", "home/Pictures", "home/.ssh",
              "xdg/data/OrvaneHost/Keychain", "xdg/state/OrvaneHost", "xdg/config/OrvaneHost", "outside", "volume"})
            fs::create_directories(root_ / folder);
        write(root_ / "outside/secret.txt", "outside secret");
        write(home() / ".ssh/id_rsa", "PRIVATE KEY");
        write(home() / ".quintle_beacon_token", "token");
        write(root_ / "xdg/data/OrvaneHost/Keychain/pairing", "key");
    }

    std::filesystem::path root() const { return root_.path(); }
    std::filesystem::path home() const { return root_.path() / "home"; }

    std::string environment(std::string_view name) const {
        if (name == "HOME") return home().string();
        if (name == "XDG_DATA_HOME") return (root_.path() / "xdg/data").string();
        if (name == "XDG_STATE_HOME") return (root_.path() / "xdg/state").string();
        if (name == "XDG_CONFIG_HOME") return (root_.path() / "xdg/config").string();
        return "";
    }

    std::shared_ptr<const FilePathPolicy> policy() const {
        auto places = FilePathPolicy::placesFromEnvironment(
            [this](std::string_view name) -> std::optional<std::string> {
                auto value = environment(name);
                if (value.empty()) return std::nullopt;
                return value;
            },
            "/nonexistent-mount-table");
        places->volumes.push_back(root_.path() / "volume");
        return std::make_shared<const FilePathPolicy>(std::move(*places));
    }

    static void write(const std::filesystem::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static void write(const std::filesystem::path& path, ByteView bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A PNG of width × height with a colour gradient (the seed shifts it).
    static Bytes png(uint32_t width, uint32_t height, uint8_t seed = 0) {
        ImageBitmap bitmap{.width = width, .height = height, .channels = 3};
        bitmap.pixels.resize(size_t{width} * height * 3);
        for (size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = static_cast<uint8_t>(i * 7 + seed);
        return encodePng(bitmap).value();
    }

  private:
    TemporaryFolder root_;
};

}  // namespace orvane::testing
