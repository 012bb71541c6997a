#include "platform/x11/X11ScreenCapture.h"

#include <map>

#include "platform/x11/X11CaptureStream.h"

namespace orvane {

X11ScreenCapture::X11ScreenCapture(Parts parts)
    : runtime_(parts.runtime),
      display_(std::move(parts.display)),
      displays_(std::move(parts.displays)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      sound_(std::move(parts.sound)) {}

ShareableContent X11ScreenCapture::currentContent(ShareableContentQuery query) const {
    ShareableContent content;
    for (const auto& monitor : displays_->monitors()) {
        const auto bounds = displays_->globalBounds(monitor.displayID);
        if (!bounds) continue;
        content.displays.push_back({.displayID = monitor.displayID,
                                    .width = static_cast<int64_t>(bounds->width),
                                    .height = static_cast<int64_t>(bounds->height),
                                    .frame = *bounds});
    }
    const auto windows = windowServer_->windowList(
        {.onScreenOnly = query.onScreenWindowsOnly, .excludeDesktopElements = query.excludeDesktopWindows});
    std::map<int32_t, RunningApplication> running;
    if (workspace_) {
        for (auto& app : workspace_->runningApplications()) running.emplace(app.pid, std::move(app));
    }
    std::map<int32_t, ShareableApplication> apps;
    for (const auto& entry : windows.value_or(std::vector<WindowListEntry>{})) {
        ShareableWindow window{.windowID = entry.number.value_or(0),
                               .frame = entry.bounds.value_or(Rect{}),
                               .title = entry.name,
                               .windowLayer = entry.layer.value_or(0),
                               .isOnScreen = entry.isOnScreen};
        if (entry.ownerPid) {
            ShareableApplication app{.pid = *entry.ownerPid, .applicationName = entry.ownerName.value_or("")};
            if (const auto owner = running.find(app.pid); owner != running.end()) {
                app.bundleIdentifier = owner->second.bundleIdentifier.value_or("");
                app.applicationName = owner->second.localizedName.value_or(app.applicationName);
            }
            apps.emplace(app.pid, app);
            window.owningApplication = std::move(app);
        }
        content.windows.push_back(std::move(window));
    }
    for (auto& [pid, app] : apps) content.applications.push_back(std::move(app));
    return content;
}

void X11ScreenCapture::shareableContent(ShareableContentQuery query, std::shared_ptr<SerialQueue> queue,
                                        ContentCompletion completion) {
    queue->async([content = currentContent(query), completion = std::move(completion)] { completion(content); });
}

std::shared_ptr<CaptureStream> X11ScreenCapture::makeStream(ContentFilter filter, StreamConfiguration configuration,
                                                            std::weak_ptr<CaptureStreamDelegate> delegate) {
    return X11CaptureStream::create({runtime_, display_, displays_, sound_}, std::move(filter),
                                    std::move(configuration), std::move(delegate));
}

}  // namespace orvane
