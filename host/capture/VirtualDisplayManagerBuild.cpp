// Acquisition of the virtual display: the plan, its branches, the mirrored
// fast path and the making of a new display.
#include <fmt/format.h>

#include "host/capture/VirtualDisplayManager.h"

namespace orvane {

namespace {

// The Display P3 primaries with the D65 white point, CIE 1931 x and y.
constexpr Point redPrimary{0.68, 0.32};
constexpr Point greenPrimary{0.265, 0.69};
constexpr Point bluePrimary{0.15, 0.06};
constexpr Point whitePoint{0.3127, 0.329};

}  // namespace

std::expected<VirtualDisplayManager::Acquisition, VirtualDisplayError> VirtualDisplayManager::acquireVirtualDisplay(
    const VirtualDisplayConfiguration& config) {
    std::lock_guard topology(topologyLock_);
    const MonotonicTime start = runtime_.clock().monotonicNow();
    auto built = build(config);
    if (!built) return std::unexpected(built.error());
    trace([&] {
        return fmt::format("acquire {}x{} logical={}x{} took {}ms id={}", config.pixelWidth(), config.pixelHeight(),
                           config.logicalWidth(), config.logicalHeight(), millisecondsSince(start), *built);
    });
    std::lock_guard guard(lock_);
    // The display may have ended or been replaced while the build waited.
    if (*built != activeDisplayID_ || !activeDisplayObject_)
        return std::unexpected(VirtualDisplayError::invalidDisplayID());
    ++ownerGeneration_;
    return Acquisition{*built, ownerGeneration_};
}

std::expected<uint32_t, VirtualDisplayError> VirtualDisplayManager::ensureVirtualDisplay(
    const VirtualDisplayConfiguration& config) {
    auto acquired = acquireVirtualDisplay(config);
    if (!acquired) return std::unexpected(acquired.error());
    return acquired->displayID;
}

std::expected<uint32_t, VirtualDisplayError> VirtualDisplayManager::reconfigure(int64_t pixelWidth, int64_t pixelHeight,
                                                                                double scaleFactor,
                                                                                double refreshRate) {
    std::lock_guard topology(topologyLock_);
    std::string name;
    {
        std::lock_guard guard(lock_);
        name = activeConfig_ ? activeConfig_->name() : std::string(defaultDisplayName);
    }
    return ensureVirtualDisplay({pixelWidth, pixelHeight, scaleFactor, refreshRate, std::move(name)});
}

bool VirtualDisplayManager::privateDisplayClassesAvailable() const {
    return service_->isClassAvailable(VirtualDisplayClass::display) &&
           service_->isClassAvailable(VirtualDisplayClass::descriptor) &&
           service_->isClassAvailable(VirtualDisplayClass::settings) &&
           service_->isClassAvailable(VirtualDisplayClass::mode);
}

// ---- the build ---------------------------------------------------------------------------------

VirtualDisplayManager::BuildResult VirtualDisplayManager::build(const VirtualDisplayConfiguration& config) {
    if (!privateDisplayClassesAvailable()) return std::unexpected(VirtualDisplayError::runtimeClassesUnavailable());
    bool mirrored = false;
    {
        std::lock_guard guard(lock_);
        mirrored = mirroring_.record().isActive();
    }
    buildStart_ = runtime_.clock().monotonicNow();
    trace([&] { return fmt::format("  stage VD-BUILD-R3-1606 start mirrored={}", mirrored); });

    VirtualDisplayBuildPlan chosen = plan(config);
    traceStage(fmt::format("action={}", chosen.actionName()));
    if (const auto* done = std::get_if<VirtualDisplayBuildPlan::Done>(&chosen.step)) return done->displayID;

    if (mirrored) {
        if (auto displayID = mirroredFastPath(config)) return *displayID;
        traceStage("fast-path-miss-V2");
        if (!unmirrorForBuild()) return std::unexpected(VirtualDisplayError::applySettingsFailed());
    } else if (!std::holds_alternative<VirtualDisplayBuildPlan::SwitchExistingMode>(chosen.step)) {
        traceStage("fast-path-miss-V2");
    }

    if (const auto* step = std::get_if<VirtualDisplayBuildPlan::SwitchExistingMode>(&chosen.step)) {
        return switchExisting(*step, config, mirrored);
    }
    if (const auto* step = std::get_if<VirtualDisplayBuildPlan::PollExisting>(&chosen.step)) {
        return pollExisting(*step, config, mirrored);
    }
    if (auto* step = std::get_if<VirtualDisplayBuildPlan::ApplyAndPoll>(&chosen.step)) {
        return applyAndPoll(std::move(*step), config, mirrored);
    }
    return createFresh(config, mirrored);
}

VirtualDisplayBuildPlan VirtualDisplayManager::plan(const VirtualDisplayConfiguration& config) {
    std::lock_guard guard(lock_);
    const bool fits = activeDisplayObject_ && activeDisplayID_ != 0 && canvas_.fits(config);
    if (!fits) return {VirtualDisplayBuildPlan::CreateFresh{}};
    const uint32_t displayID = activeDisplayID_;
    const uint64_t generation = ownerGeneration_;
    if (activeConfig_ == config) {
        if (modes_.currentModeMatchesExactly(displayID, config)) return {VirtualDisplayBuildPlan::Done{displayID}};
        return {VirtualDisplayBuildPlan::PollExisting{displayID, generation}};
    }
    if (modes_.displayListsExactMode(displayID, config)) {
        return {VirtualDisplayBuildPlan::SwitchExistingMode{displayID, generation}};
    }
    return {VirtualDisplayBuildPlan::ApplyAndPoll{activeDisplayObject_, displayID, generation}};
}

bool VirtualDisplayManager::unmirrorForBuild() {
    if (!releasePhysicalMirroring(std::nullopt, true)) {
        pause(Waits::unmirrorRetry);
        if (!releasePhysicalMirroring(std::nullopt, true)) return false;
    }
    pause(Waits::unmirrorSettle);
    traceStage("unmirrored");
    return true;
}

// The physical displays stay mirrored throughout: the display takes the new
// modes under them.
std::optional<uint32_t> VirtualDisplayManager::mirroredFastPath(const VirtualDisplayConfiguration& config) {
    std::shared_ptr<VirtualDisplay> display;
    uint32_t displayID = 0;
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        display = activeDisplayObject_;
        displayID = activeDisplayID_;
        generation = ownerGeneration_;
    }
    if (!display || displayID == 0) return std::nullopt;
    auto settings = makeSettings(config.pixelWidth(), config.pixelHeight(), config.scaleFactor(), config.refreshRate());
    if (!settings) return std::nullopt;
    const bool accepted = display->applySettings(*settings);
    traceStage(accepted ? "mirror-reapply=true" : "mirror-reapply=false");
    if (!accepted) return std::nullopt;
    if (modes_.currentModeMatchesLoosely(displayID, config)) {
        traceStage("mirror-reapply-match");
    } else {
        enablePhysicalMirroring(displayID, true);
        modes_.selectBestMode(displayID, config);
        traceStage("mirror-recommit");
        if (!modes_.currentModeMatchesLoosely(displayID, config)) return std::nullopt;
    }
    if (!commit(displayID, generation, config)) return std::nullopt;
    return displayID;
}

