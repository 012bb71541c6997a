#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/GatedCallback.h"
#include "platform/desktop/PulseAudioHardware.h"

namespace orvane {

// One sink as the server last described it.
struct PulseSink {
    uint32_t index = 0;
    std::string name{};
    std::string description{};
    bool muted = false;
    uint32_t averageVolume = 0;  // in the server's units; PA_VOLUME_NORM is 100 %
    uint8_t channels = 0;
    std::string monitorSource{};  // the source that hears what the sink plays
};

// The libpulse client behind PulseAudioHardware and PulseAudioCapture: a
// context on a main loop that a runtime thread runs. Requests from other
// threads are queued and run on the loop thread before each poll (the loop
// is woken for them), and their callers wait for the answer up to the call
// time-out.
class PulseAudioHardware::Client {
  public:
    using Error = AudioHardwareError;

    static std::expected<std::unique_ptr<Client>, std::string> connect(Runtime& runtime, PulseAudioOptions options);
    ~Client();

    std::expected<std::string, Error> defaultSinkName();
    // Every sink, in the server's order.
    std::expected<std::vector<PulseSink>, Error> sinks();
    std::expected<PulseSink, Error> sink(uint32_t index);
    std::expected<PulseSink, Error> sink(const std::string& name);
    std::expected<void, Error> setMute(uint32_t index, bool muted);
    std::expected<void, Error> setVolume(uint32_t index, uint8_t channels, uint32_t volume);

    AudioListenerID addMuteListener(uint32_t index, bool muted, std::shared_ptr<SerialQueue> queue,
                                    std::function<void()> listener);
    bool removeMuteListener(uint32_t index, AudioListenerID id);

    // Runs `task` on the loop thread, whatever the context's state, and
    // waits until it has run (up to the call time-out): the way to make and
    // end streams, whose callbacks all run on that thread.
    bool runOnLoop(std::function<void(pa_context*)> task);
    // Runs on the loop thread for each sink input that appears, changes or
    // goes (the event's type and the input's index).
    using SinkInputHandler = std::function<void(pa_context*, pa_subscription_event_type_t type, uint32_t index)>;
    void setSinkInputHandler(SinkInputHandler handler);

  private:
    struct Listener {
        Listener(uint32_t index, AudioListenerID id, std::shared_ptr<SerialQueue> queue, std::function<void()> call)
            : index(index), id(id), queue(std::move(queue)), callback(std::move(call)) {}
        const uint32_t index;
        const AudioListenerID id;
        const std::shared_ptr<SerialQueue> queue;
        GatedCallback<> callback;
    };

    explicit Client(PulseAudioOptions options);

    // Runs `start` on the loop thread with the context ready, and waits for
    // the value it delivers through the completion it is given.
    template <class T>
    std::expected<T, Error> call(std::function<void(pa_context*, std::function<void(std::expected<T, Error>)>)> start);
    void post(std::function<void()> request);
    void runRequests();
    void watchSink(uint32_t index);
    void noteSinkMute(uint32_t index, bool muted);

    static int poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);

    const PulseAudioOptions options_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // used on the loop thread only once it runs
    std::unique_ptr<RuntimeThread> thread_;

    std::mutex mutex_;
    std::deque<std::function<void()>> requests_;         // guarded by mutex_
    pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;  // guarded by mutex_
    std::vector<std::shared_ptr<Listener>> listeners_;   // guarded by mutex_
    std::map<uint32_t, bool> knownMute_;                 // guarded by mutex_
    AudioListenerID lastListenerID_ = 0;                 // guarded by mutex_
    SinkInputHandler sinkInputHandler_;                  // guarded by mutex_
    std::condition_variable stateChanged_;
    std::atomic<std::thread::id> loopThread_{};
};

}  // namespace orvane
