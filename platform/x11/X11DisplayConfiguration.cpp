#include "platform/x11/X11DisplayConfiguration.h"

#include <utility>

namespace orvane {

namespace {

// Collects mirror pairs and hands them over together on completion.
class X11Transaction final : public DisplayConfigurationTransaction {
  public:
    explicit X11Transaction(std::weak_ptr<X11DisplayConfiguration> configuration)
        : configuration_(std::move(configuration)) {}

    DisplayStatus configureMirror(uint32_t displayID, uint32_t primaryDisplayID) override {
        if (spent_) return DisplayStatus::failure;
        if (displayID == primaryDisplayID) return DisplayStatus::illegalArgument;
        mirrors_.emplace_back(displayID, primaryDisplayID);
        return DisplayStatus::success;
    }

    DisplayStatus complete(ConfigureOption) override {
        if (std::exchange(spent_, true)) return DisplayStatus::failure;
        auto configuration = configuration_.lock();
        return configuration ? configuration->applyMirrors(mirrors_) : DisplayStatus::failure;
    }

    void cancel() override {
        spent_ = true;
        mirrors_.clear();
    }

  private:
    std::weak_ptr<X11DisplayConfiguration> configuration_;
    std::vector<std::pair<uint32_t, uint32_t>> mirrors_;
    bool spent_ = false;
};

}  // namespace

X11DisplayConfiguration::X11DisplayConfiguration(std::shared_ptr<X11Connection> connection,
                                                 std::shared_ptr<X11Displays> displays,
                                                 std::filesystem::path dataFolder)
    : displays_(displays), mirror_(std::move(connection), std::move(displays), std::move(dataFolder)) {}

std::optional<std::vector<DisplayMode>> X11DisplayConfiguration::allModes(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    if (!monitor) return std::nullopt;
    return std::vector<DisplayMode>{monitor->mode};
}

DisplayStatus X11DisplayConfiguration::setDisplayMode(uint32_t displayID, const DisplayMode&) {
    return displays_->monitor(displayID) ? DisplayStatus::failure : DisplayStatus::illegalArgument;
}

uint32_t X11DisplayConfiguration::mirrorsDisplay(uint32_t displayID) const { return mirror_.masterOf(displayID); }

bool X11DisplayConfiguration::isOnline(uint32_t displayID) const { return displays_->monitor(displayID).has_value(); }

int64_t X11DisplayConfiguration::pixelsWide(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    return monitor ? monitor->mode.pixelWidth : 0;
}

int64_t X11DisplayConfiguration::pixelsHigh(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    return monitor ? monitor->mode.pixelHeight : 0;
}

std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus>
X11DisplayConfiguration::beginConfiguration() {
    return std::make_unique<X11Transaction>(weak_from_this());
}

// One screen shows one picture at a time: every pair that mirrors names the
// same primary, and ending the mirroring of any display puts the whole
// screen back.
DisplayStatus X11DisplayConfiguration::applyMirrors(const std::vector<std::pair<uint32_t, uint32_t>>& mirrors) {
    uint32_t primary = 0;
    std::vector<uint32_t> mirrored;
    bool releases = false;
    for (const auto& [display, onto] : mirrors) {
        if (onto == 0) {
            releases = true;
            continue;
        }
        if (primary != 0 && onto != primary) return DisplayStatus::illegalArgument;
        primary = onto;
        mirrored.push_back(display);
    }
    if (releases) {
        if (const auto status = mirror_.release(); status != DisplayStatus::success) return status;
    }
    return mirrored.empty() ? DisplayStatus::success : mirror_.mirror(primary, mirrored);
}

}  // namespace orvane