VirtualDisplayManager::BuildResult VirtualDisplayManager::switchExisting(
    const VirtualDisplayBuildPlan::SwitchExistingMode& step, const VirtualDisplayConfiguration& config, bool mirrored) {
    auto attempt = [&] {
        return modes_.switchToExistingMode(step.displayID, config) && commit(step.displayID, step.generation, config);
    };
    bool switched = attempt();
    // Un-mirrored just now, the one attempt after un-mirroring is the only one.
    if (!switched && !mirrored) {
        traceStage("fast-path-miss-V2");
        switched = attempt();
    }
    if (switched) {
        if (mirrored) remirror(step.displayID);
        return step.displayID;
    }
    tearDownIfCurrent(step.displayID, step.generation);
    return create(config, mirrored);
}

VirtualDisplayManager::BuildResult VirtualDisplayManager::pollExisting(
    const VirtualDisplayBuildPlan::PollExisting& step, const VirtualDisplayConfiguration& config, bool mirrored) {
    // The configuration is already the recorded one; only the mode lags.
    modes_.selectBestMode(step.displayID, config);
    traceStage("pollExisting-selected");
    if (mirrored) remirror(step.displayID);
    return step.displayID;
}

VirtualDisplayManager::BuildResult VirtualDisplayManager::applyAndPoll(VirtualDisplayBuildPlan::ApplyAndPoll step,
                                                                       const VirtualDisplayConfiguration& config,
                                                                       bool mirrored) {
    auto settings = makeSettings(config.pixelWidth(), config.pixelHeight(), config.scaleFactor(), config.refreshRate());
    if (settings) {
        const bool accepted = step.display->applySettings(*settings);
        traceStage(accepted ? "applySettings=true" : "applySettings=false");
        if (accepted) {
            modes_.selectBestMode(step.displayID, config);
            traceStage("selectBestDone");
            if (modes_.currentModeMatchesLooselyEitherWay(step.displayID, config) &&
                commit(step.displayID, step.generation, config)) {
                if (mirrored) remirror(step.displayID);
                return step.displayID;
            }
        }
    }
    // The plan's reference goes first, so that the teardown really removes
    // the old display before the new one is made.
    step.display.reset();
    tearDownIfCurrent(step.displayID, step.generation);
    return create(config, mirrored);
}

VirtualDisplayManager::BuildResult VirtualDisplayManager::createFresh(const VirtualDisplayConfiguration& config,
                                                                      bool mirrored) {
    {
        std::lock_guard guard(lock_);
        if (activeDisplayObject_) tearDownLocked();
    }
    return create(config, mirrored);
}

