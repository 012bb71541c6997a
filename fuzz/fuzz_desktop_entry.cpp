#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/AppBundles.h"
#include "platform/desktop/Launcher.h"

// A desktop entry is a file any user or package may write: it must parse to
// an app or a typed error, and an app it gives must be one the launcher can
// start safely.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto app = orvane::AppBundles::parse(text, "/applications/fuzz.desktop", "org.example.Fuzz", "zh_CN.UTF-8");
    if (app) {
        if (app->command.empty() || app->command.size() > 2 * orvane::AppBundleLimits::maxArguments) {
            __builtin_trap();
        }
        if (!orvane::isValidBundleIdentifier(app->bundleID)) __builtin_trap();
    }
    (void)orvane::AppBundles::splitExec(text.substr(0, 4096));
    return 0;
}
