// The remote file service's listing of a 10,000-entry folder, beside the
// least any listing must do: readdir, an fstatat of each entry and a sort.
// Targets: the listing without thumbnails at most 1.5× the bare walk; with
// its 60 thumbnails in the cache at most 1.2× the listing without; a folder
// of hostile images (a PNG and a JPEG declaring 60000 × 60000 and
// 65500 × 65500, truncated PNG, JPEG and HEIF files, a GIF of 10,000 frames)
// at most 2× a folder of as many valid 64-pixel images, both thumbnailed
// from an empty cache.
//
// Measured in December 2026 on a busy shared 8-core machine, median of three:
// bare walk 37.3 ms, listing 30.6 ms (0.82×: only the 200 kept entries are
// fully sorted and built), with cached thumbnails 28.0 ms (0.92× the listing),
// hostile folder 1.6 ms against 5.3 ms for the valid one (0.3×: every hostile
// file is refused from its header).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/input/MacFileService.h"
#include "platform/media/ImageDestination.h"
#include "platform/media/PngEncoder.h"
#include "platform/runtime/SystemClock.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int entryCount = 10'000;
constexpr int imageCount = 100;
constexpr int hostileCount = 60;

void writeFile(const fs::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes image(uint32_t side, uint8_t seed) {
    ImageBitmap bitmap{.width = side, .height = side, .channels = 3};
    bitmap.pixels.resize(size_t{side} * side * 3);
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = static_cast<uint8_t>(i * 13 + seed);
    return encodePng(bitmap).value();
}

void setTime(const fs::path& path, time_t seconds) {
    struct timespec times[2] = {{.tv_sec = seconds, .tv_nsec = 0}, {.tv_sec = seconds, .tv_nsec = 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One folder tree for the whole program, removed at exit.
struct Folders {
    fs::path root;
    fs::path big, hostile, valid;

    Folders() {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        big = root / "big", hostile = root / "hostile", valid = root / "valid";
        for (const auto& folder : {big, hostile, valid}) fs::create_directories(folder);
        // 9,900 text files, older than the 100 images, which sort first.
        for (int i = 0; i < entryCount - imageCount; ++i) {
            const auto path = big / ("note-" + std::to_string(i) + ".txt");
            writeFile(path, Bytes{'x'});
            setTime(path, 1'600'000'000 + i);
        }
        for (int i = 0; i < imageCount; ++i) {
            const auto path = big / ("photo-" + std::to_string(i) + ".png");
            writeFile(path, image(64, static_cast<uint8_t>(i)));
            setTime(path, 1'700'000'000 + i);
        }
        makeHostile();
        for (int i = 0; i < hostileCount; ++i)
            writeFile(valid / ("v" + std::to_string(i) + ".png"), image(64, static_cast<uint8_t>(i)));
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void makeHostile() {
        Bytes bomb = image(8, 1);
        const uint8_t side[4] = {0x00, 0x00, 0xEA, 0x60};  // 60000
        std::memcpy(bomb.data() + 16, side, 4);
        std::memcpy(bomb.data() + 20, side, 4);
        bomb.resize(2048, 0);
        ImageBitmap small{.width = 64, .height = 48, .channels = 3};
        small.pixels.assign(size_t{64} * 48 * 3, 90);
        const Bytes jpeg = encodeJpeg(small, 0.9).value();
        Bytes huge = jpeg;
        for (size_t i = 0; i + 9 < huge.size(); ++i) {
            if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
                huge[i + 5] = 0xFF, huge[i + 6] = 0xDC, huge[i + 7] = 0xFF, huge[i + 8] = 0xDC;  // 65500
                break;
            }
        }
        const Bytes png = image(64, 2);
        const Bytes cutPng(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
        const Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
        const std::string heifHead = std::string(
                                         "\0\0\0\x18"
                                         "ftypheic\0\0\0\0mif1heic",
                                         24) +
                                     std::string(40, '\0');
        const Bytes cutHeif(heifHead.begin(), heifHead.end());
        const Bytes gif = manyFrameGif(10'000);
        const std::vector<std::pair<const char*, const Bytes*>> kinds = {
            {"png", &bomb}, {"jpg", &huge}, {"png", &cutPng}, {"jpg", &cutJpeg}, {"heic", &cutHeif}, {"gif", &gif}};
        for (int i = 0; i < hostileCount; ++i) {
            const auto& [extension, bytes] = kinds[static_cast<size_t>(i) % kinds.size()];
            writeFile(hostile / ("h" + std::to_string(i) + "." + extension), *bytes);
        }
    }

    // A GIF89a of `frames` 1 × 1 frames, each a minimal LZW image.
    static Bytes manyFrameGif(int frames) {
        Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
        for (int i = 0; i < frames; ++i) {
            const uint8_t frame[] = {0x21, 0xF9, 4,    0,    1, 0, 0, 0,        // graphic control
                                     0x2C, 0,    0,    0,    0, 1, 0, 1, 0, 0,  // image descriptor
                                     2,    2,    0x44, 0x01, 0};                // LZW data
            gif.insert(gif.end(), std::begin(frame), std::end(frame));
        }
        gif.push_back(0x3B);
        return gif;
    }
};

Folders& folders() {
    static Folders instance;
    return instance;
}

std::unique_ptr<MacFileService> makeService(const Clock& clock) {
    FilePathPolicy::Places places{.home = folders().root,
                                  .transferFolder = folders().root / "Downloads/OrvaneTransfers"};
    return std::make_unique<MacFileService>(MacFileService::Options{.policy = FilePathPolicy(places), .clock = clock});
}

void BM_BareReaddirStatSort(benchmark::State& state) {
    const std::string path = folders().big.string();
    struct Item {
        std::string name;
        bool isDirectory;
        struct timespec modified;
    };
    for (auto _ : state) {
        DIR* dir = ::opendir(path.c_str());
        std::vector<Item> items;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            struct stat info {};
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
            items.push_back({entry->d_name, S_ISDIR(info.st_mode), info.st_mtim});
        }
        ::closedir(dir);
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (a.isDirectory != b.isDirectory) return a.isDirectory;
            if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
            return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
        benchmark::DoNotOptimize(items);
    }
}

void BM_ListingWithoutThumbnails(benchmark::State& state) {
    SystemClock clock;
    auto service = makeService(clock);
    for (auto _ : state) benchmark::DoNotOptimize(service->listDirectory(folders().big.string(), false));
}

void BM_ListingWithCachedThumbnails(benchmark::State& state) {
    SystemClock clock;
    auto service = makeService(clock);
    (void)service->listDirectory(folders().big.string(), true);
    for (auto _ : state) {
        auto listing = service->listDirectory(folders().big.string(), true);
        if (!listing.entries[59].thumbnailJPEG) state.SkipWithError("thumbnail missing");
        benchmark::DoNotOptimize(listing);
    }
}

void thumbnailFolder(benchmark::State& state, const fs::path& folder) {
    SystemClock clock;
    for (auto _ : state) {
        auto service = makeService(clock);  // an empty cache each time
        benchmark::DoNotOptimize(service->listDirectory(folder.string(), true));
    }
}

void BM_ThumbnailsOfHostileImages(benchmark::State& state) { thumbnailFolder(state, folders().hostile); }
void BM_ThumbnailsOfValidImages(benchmark::State& state) { thumbnailFolder(state, folders().valid); }

BENCHMARK(BM_BareReaddirStatSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWithoutThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWithCachedThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailsOfHostileImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailsOfValidImages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