VirtualDisplayManager::BuildResult VirtualDisplayManager::create(const VirtualDisplayConfiguration& config,
                                                                 bool mirrored) {
    BuildResult created;
    {
        std::lock_guard guard(lock_);
        created = createDisplayLocked(config);
    }
    if (!created) return created;
    traceStage("created");
    modes_.selectBestMode(*created, config);
    traceStage("mode-selected");
    if (mirrored) remirror(*created);
    return created;
}

bool VirtualDisplayManager::commit(uint32_t displayID, uint64_t generation, const VirtualDisplayConfiguration& config) {
    std::lock_guard guard(lock_);
    if (activeDisplayID_ != displayID || ownerGeneration_ != generation) return false;
    activeConfig_ = config;
    return true;
}

void VirtualDisplayManager::tearDownIfCurrent(uint32_t displayID, uint64_t generation) {
    std::lock_guard guard(lock_);
    if (activeDisplayID_ == displayID && ownerGeneration_ == generation) tearDownLocked();
}

void VirtualDisplayManager::remirror(uint32_t displayID) {
    if (enablePhysicalMirroring(displayID, true)) return;
    pause(Waits::remirrorRetry);
    // The build stands either way: a display without its mirrors still serves.
    enablePhysicalMirroring(displayID, true);
}

// ---- making the display ------------------------------------------------------------------------

VirtualDisplayManager::BuildResult VirtualDisplayManager::createDisplayLocked(
    const VirtualDisplayConfiguration& config) {
    if (!service_->isClassAvailable(VirtualDisplayClass::descriptor) ||
        !service_->isClassAvailable(VirtualDisplayClass::display)) {
        return std::unexpected(VirtualDisplayError::runtimeClassesUnavailable());
    }
    auto descriptor = service_->makeDescriptor();
    if (!descriptor) {
        return std::unexpected(
            VirtualDisplayError::allocationFailed(std::string(className(VirtualDisplayClass::descriptor))));
    }
    const auto geometry = VirtualDisplayModeRules::descriptorGeometry(config);
    descriptor->name = config.name();
    descriptor->maxPixelsWide = geometry.maxPixels;
    descriptor->maxPixelsHigh = geometry.maxPixels;
    descriptor->sizeInMillimeters = {geometry.sizeMillimeters, geometry.sizeMillimeters};
    descriptor->vendorID = vendorID;
    descriptor->productID = productID;
    descriptor->serialNum = serialNumber;
    descriptor->queue = callbackQueue_;
    descriptor->redPrimary = redPrimary;
    descriptor->greenPrimary = greenPrimary;
    descriptor->bluePrimary = bluePrimary;
    descriptor->whitePoint = whitePoint;
    descriptor->terminationHandler = [weak = weak_from_this()](std::shared_ptr<VirtualDisplay> ended) {
        if (auto self = weak.lock()) self->handleDisplayTerminated(ended);
    };

    // A display made here and not stored is dropped on the way out, which removes it.
    auto display = service_->makeDisplay(*descriptor);
    if (!display) {
        return std::unexpected(
            VirtualDisplayError::allocationFailed(std::string(className(VirtualDisplayClass::display))));
    }
    auto settings = makeSettings(config.pixelWidth(), config.pixelHeight(), config.scaleFactor(), config.refreshRate());
    if (!settings) {
        return std::unexpected(
            VirtualDisplayError::allocationFailed(std::string(className(VirtualDisplayClass::settings))));
    }
    if (!display->applySettings(*settings)) return std::unexpected(VirtualDisplayError::applySettingsFailed());
    const uint32_t displayID = display->displayID();
    if (displayID == 0) return std::unexpected(VirtualDisplayError::invalidDisplayID());

    activeDisplayObject_ = std::move(display);
    activeDisplayID_ = displayID;
    activeConfig_ = config;
    canvas_.built(config, geometry.maxPixels);
    return displayID;
}

std::optional<VirtualDisplaySettings> VirtualDisplayManager::makeSettings(int64_t pixelWidth, int64_t pixelHeight,
                                                                          double scaleFactor, double refreshRate) {
    if (!service_->isClassAvailable(VirtualDisplayClass::settings) ||
        !service_->isClassAvailable(VirtualDisplayClass::mode)) {
        return std::nullopt;
    }
    auto settings = service_->makeSettings();
    if (!settings) return std::nullopt;
    settings->modes.clear();
    for (const auto& wanted :
         VirtualDisplayModeRules::offeredModes(pixelWidth, pixelHeight, scaleFactor, refreshRate)) {
        // A mode that cannot be made is left out; the others still serve.
        if (auto mode = service_->makeMode(wanted.width, wanted.height, wanted.refreshRateHz)) {
            settings->modes.push_back(*mode);
        }
    }
    if (settings->modes.empty()) return std::nullopt;
    settings->hiDPI = scaleFactor >= 1.5 ? 1 : 0;
    settings->rotation = 0;
    return settings;
}

}  // namespace orvane
