#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/common/Bytes.h"
#include "core/control/MacFileEntry.h"

namespace orvane {

struct DirectoryListing {
    std::string directoryPath{};
    std::optional<std::string> parentPath{};
    std::vector<MacFileEntry> entries{};
    friend bool operator==(const DirectoryListing&, const DirectoryListing&) = default;
};

// Exactly one of `data` and `error` is present.
struct FileReadResult {
    std::string fileName{};
    std::string mimeType{};
    std::optional<Bytes> data{};
    std::optional<std::string> error{};
    friend bool operator==(const FileReadResult&, const FileReadResult&) = default;
};

struct FileSaveResult {
    std::optional<std::string> savedPath{};
    std::optional<std::string> error{};
    friend bool operator==(const FileSaveResult&, const FileSaveResult&) = default;
};

// A session's own file service as the request handlers use it: one per
// session, with its own lock. Nothing fails: refusals (blocked paths, missing
// files, oversized files) come back as the error text, in the user's words.
// The session calls it on its file queue.
class MacFileServiceInterface {
  public:
    // The read limit and the wording of its refusal; a transport with a
    // smaller limit answers with the same words and its own figure.
    static constexpr int64_t maxReadBytes = 41'943'040;  // 40 MiB
    static std::string oversizedReadError(double limitMiB, int64_t sizeBytes) {
        return fmt::format("文件体积超过 {:g} MB 限制（当前 {:.1f} MB）。", limitMiB,
                           static_cast<double>(sizeBytes) / 1'048'576.0);
    }

    virtual ~MacFileServiceInterface() = default;

    virtual DirectoryListing listDirectory(const std::string& path, bool includeThumbnails) = 0;
    virtual FileReadResult readFileData(const std::string& path, std::optional<int64_t> maxDimensionPx) = 0;
    virtual FileSaveResult saveUploadedFile(const std::string& destinationDirectory, const std::string& fileName,
                                            const Bytes& data, bool openAfterSave) = 0;
};

}  // namespace orvane
