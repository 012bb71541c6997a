#include "host/capture/NightShiftColorFilter.h"

#include <cmath>

#include "core/common/Check.h"
#include "host/capture/NightShiftTint.h"

namespace orvane {

namespace {

// A parked timer: armed so far ahead that it never fires.
constexpr std::chrono::hours parkedDelay{24 * 365 * 10};

}  // namespace

std::shared_ptr<NightShiftColorFilter> NightShiftColorFilter::create(Parts parts) {
    auto filter = std::make_shared<NightShiftColorFilter>(Passkey{}, std::move(parts));
    filter->start();
    return filter;
}

NightShiftColorFilter::NightShiftColorFilter(Passkey, Parts parts)
    : runtime_(parts.runtime),
      defaults_(std::move(parts.defaults)),
      statusSource_(std::move(parts.statusSource)),
      pollQueue_(runtime_.makeQueue("com.vardel.orvane.nightshift.poll", QualityOfService::utility)) {
    ORVANE_CHECK(defaults_ != nullptr) << "the night-shift filter needs the user defaults";
    if (auto stored = defaults_->boolValue(syncSettingKey)) {
        syncEnabled_ = *stored;
    } else {
        syncEnabled_ = true;
        (void)defaults_->setBool(syncSettingKey, true);  // a failed write only loses the default
    }
}

NightShiftColorFilter::~NightShiftColorFilter() {
    if (pollTimer_) pollTimer_->cancel();
}

void NightShiftColorFilter::start() {
    refresh(false);
    auto timer = runtime_.makeTimer(pollQueue_);
    timer->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refresh(true);
    });
    timer->schedule(parkedDelay);
    std::lock_guard guard(stateLock_);
    pollTimer_ = std::move(timer);
}

// ---- status ------------------------------------------------------------------------------------

std::pair<bool, float> NightShiftColorFilter::readStatus() const {
    std::lock_guard guard(statusLock_);
    if (!statusSource_) return {false, 0.0f};
    const auto active = statusSource_->readActive();
    if (!active || !*active) return {false, 0.0f};
    const auto strength = statusSource_->readStrength();
    if (!strength) return {true, 0.5f};
    if (std::isnan(*strength) || *strength < 0) return {true, 0.0f};
    return {true, std::min(*strength, 1.0f)};
}

void NightShiftColorFilter::refresh(bool notify) {
    if (notify) {
        std::lock_guard guard(stateLock_);
        if (!syncEnabled_) return;
    }
    const auto [active, strength] = readStatus();
    const MonotonicTime now = runtime_.clock().monotonicNow();
    NightShiftLiveState state;
    float before = 0;
    std::function<void(const NightShiftLiveState&)> callback;
    {
        std::lock_guard guard(stateLock_);
        before = NightShiftLiveState{syncEnabled_, isNightShiftActive_, nightShiftStrength_}.effectiveStrength();
        isNightShiftActive_ = active;
        nightShiftStrength_ = strength;
        lastPollTime_ = now;
        refreshInFlight_ = false;
        state = {syncEnabled_, isNightShiftActive_, nightShiftStrength_};
        callback = onStateChanged_;
    }
    if (notify && callback && std::fabs(state.effectiveStrength() - before) > minimumStrength) callback(state);
}

NightShiftLiveState NightShiftColorFilter::currentState() const {
    std::lock_guard guard(stateLock_);
    return {syncEnabled_, isNightShiftActive_, nightShiftStrength_};
}

void NightShiftColorFilter::setOnStateChanged(std::function<void(const NightShiftLiveState& state)> callback) {
    std::lock_guard guard(stateLock_);
    onStateChanged_ = std::move(callback);
}

std::function<void(const NightShiftLiveState& state)> NightShiftColorFilter::onStateChanged() const {
    std::lock_guard guard(stateLock_);
    return onStateChanged_;
}

// ---- switches ----------------------------------------------------------------------------------

