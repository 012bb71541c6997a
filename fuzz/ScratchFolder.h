#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::fuzzing {

// A folder only this process uses, on tmpfs where there is one so that the
// stores' fsync costs nothing; removed when it goes.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view prefix) {
        namespace fs = std::filesystem;
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) __builtin_trap();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace orvane::fuzzing
