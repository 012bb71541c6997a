#include "core/control/MacFileEntry.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

Json JsonCoder<MacFileEntry>::encode(const MacFileEntry& entry) {
    return ObjectWriter()
        .field("path", entry.path)
        .field("name", entry.name)
        .field("isDirectory", entry.isDirectory)
        .field("isImage", entry.isImage)
        .field("isVideo", entry.isVideo)
        .field("sizeBytes", entry.sizeBytes)
        .raw("modifiedAt", encodeDate(entry.modifiedAt, referenceDateOffsetSeconds))
        .field("thumbnailJPEG", entry.thumbnailJPEG)
        .take();
}

Decoded<MacFileEntry> JsonCoder<MacFileEntry>::decode(const Json& json) {
    ObjectReader reader(json);
    const auto decodeModifiedAt = [](const Json& value) { return decodeDate(value, referenceDateOffsetSeconds); };
    MacFileEntry entry{
        .path = reader.required<std::string>("path"),
        .name = reader.required<std::string>("name"),
        .isDirectory = reader.required<bool>("isDirectory"),
        .isImage = reader.required<bool>("isImage"),
        .isVideo = reader.required<bool>("isVideo"),
        .sizeBytes = reader.required<int64_t>("sizeBytes"),
        .modifiedAt = reader.requiredWith<Date>("modifiedAt", decodeModifiedAt),
        .thumbnailJPEG = reader.optional<Bytes>("thumbnailJPEG"),
    };
    if (!reader.ok()) return reader.failure();
    return entry;
}

}  // namespace orvane::json
