#include "platform/x11/X11VirtualDisplayService.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

const Logger virtualDisplayLog{"X11"};

// Capture buffers start their rows on 64-byte boundaries, 16 pixels: the
// framebuffer reaches that far beyond the last display, so that the server
// can write a padded row of it whole into a buffer (2420 pixels sit in rows
// of 2432) and frames need no copy.
constexpr uint32_t captureRowSlackPixels = 16;

class X11VirtualDisplay final : public VirtualDisplay {
  public:
    X11VirtualDisplay(std::weak_ptr<X11VirtualDisplayService> service, uint32_t displayID)
        : service_(std::move(service)), displayID_(displayID) {}
    ~X11VirtualDisplay() override {
        if (auto service = service_.lock()) service->remove(displayID_);
    }
    X11VirtualDisplay(const X11VirtualDisplay&) = delete;
    X11VirtualDisplay& operator=(const X11VirtualDisplay&) = delete;

    bool applySettings(const VirtualDisplaySettings& settings) override {
        auto service = service_.lock();
        return service && service->show(displayID_, settings);
    }
    uint32_t displayID() const override { return displayID_; }

  private:
    std::weak_ptr<X11VirtualDisplayService> service_;
    const uint32_t displayID_;
};

// A side of the framebuffer in millimetres, in proportion to the pixels.
uint32_t scaledMillimetres(uint32_t pixels, uint32_t originalPixels, uint32_t originalMm) {
    if (originalPixels == 0) return originalMm;
    return static_cast<uint32_t>(std::lround(static_cast<double>(originalMm) * pixels / originalPixels));
}

}  // namespace

std::shared_ptr<X11VirtualDisplayService> X11VirtualDisplayService::create(Parts parts) {
    auto service = std::make_shared<X11VirtualDisplayService>(Passkey{}, std::move(parts));
    service->probe();
    return service;
}

X11VirtualDisplayService::X11VirtualDisplayService(Passkey, Parts parts)
    : connection_(std::move(parts.connection)),
      displays_(std::move(parts.displays)),
      randr_(connection_),
      recordFile_(parts.dataFolder.empty() ? std::filesystem::path()
                                           : parts.dataFolder / X11ScreenGrowth::recordFileName) {}

X11VirtualDisplayService::~X11VirtualDisplayService() {
    // Displays still held elsewhere find the service gone and do nothing.
    std::lock_guard guard(mutex_);
    for (auto& made : made_) takeOffScreenLocked(made);
    made_.clear();
    (void)layoutLocked();
}

void X11VirtualDisplayService::probe() {
    if (!recordFile_.empty()) {
        if (const auto restored = X11ScreenGrowth::restoreFromRecord(connection_, recordFile_); !restored.empty()) {
            virtualDisplayLog.notice("{}", restored);
            displays_->forget();
        }
    }
    const auto size = X11ScreenGrowth::framebuffer(*connection_);
    const auto maximum = X11ScreenGrowth::maximumSize(*connection_);
    if (!displays_->hasRandr15()) {
        unavailableReason_ = "the X server has no RandR 1.5 monitors";
    } else if (!size || !maximum) {
        unavailableReason_ = "the X server does not say how large its framebuffer may grow";
    } else if (maximum->first <= size->width && maximum->second <= size->height) {
        unavailableReason_ =
            fmt::format("the X server's framebuffer cannot grow beyond {}x{}", size->width, size->height);
    } else {
        maximumSize_ = *maximum;
    }
    if (unavailableReason_) {
        virtualDisplayLog.notice(
            "virtual displays are unavailable: {}; virtualMirror, virtualDisplay, appStage and the "
            "split stage answer with their errors",
            *unavailableReason_);
    }
}

bool X11VirtualDisplayService::isClassAvailable(VirtualDisplayClass) const { return !unavailableReason_; }

std::optional<VirtualDisplayDescriptor> X11VirtualDisplayService::makeDescriptor() {
    if (unavailableReason_) return std::nullopt;
    return VirtualDisplayDescriptor{};
}

std::optional<VirtualDisplaySettings> X11VirtualDisplayService::makeSettings() {
    if (unavailableReason_) return std::nullopt;
    return VirtualDisplaySettings{};
}

std::optional<VirtualDisplayMode> X11VirtualDisplayService::makeMode(uint32_t width, uint32_t height,
                                                                     double refreshRateHz) {
    if (unavailableReason_ || width == 0 || height == 0) return std::nullopt;
    return VirtualDisplayMode{width, height, refreshRateHz};
}

std::shared_ptr<VirtualDisplay> X11VirtualDisplayService::makeDisplay(const VirtualDisplayDescriptor& descriptor) {
    if (unavailableReason_) return nullptr;
    std::lock_guard guard(mutex_);
    Made made{.displayID = nextDisplayID_++,
              .name = uniqueNameLocked(descriptor.name.empty() ? "Virtual Display" : descriptor.name),
              .maxPixelsWide = descriptor.maxPixelsWide,
              .maxPixelsHigh = descriptor.maxPixelsHigh};
    made.atom = connection_->atom(made.name);
    if (made.atom == XCB_ATOM_NONE) return nullptr;
    made_.push_back(made);
    return std::make_shared<X11VirtualDisplay>(weak_from_this(), made.displayID);
}

