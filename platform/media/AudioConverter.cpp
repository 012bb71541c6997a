#include "platform/media/AudioConverter.h"

namespace orvane {

std::expected<std::unique_ptr<AudioConverter>, OSStatus> DefaultAudioConverterFactory::makeConverter(
    const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) {
    return std::unexpected(MediaStatus::audioFormatNotSupported);
}

}  // namespace orvane
