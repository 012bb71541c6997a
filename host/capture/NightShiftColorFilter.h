#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "host/capture/NightShiftColorFilterInterface.h"
#include "platform/desktop/NightShiftStatusSource.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// Lets the streamed picture follow the Mac's night shift: while the user's
// sync switch ("OrvaneHost.syncNightShift", on unless set off) is on and the
// night shift is active, every frame the encoders take is tinted warmer on
// the CPU (applyNightShiftYCbCr) with the night shift's strength.
//
// The status comes from a NightShiftStatusSource (none: never active). It is
// read once at construction, by a poll timer on "com.vardel.orvane.nightshift.poll"
// while the server wants polling (first read after 2 s, or 1 s after sync is
// switched on, then every 6 s), and, posted from the frame path, at most once
// per 1.2 s while frames flow; the frame path itself never waits for a read.
//
// One filter serves the whole application, and each streaming session's
// encoder queue calls processIfNeeded(): the output pool, its size and format
// and the pass counter have a lock of their own, separate from the state lock,
// and the tint itself runs with no lock held, so sessions may tint at once.
// onStateChanged is called outside every lock. Every member may be called
// from any thread. Destroying the filter cancels its timer.
class NightShiftColorFilter final : public NightShiftColorFilterInterface,
                                    public std::enable_shared_from_this<NightShiftColorFilter> {
    struct Passkey {};

  public:
    static constexpr const char* syncSettingKey = "OrvaneHost.syncNightShift";
    static constexpr float minimumStrength = 0.005f;  // at or below it frames pass untouched
    static constexpr std::chrono::duration<double> frameRefresh{1.2};
    static constexpr std::chrono::seconds pollInterval{6};
    static constexpr std::chrono::seconds pollLeeway{1};
    static constexpr std::chrono::seconds firstPollAfterPollingOn{2};
    static constexpr std::chrono::seconds firstPollAfterSyncOn{1};
    static constexpr int minLumaSide = 64;
    static constexpr int minChromaSide = 32;

    struct Parts {
        Runtime& runtime;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<const NightShiftStatusSource> statusSource;  // may be null
    };

    static std::shared_ptr<NightShiftColorFilter> create(Parts parts);
    NightShiftColorFilter(Passkey, Parts parts);
    ~NightShiftColorFilter() override;

    NightShiftLiveState currentState() const;
    // Persists the switch, re-arms or parks the poll timer and reports the
    // live state through onStateChanged, every time.
    void setSyncEnabled(bool enabled);

    void setPollingActive(bool active) override;
    void setOnStateChanged(std::function<void(const NightShiftLiveState& state)> callback) override;
    // The handler installed now, so that a second owner can chain onto it.
    std::function<void(const NightShiftLiveState& state)> onStateChanged() const;
    std::shared_ptr<PixelBuffer> processIfNeeded(const std::shared_ptr<PixelBuffer>& pixelBuffer) override;

    struct DebugState {
        bool pollingActive = false;
        bool refreshInFlight = false;
        MonotonicTime lastPollTime{};  // {} before the first poll
        int poolWidth = 0;
        int poolHeight = 0;
        PixelFormat poolFormat = PixelFormat::bgra;
        size_t poolBuffers = 0;  // allocated by the current pool
        uint32_t passCount = 0;  // tint passes run, wrapping
    };
    DebugState debugState() const;

  private:
    void start();
    std::pair<bool, float> readStatus() const;
    void refresh(bool notify);
    void schedulePoll(bool arm, std::chrono::nanoseconds firstDelay);
    std::shared_ptr<PixelBuffer> takeOutputBuffer(const PixelBuffer& input);

    Runtime& runtime_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<const NightShiftStatusSource> statusSource_;
    std::shared_ptr<SerialQueue> pollQueue_;

    mutable std::mutex stateLock_;
    bool syncEnabled_ = true;
    bool isNightShiftActive_ = false;
    float nightShiftStrength_ = 0;
    MonotonicTime lastPollTime_{};
    bool refreshInFlight_ = false;
    std::shared_ptr<TimerSource> pollTimer_;
    bool pollingActive_ = false;
    std::function<void(const NightShiftLiveState&)> onStateChanged_;

    // Serialises the reads of the status source.
    mutable std::mutex statusLock_;

    mutable std::mutex poolLock_;
    std::unique_ptr<PixelBufferPool> pool_;
    uint32_t passCount_ = 0;
};

}  // namespace orvane
