#include "platform/x11/X11DisplayMirror.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

const Logger mirrorLog{"X11"};

constexpr const char* scalingFilter = "bilinear";

bool lists(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

X11DisplayMirror::X11DisplayMirror(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                                   std::filesystem::path dataFolder)
    : connection_(std::move(connection)),
      displays_(std::move(displays)),
      randr_(connection_),
      dataFolder_(std::move(dataFolder)) {}

X11DisplayMirror::~X11DisplayMirror() {
    if (release() != DisplayStatus::success) mirrorLog.warning("the mirrored screen could not be put back at the end");
}

uint32_t X11DisplayMirror::masterOf(uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    return mirrored_ && lists(mirrored_->displayIDs, displayID) ? mirrored_->masterDisplayID : 0;
}

DisplayStatus X11DisplayMirror::mirror(uint32_t masterDisplayID, const std::vector<uint32_t>& displayIDs) {
    std::lock_guard guard(mutex_);
    if (mirrored_) {
        if (!putBack(mirrored_->saved)) return DisplayStatus::failure;
        mirrored_.reset();
    }
    auto saved = randr_.read();
    if (!saved) return DisplayStatus::failure;
    const auto master = displays_->monitor(masterDisplayID);
    const auto monitor = std::find_if(saved->monitors.begin(), saved->monitors.end(), [&](const X11MonitorLayout& m) {
        // Client-set, and showing no output but one the host gave its own
        // virtual display.
        return master && m.name == master->name && (m.outputs.empty() || master->isVirtual);
    });
    if (monitor == saved->monitors.end() || displayIDs.empty()) return DisplayStatus::illegalArgument;

    X11ScreenLayout target = *saved;
    std::vector<X11CrtcLayout*> crtcs;
    std::vector<uint32_t> outputs;
    for (uint32_t id : displayIDs) {
        const auto crtc = std::find_if(target.crtcs.begin(), target.crtcs.end(),
                                       [&](const X11CrtcLayout& c) { return c.mode != 0 && lists(c.outputs, id); });
        if (crtc == target.crtcs.end()) return DisplayStatus::illegalArgument;
        if (std::find(crtcs.begin(), crtcs.end(), &*crtc) == crtcs.end()) crtcs.push_back(&*crtc);
        for (uint32_t output : crtc->outputs) {
            if (!lists(outputs, output)) outputs.push_back(output);
        }
    }
    // Recorded before the first change, so that a crash at any later step
    // finds the way back.
    if (!writeRecord(*saved)) return DisplayStatus::failure;

    const uint16_t width = monitor->width;
    const uint16_t height = monitor->height;
    const bool transforms = std::all_of(crtcs.begin(), crtcs.end(),
                                        [&](const X11CrtcLayout* c) { return randr_.supportsTransforms(c->crtc); });
    if (transforms) {
        for (auto* crtc : crtcs) {
            const auto size = randr_.modeSize(crtc->mode);
            if (!size) {
                removeRecord();
                return DisplayStatus::failure;
            }
            crtc->transform = scalingTransform(width, height, size->first, size->second, crtc->rotation);
            crtc->filter = scalingFilter;
        }
    } else {
        mirrorLog.notice("the X server cannot scale its outputs; the mirrored outputs take a {}x{} mode", width,
                         height);
        auto made = randr_.makeMode(fmt::format("{}{}x{}", madeModePrefix, width, height), width, height, outputs);
        if (!made) {
            removeRecord();
            return DisplayStatus::failure;
        }
        saved->madeModes.push_back(*made);
        if (!writeRecord(*saved)) {
            randr_.removeMode(*made);
            removeRecord();
            return DisplayStatus::failure;
        }
        for (auto* crtc : crtcs) crtc->mode = made->mode;
    }
    for (auto* crtc : crtcs) crtc->x = crtc->y = 0;
    // A virtual display shown on a spare output moves along with its
    // monitor, so that the framebuffer can shrink to it.
    for (auto& shown : target.crtcs) {
        if (shown.mode != 0 && std::any_of(monitor->outputs.begin(), monitor->outputs.end(),
                                           [&](uint32_t output) { return lists(shown.outputs, output); })) {
            shown.x = shown.y = 0;
        }
    }
    for (auto& moved : target.monitors) {
        if (moved.name == monitor->name) moved.x = moved.y = 0;
    }
    target.widthPixels = width;
    target.heightPixels = height;
    target.widthMm = scaledMillimetres(saved->widthMm, width, saved->widthPixels);
    target.heightMm = scaledMillimetres(saved->heightMm, height, saved->heightPixels);
    target.madeModes.clear();

    if (!randr_.apply(target)) {
        mirrorLog.warning("the X server refused to mirror onto {}x{}; the screen goes back", width, height);
        if (putBack(*saved)) removeRecord();
        return DisplayStatus::failure;
    }
    displays_->forget();
    mirrored_ = Mirrored{.masterDisplayID = masterDisplayID, .displayIDs = displayIDs, .saved = std::move(*saved)};
    return DisplayStatus::success;
}

DisplayStatus X11DisplayMirror::release() {
    std::lock_guard guard(mutex_);
    if (!mirrored_) return DisplayStatus::success;
    if (!putBack(mirrored_->saved)) return DisplayStatus::failure;
    mirrored_.reset();
    removeRecord();
    return DisplayStatus::success;
}

void X11DisplayMirror::restoreAfterCrash() {
    std::lock_guard guard(mutex_);
    if (dataFolder_.empty()) return;
    auto bytes = AtomicFile::read(recordPath(), X11ScreenLayout::maxFileBytes);
    if (!bytes) {
        if (!bytes.error().isNotFound())
            mirrorLog.warning("the screen record cannot be read: {}", message(bytes.error()));
        return;
    }
    auto saved = X11ScreenLayout::decode(*bytes);
    if (!saved) {
        mirrorLog.warning("the screen record is refused ({}); it is removed", saved.error());
        removeRecord();
        return;
    }
    if (saved->display != connection_->displayName()) return;
    if (!describesThisScreen(*saved)) {
        mirrorLog.warning("the screen record names CRTCs this X server does not have; it is removed");
        removeRecord();
        return;
    }
    if (!putBack(*saved)) {
        mirrorLog.warning("the screen a previous run mirrored could not be put back");
        return;
    }
    mirrorLog.notice("the screen a previous run left mirrored is put back");
    removeRecord();
}

// A record of another server that ran on the same display (one restarted
// since) names CRTCs this one may not have; nothing of it can be put back.
bool X11DisplayMirror::describesThisScreen(const X11ScreenLayout& saved) const {
    const auto now = randr_.read();
    if (!now) return true;  // unknown yet: the record stays for a later start
    return std::all_of(saved.crtcs.begin(), saved.crtcs.end(), [&](const X11CrtcLayout& recorded) {
        return std::any_of(now->crtcs.begin(), now->crtcs.end(),
                           [&](const X11CrtcLayout& c) { return c.crtc == recorded.crtc; });
    });
}

bool X11DisplayMirror::putBack(const X11ScreenLayout& saved) {
    X11ScreenLayout layout = saved;
    layout.madeModes.clear();
    const bool applied = randr_.apply(layout);
    displays_->forget();
    if (!applied) return false;
    for (const auto& made : saved.madeModes) randr_.removeMode(made);
    return true;
}

bool X11DisplayMirror::writeRecord(const X11ScreenLayout& layout) const {
    if (dataFolder_.empty()) return true;
    const auto bytes = X11ScreenLayout::encode(layout);
    if (!bytes) return false;
    auto written = AtomicFile::write(recordPath(), *bytes);
    if (!written) mirrorLog.warning("the screen record cannot be written: {}", message(written.error()));
    return written.has_value();
}

void X11DisplayMirror::removeRecord() const {
    if (dataFolder_.empty()) return;
    if (auto removed = AtomicFile::remove(recordPath()); !removed) {
        mirrorLog.warning("the screen record cannot be removed: {}", message(removed.error()));
    }
}

std::filesystem::path X11DisplayMirror::recordPath() const { return dataFolder_ / X11ScreenLayout::fileName; }

}  // namespace orvane
