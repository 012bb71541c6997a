#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/DesktopSceneLoader.h"

// A scene is a file a developer or a test writes: it loads or is refused
// with a typed error, and what loads passes the checks a scene built in code
// must pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto scene = orvane::loadDesktopScene(text);
    if (scene && !orvane::validateDesktopScene(*scene)) __builtin_trap();
    return 0;
}
