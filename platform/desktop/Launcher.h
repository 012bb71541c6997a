#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

enum class LaunchError : uint8_t {
    invalidBundleID,  // not a desktop ID (see isValidBundleIdentifier)
    notInstalled,     // no app has this bundle identifier
    spawnFailed,      // the process could not be started
    unavailable,      // the service behind a fixed request is missing
};

std::string_view message(LaunchError error);

// Whether a bundle identifier may name an app to start: 1 to 255 characters,
// each a letter, digit, '.', '_' or '-', not starting with '-' (so that it
// can never pass for an option of a program it is handed to).
bool isValidBundleIdentifier(std::string_view bundleID);

// The three new-window requests the host knows for apps without a menu
// command of their own: a file-manager window, a terminal, a browser
// document.
enum class FixedRequest : uint8_t { newFileManagerWindow, newTerminalWindow, newBrowserDocument };

// Starts apps by bundle identifier, as a command line would, and makes the
// three fixed requests. No shell is involved: an app's command is run as an
// argument vector. Children are reaped by the launcher. Every member may be
// called from any thread; each completion runs once on the queue given.
class Launcher {
  public:
    using Completion = std::function<void(std::expected<int32_t, LaunchError>)>;

    virtual ~Launcher() = default;

    // Starts the app; completes with the new process's pid once it started
    // (not once it shows a window). Where the desktop knows that the app
    // runs, it is brought forward instead and the completion gives its pid.
    virtual void openBundle(std::string bundleID, std::shared_ptr<SerialQueue> queue, Completion completion) = 0;
    // Completes with whether the request was handed to its service.
    virtual void perform(FixedRequest request, std::shared_ptr<SerialQueue> queue,
                         std::function<void(bool)> completion) = 0;
};

}  // namespace orvane