std::string X11VirtualDisplayService::uniqueNameLocked(const std::string& wanted) const {
    const auto taken = X11ScreenGrowth::outputlessMonitors(*connection_);
    const auto used = [&](const std::string& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end() ||
               std::any_of(made_.begin(), made_.end(), [&](const Made& made) { return made.name == name; });
    };
    std::string name = wanted;
    for (int suffix = 2; used(name); ++suffix) name = fmt::format("{} {}", wanted, suffix);
    return name;
}

X11VirtualDisplayService::Made* X11VirtualDisplayService::findLocked(uint32_t displayID) {
    const auto found =
        std::find_if(made_.begin(), made_.end(), [displayID](const Made& made) { return made.displayID == displayID; });
    return found != made_.end() ? &*found : nullptr;
}

bool X11VirtualDisplayService::show(uint32_t displayID, const VirtualDisplaySettings& settings) {
    if (settings.modes.empty() || (settings.rotation != 0 && settings.rotation != 90)) return false;
    // The first mode offered is the one taken, as a window server that
    // adopts an offer at once does.
    const auto& wanted = settings.modes.front();
    const uint32_t scale = settings.hiDPI != 0 ? 2 : 1;
    const DisplayMode mode{.width = wanted.width,
                           .height = wanted.height,
                           .pixelWidth = int64_t{wanted.width} * scale,
                           .pixelHeight = int64_t{wanted.height} * scale,
                           .refreshRateHz = wanted.refreshRateHz};
    const bool turned = settings.rotation == 90;
    const auto pixelWidth = static_cast<uint32_t>(turned ? mode.pixelHeight : mode.pixelWidth);
    const auto pixelHeight = static_cast<uint32_t>(turned ? mode.pixelWidth : mode.pixelHeight);
    std::lock_guard guard(mutex_);
    auto* made = findLocked(displayID);
    if (made == nullptr) return false;
    if ((made->maxPixelsWide != 0 &&
         std::max(pixelWidth, pixelHeight) > std::max(made->maxPixelsWide, made->maxPixelsHigh)) ||
        pixelWidth > maximumSize_.first || pixelHeight > maximumSize_.second) {
        return false;
    }
    const Made before = *made;
    made->shown = true;
    made->pixelWidth = pixelWidth;
    made->pixelHeight = pixelHeight;
    made->mode = mode;
    if (layoutLocked()) return true;
    // The output goes off with whatever mode it had then (the one from before
    // may be destroyed already); the settings from before get a fresh one.
    auto* failed = findLocked(displayID);
    releaseOutputLocked(*failed);
    *failed = before;
    failed->spare.reset();
    failed->spareWidth = failed->spareHeight = 0;
    (void)layoutLocked();
    return false;
}

void X11VirtualDisplayService::remove(uint32_t displayID) {
    std::lock_guard guard(mutex_);
    auto* made = findLocked(displayID);
    if (made == nullptr) return;
    takeOffScreenLocked(*made);
    std::erase_if(made_, [displayID](const Made& entry) { return entry.displayID == displayID; });
    (void)layoutLocked();
}

bool X11VirtualDisplayService::layoutLocked() {
    const bool anyShown = std::any_of(made_.begin(), made_.end(), [](const Made& made) { return made.shown; });
    if (!anyShown && !original_) return true;
    const auto current = X11ScreenGrowth::framebuffer(*connection_);
    if (!current) return false;
    if (!anyShown) {
        // Everything is off the screen: the framebuffer goes back.
        const bool restored = *current == *original_ || X11ScreenGrowth::resize(*connection_, *original_);
        if (!restored)
            virtualDisplayLog.warning("the framebuffer could not go back to {}x{}", original_->width,
                                      original_->height);
        original_.reset();
        if (!recordFile_.empty()) (void)AtomicFile::remove(recordFile_);
        displays_->forget();
        return restored;
    }
    if (!original_) original_ = *current;
    writeRecordLocked();

    // The physical outputs' right edge: the virtual displays start beyond it.
    displays_->forget();
    double right = 0;
    for (const auto& monitor : displays_->monitors()) {
        if (!monitor.isVirtual) right = std::max(right, monitor.rootPixels.maxX());
    }
    uint32_t width = original_->width, height = original_->height;
    auto x = static_cast<uint32_t>(right);
    for (const auto& made : made_) {
        if (!made.shown) continue;
        x += made.pixelWidth;
        width = std::max(width, x + captureRowSlackPixels);
        height = std::max(height, made.pixelHeight);
    }
    if (width > maximumSize_.first || height > maximumSize_.second) return false;
    const X11FramebufferSize target{.width = width,
                                    .height = height,
                                    .widthMm = scaledMillimetres(width, original_->width, original_->widthMm),
                                    .heightMm = scaledMillimetres(height, original_->height, original_->heightMm)};
    // Grow first where anything grows, so that every monitor fits while it
    // moves; shrink last.
    const X11FramebufferSize roomy{.width = std::max(target.width, current->width),
                                   .height = std::max(target.height, current->height),
                                   .widthMm = std::max(target.widthMm, current->widthMm),
                                   .heightMm = std::max(target.heightMm, current->heightMm)};
    if (!(roomy == *current) && !X11ScreenGrowth::resize(*connection_, roomy)) return false;
    x = static_cast<uint32_t>(right);
    for (auto& made : made_) {
        if (!made.shown) continue;
        const Rect region{static_cast<double>(x), 0, static_cast<double>(made.pixelWidth),
                          static_cast<double>(made.pixelHeight)};
        const auto outputs = showOnOutputLocked(made, x);
        // The server refuses to replace a monitor of the same name (BadValue),
        // so a moved one is taken off first.
        X11ScreenGrowth::deleteMonitor(*connection_, made.atom);
        if (!X11ScreenGrowth::setMonitor(*connection_, made.atom, region, target, outputs)) return false;
        displays_->tagVirtualMonitor(made.atom, made.displayID, made.mode);
        x += made.pixelWidth;
    }
    if (!(roomy == target) && !X11ScreenGrowth::resize(*connection_, target)) return false;
    displays_->forget();
    return true;
}

