#include "platform/desktop/AudioHardwareChoice.h"

#include "core/common/Log.h"

namespace orvane {

AudioHardwareChoice chooseAudioHardware(Runtime& runtime, std::shared_ptr<AudioHardware> fallback,
                                        std::string_view fallbackName, PulseAudioOptions options) {
    static constexpr Logger logger{"Audio"};
    auto pulse = PulseAudioHardware::connect(runtime, std::move(options));
    if (pulse) {
        logger.info("audio output through the PulseAudio server");
        return {std::move(*pulse), true};
    }
    logger.info("{}; audio output through {}", pulse.error(), fallbackName);
    return {std::move(fallback), false};
}

}  // namespace orvane
