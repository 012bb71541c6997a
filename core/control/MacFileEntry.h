#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

namespace orvane {

// One file or folder of a directory listing on the Mac.
struct MacFileEntry {
    std::string path;  // absolute path on the Mac; also the entry's id
    std::string name;
    bool isDirectory = false;
    bool isImage = false;
    bool isVideo = false;
    int64_t sizeBytes = 0;
    json::Date modifiedAt{};  // in JSON: seconds since 2001-01-01 00:00:00 UTC
    std::optional<Bytes> thumbnailJPEG{};

    const std::string& id() const { return path; }
    friend bool operator==(const MacFileEntry&, const MacFileEntry&) = default;
};

}  // namespace orvane

namespace orvane::json {

ORVANE_DECLARE_JSON_CODER(MacFileEntry);

}  // namespace orvane::json