void X11VirtualDisplayService::writeRecordLocked() {
    if (recordFile_.empty() || !original_) return;
    X11ScreenGrowthRecord record{.display = connection_->displayName(), .framebuffer = *original_};
    for (const auto& made : made_) {
        record.monitors.push_back(made.name);
        if (made.spare) record.outputs.push_back(*made.spare);
    }
    if (auto written = X11ScreenGrowth::writeRecord(recordFile_, record); !written) {
        virtualDisplayLog.warning("the record of virtual displays could not be written: {}", written.error());
    }
}

std::vector<uint32_t> X11VirtualDisplayService::showOnOutputLocked(Made& made, uint32_t x) {
    if (!made.spare && !outputsRefused_) {
        std::vector<X11SpareOutput> taken;
        for (const auto& other : made_) {
            if (other.spare) taken.push_back(*other.spare);
        }
        made.spare = X11ScreenGrowth::spareOutput(*connection_, taken, usedOutputs_);
        if (made.spare && std::find(usedOutputs_.begin(), usedOutputs_.end(), made.spare->output) == usedOutputs_.end())
            usedOutputs_.push_back(made.spare->output);
        if (!made.spare) {
            outputsRefused_ = true;
            virtualDisplayLog.notice(
                "the X server has no spare output with a free CRTC: the pointer cannot reach virtual displays "
                "on it, and clicks on them do not arrive");
        }
    }
    if (!made.spare) return {};
    auto& spare = *made.spare;
    std::optional<X11MadeMode> replaced;
    if (spare.mode.mode == 0 || made.spareWidth != made.pixelWidth || made.spareHeight != made.pixelHeight) {
        // The output and its CRTC are on record before anything changes, the
        // mode as soon as it exists.
        writeRecordLocked();
        auto mode = randr_.makeMode(
            fmt::format("orvane-display{}-{}x{}", made.displayID - firstDisplayID, made.pixelWidth, made.pixelHeight),
            static_cast<uint16_t>(made.pixelWidth), static_cast<uint16_t>(made.pixelHeight), {spare.output});
        if (!mode) {
            virtualDisplayLog.warning(
                "the X server refused a {}x{} mode for a virtual display; the pointer cannot reach it", made.pixelWidth,
                made.pixelHeight);
            releaseOutputLocked(made);
            outputsRefused_ = true;
            return {};
        }
        if (spare.mode.mode != 0) replaced = spare.mode;
        spare.mode = *mode;
        made.spareWidth = made.pixelWidth;
        made.spareHeight = made.pixelHeight;
        writeRecordLocked();
    }
    if (!randr_.setCrtc(
            {.crtc = spare.crtc, .mode = spare.mode.mode, .x = static_cast<int16_t>(x), .outputs = {spare.output}})) {
        virtualDisplayLog.warning(
            "the X server refused to show a virtual display on a spare output; the pointer cannot reach it");
        if (replaced) randr_.removeMode(*replaced);
        releaseOutputLocked(made);
        outputsRefused_ = true;
        return {};
    }
    if (replaced) randr_.removeMode(*replaced);
    return {spare.output};
}

void X11VirtualDisplayService::releaseOutputLocked(Made& made) {
    if (!made.spare) return;
    if (!randr_.setCrtc({.crtc = made.spare->crtc}))
        virtualDisplayLog.warning("a spare output's CRTC could not be switched off again");
    if (made.spare->mode.mode != 0) randr_.removeMode(made.spare->mode);
    made.spare.reset();
    made.spareWidth = made.spareHeight = 0;
}

void X11VirtualDisplayService::takeOffScreenLocked(Made& made) {
    if (!made.shown) return;
    releaseOutputLocked(made);
    X11ScreenGrowth::deleteMonitor(*connection_, made.atom);
    displays_->untagVirtualMonitor(made.atom);
}

}  // namespace orvane
