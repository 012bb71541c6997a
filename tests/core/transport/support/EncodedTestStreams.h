#pragma once

// Real H.264 and HEVC streams for tests, encoded at test time by the ffmpeg
// tool and cut into access units.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"

namespace orvane::testing_media {

namespace fs = std::filesystem;

struct AccessUnit {
    Bytes data;  // Annex B, starting with its access-unit delimiter
    bool isKeyframe = false;
    bool hasParameterSets = false;
};

struct StreamKind {
    const char* name;
    VideoCodecType codec;
    const char* encoderArgs;  // ffmpeg output options; every access unit gets a delimiter
    const char* fileName;
    bool isH264;
};

// Names the stream in test output instead of dumping its bytes.
inline void PrintTo(const StreamKind& kind, std::ostream* out) { *out << kind.name; }

inline const StreamKind streamKinds[] = {
    {"H264", VideoCodecType::h264High,
     "-c:v libx264 -preset ultrafast -tune zerolatency -g 10 -bf 0 -qp 8 -bsf:v h264_metadata=aud=insert -f h264",
     "stream.h264", true},
    {"HEVC", VideoCodecType::hevcMain,
     "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=0:qp=8 "
     "-bsf:v hevc_metadata=aud=insert -f hevc",
     "stream.hevc", false},
};

struct NalUnit {
    size_t begin;  // first byte of its start code
    uint8_t type;
};

inline std::vector<NalUnit> nalUnits(const Bytes& stream, bool isH264) {
    std::vector<NalUnit> units;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t header = stream[i + 3];
        const size_t begin = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
        units.push_back({begin, static_cast<uint8_t>(isH264 ? header & 0x1F : (header >> 1) & 0x3F)});
        i += 2;
    }
    return units;
}

// Cuts the stream at every access-unit delimiter (H.264 type 9, HEVC 35).
inline std::vector<AccessUnit> splitAccessUnits(const Bytes& stream, bool isH264) {
    const uint8_t delimiter = isH264 ? 9 : 35;
    std::vector<AccessUnit> units;
    std::vector<size_t> starts;
    for (const NalUnit& nal : nalUnits(stream, isH264)) {
        if (nal.type == delimiter) {
            units.emplace_back();
            starts.push_back(nal.begin);
        }
        if (units.empty()) continue;
        const bool keyframe = isH264 ? nal.type == 5 : (nal.type >= 16 && nal.type <= 21);
        const bool parameterSet = isH264 ? (nal.type == 7 || nal.type == 8) : (nal.type >= 32 && nal.type <= 34);
        units.back().isKeyframe = units.back().isKeyframe || keyframe;
        units.back().hasParameterSets = units.back().hasParameterSets || parameterSet;
    }
    starts.push_back(stream.size());
    for (size_t k = 0; k < units.size(); ++k) {
        units[k].data.assign(stream.begin() + long(starts[k]), stream.begin() + long(starts[k + 1]));
    }
    return units;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-media-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Encodes 20 frames of ffmpeg's moving test pattern; nothing when the tool or
// the encoder is unavailable, with the reason in `why`.
inline std::optional<Bytes> encodeTestStream(const StreamKind& kind, const fs::path& dir, std::string& why) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        why = "the ffmpeg command-line tool is not installed (Debian package ffmpeg)";
        return std::nullopt;
    }
    const fs::path out = dir / kind.fileName;
    const std::string command = std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi ") +
                                "-i testsrc2=size=480x272:rate=30 -frames:v 20 " + kind.encoderArgs + " '" +
                                out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = std::string("ffmpeg could not encode ") + kind.name + " (encoder missing?)";
        return std::nullopt;
    }
    std::ifstream file(out, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        why = "ffmpeg wrote an empty stream";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace orvane::testing_media