void NightShiftColorFilter::schedulePoll(bool arm, std::chrono::nanoseconds firstDelay) {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard guard(stateLock_);
        timer = pollTimer_;
    }
    if (!timer) return;
    if (arm) {
        timer->schedule(firstDelay, pollInterval, pollLeeway);
    } else {
        timer->schedule(parkedDelay);
    }
}

void NightShiftColorFilter::setSyncEnabled(bool enabled) {
    (void)defaults_->setBool(syncSettingKey, enabled);  // the switch holds for this run even if not persisted
    NightShiftLiveState state;
    std::function<void(const NightShiftLiveState&)> callback;
    bool arm = false;
    {
        std::lock_guard guard(stateLock_);
        syncEnabled_ = enabled;
        state = {syncEnabled_, isNightShiftActive_, nightShiftStrength_};
        callback = onStateChanged_;
        arm = enabled && pollingActive_;
    }
    schedulePoll(arm, firstPollAfterSyncOn);
    if (callback) callback(state);
}

void NightShiftColorFilter::setPollingActive(bool active) {
    bool arm = false;
    {
        std::lock_guard guard(stateLock_);
        if (active == pollingActive_) return;
        pollingActive_ = active;
        arm = active && syncEnabled_;
    }
    schedulePoll(arm, firstPollAfterPollingOn);
}

// ---- frames ------------------------------------------------------------------------------------

std::shared_ptr<PixelBuffer> NightShiftColorFilter::processIfNeeded(const std::shared_ptr<PixelBuffer>& pixelBuffer) {
    const MonotonicTime now = runtime_.clock().monotonicNow();
    float strength = 0;
    {
        std::lock_guard guard(stateLock_);
        strength = NightShiftLiveState{syncEnabled_, isNightShiftActive_, nightShiftStrength_}.effectiveStrength();
        if (!refreshInFlight_ && now - lastPollTime_ > frameRefresh) {
            refreshInFlight_ = true;
            pollQueue_->async([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->refresh(true);
            });
        }
    }
    if (!(strength > minimumStrength) || !pixelBuffer) return pixelBuffer;
    const PixelBuffer& input = *pixelBuffer;
    if (input.format() == PixelFormat::bgra || input.planeCount() < 2) return pixelBuffer;
    const auto& chroma = input.plane(1);
    if (input.width() < minLumaSide || input.height() < minLumaSide || chroma.width < minChromaSide ||
        chroma.height < minChromaSide) {
        return pixelBuffer;
    }
    auto output = takeOutputBuffer(input);
    if (!output) return pixelBuffer;
    applyNightShiftYCbCr(input, *output, nightShiftUniforms(std::min(strength, 1.0f), input.format()));
    output->setAttachments(input.attachments());
    return output;
}

std::shared_ptr<PixelBuffer> NightShiftColorFilter::takeOutputBuffer(const PixelBuffer& input) {
    std::lock_guard guard(poolLock_);
    if (!pool_ || pool_->options().width != input.width() || pool_->options().height != input.height() ||
        pool_->options().format != input.format()) {
        pool_ = std::make_unique<PixelBufferPool>(PixelBufferPool::Options{
            .format = input.format(), .width = input.width(), .height = input.height(), .minimumBufferCount = 4});
    }
    auto buffer = pool_->takeBuffer();
    if (buffer) ++passCount_;
    return buffer;
}

NightShiftColorFilter::DebugState NightShiftColorFilter::debugState() const {
    DebugState state;
    {
        std::lock_guard guard(stateLock_);
        state.pollingActive = pollingActive_;
        state.refreshInFlight = refreshInFlight_;
        state.lastPollTime = lastPollTime_;
    }
    std::lock_guard guard(poolLock_);
    if (pool_) {
        state.poolWidth = pool_->options().width;
        state.poolHeight = pool_->options().height;
        state.poolFormat = pool_->options().format;
        state.poolBuffers = pool_->allocatedCount();
    }
    state.passCount = passCount_;
    return state;
}

}  // namespace orvane
