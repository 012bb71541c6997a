#include "platform/desktop/PulseAudioClient.h"

#include <poll.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "core/common/Check.h"
#include "platform/desktop/PulseAudioOperation.h"

namespace orvane {

namespace {

using Error = AudioHardwareError;

// What a caller waits for. The wait is a real one with a bound: it stands for
// the synchronous call into the audio service that the platform offers, not
// for a pause of the caller's own making.
template <class T>
class Reply {
  public:
    void deliver(std::expected<T, Error> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        ready_.notify_all();
    }

    std::expected<T, Error> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return value_.has_value(); })) {
            return std::unexpected(Error::unavailable);
        }
        return std::move(*value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<std::expected<T, Error>> value_;
};

template <class T>
using Completion = std::function<void(std::expected<T, Error>)>;

Error errorOf(int pulseError) { return pulseError == PA_ERR_NOENTITY ? Error::badDevice : Error::unavailable; }

PulseSink sinkOf(const pa_sink_info& info) {
    return {.index = info.index,
            .name = info.name ? info.name : "",
            .description = info.description ? info.description : "",
            .muted = info.mute != 0,
            .averageVolume = pa_cvolume_avg(&info.volume),
            .channels = info.volume.channels,
            .monitorSource = info.monitor_source_name ? info.monitor_source_name : ""};
}

// Collects sink descriptions; `single` makes an empty answer "no such sink".
struct SinkQuery {
    Completion<std::vector<PulseSink>> complete;
    bool single = false;
    std::vector<PulseSink> sinks{};
    int error = PA_OK;

    static void onInfo(pa_context* context, const pa_sink_info* info, int eol, void* user) {
        auto* query = static_cast<SinkQuery*>(user);
        if (eol < 0) query->error = pa_context_errno(context);
        if (eol == 0 && info) query->sinks.push_back(sinkOf(*info));
    }
    void finish(bool done) {
        if (!done || (error != PA_OK && error != PA_ERR_NOENTITY)) return complete(std::unexpected(Error::unavailable));
        if (single && sinks.empty()) return complete(std::unexpected(Error::badDevice));
        complete(std::move(sinks));
    }
};

struct Acknowledgement {
    Completion<void> complete;
    bool success = false;
    int error = PA_OK;

    static void onAck(pa_context* context, int success, void* user) {
        auto* ack = static_cast<Acknowledgement*>(user);
        ack->success = success != 0;
        if (!success) ack->error = pa_context_errno(context);
    }
    void finish(bool done) {
        if (done && success) return complete({});
        complete(std::unexpected(done ? errorOf(error) : Error::unavailable));
    }
};

struct ServerQuery {
    Completion<std::string> complete;
    std::string defaultSink{};

    static void onInfo(pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_sink_name) static_cast<ServerQuery*>(user)->defaultSink = info->default_sink_name;
    }
    void finish(bool done) {
        if (!done) return complete(std::unexpected(Error::unavailable));
        complete(std::move(defaultSink));
    }
};

std::expected<PulseSink, Error> first(std::expected<std::vector<PulseSink>, Error> sinks) {
    if (!sinks) return std::unexpected(sinks.error());
    if (sinks->empty()) return std::unexpected(Error::badDevice);
    return std::move(sinks->front());
}

}  // namespace

PulseAudioHardware::Client::Client(PulseAudioOptions options) : options_(std::move(options)) {}

std::expected<std::unique_ptr<PulseAudioHardware::Client>, std::string> PulseAudioHardware::Client::connect(
    Runtime& runtime, PulseAudioOptions options) {
    std::unique_ptr<Client> client(new Client(std::move(options)));
    client->loop_ = pa_mainloop_new();
    if (!client->loop_) return std::unexpected("no PulseAudio main loop");
    pa_mainloop_set_poll_func(client->loop_, &Client::poll, client.get());
    client->context_ = pa_context_new(pa_mainloop_get_api(client->loop_), client->options_.clientName.c_str());
    if (!client->context_) return std::unexpected("no PulseAudio context");
    pa_context_set_state_callback(client->context_, &Client::onContextState, client.get());
    const char* server = client->options_.server.empty() ? nullptr : client->options_.server.c_str();
    if (pa_context_connect(client->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(std::string("PulseAudio: ") + pa_strerror(pa_context_errno(client->context_)));
    }
    Client* raw = client.get();
    client->thread_ = runtime.startThread("pulse-audio", [raw] {
        raw->loopThread_ = std::this_thread::get_id();
        int result = 0;
        pa_mainloop_run(raw->loop_, &result);
    });

    std::unique_lock lock(client->mutex_);
    const bool settled = client->stateChanged_.wait_for(lock, client->options_.callTimeout, [raw] {
        return raw->state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(raw->state_);
    });
    if (!settled) return std::unexpected("PulseAudio: no answer from the server");
    if (client->state_ != PA_CONTEXT_READY) return std::unexpected("PulseAudio: the server refused the connection");
    lock.unlock();
    return client;
}

PulseAudioHardware::Client::~Client() {
    if (thread_) {
        post([this] {
            pa_context_disconnect(context_);
            pa_mainloop_quit(loop_, 0);
        });
        thread_->join();
    }
    // The loop has stopped: what is left runs on this thread.
    if (context_) pa_context_unref(context_);
    if (loop_) pa_mainloop_free(loop_);
}

void PulseAudioHardware::Client::post(std::function<void()> request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    pa_mainloop_wakeup(loop_);
}

void PulseAudioHardware::Client::runRequests() {
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(requests_);
    }
    for (auto& request : due) request();
}

int PulseAudioHardware::Client::poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    // Requests posted from now on write to the loop's wake-up pipe, which this
    // poll watches, so none waits for an unrelated event.
    static_cast<Client*>(self)->runRequests();
    return ::poll(fds, count, timeoutMs);
}

void PulseAudioHardware::Client::onContextState(pa_context* context, void* self) {
    auto* client = static_cast<Client*>(self);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(context, &Client::onSubscription, client);
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
        if (auto* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }
    {
        std::lock_guard lock(client->mutex_);
        client->state_ = state;
    }
    client->stateChanged_.notify_all();
}

void PulseAudioHardware::Client::onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                                void* self) {
    auto* client = static_cast<Client*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        SinkInputHandler handler;
        {
            std::lock_guard lock(client->mutex_);
            handler = client->sinkInputHandler_;
        }
        if (handler) handler(context, type, index);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        std::lock_guard lock(client->mutex_);
        client->knownMute_.erase(index);
        return;
    }
    client->watchSink(index);
}

void PulseAudioHardware::Client::watchSink(uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        if (!knownMute_.contains(index)) return;  // nobody listens to this sink
    }
    auto* query = new SinkQuery{.complete =
                                    [this, index](std::expected<std::vector<PulseSink>, Error> sinks) {
                                        if (sinks && !sinks->empty()) noteSinkMute(index, sinks->front().muted);
                                    },
                                .single = true};
    trackPulseOperation(pa_context_get_sink_info_by_index(context_, index, &SinkQuery::onInfo, query), query);
}

void PulseAudioHardware::Client::noteSinkMute(uint32_t index, bool muted) {
    std::vector<std::shared_ptr<Listener>> told;
    {
        std::lock_guard lock(mutex_);
        auto known = knownMute_.find(index);
        if (known == knownMute_.end() || known->second == muted) return;
        known->second = muted;
        for (const auto& listener : listeners_) {
            if (listener->index == index) told.push_back(listener);
        }
    }
    for (const auto& listener : told) {
        listener->queue->async([listener] { listener->callback(); });
    }
}

bool PulseAudioHardware::Client::runOnLoop(std::function<void(pa_context*)> task) {
    ORVANE_CHECK(loopThread_ != std::this_thread::get_id()) << "a PulseAudio call from the client's own thread";
    auto reply = std::make_shared<Reply<bool>>();
    post([this, reply, task = std::move(task)] {
        task(context_);
        reply->deliver(true);
    });
    return reply->wait(options_.callTimeout).has_value();
}

void PulseAudioHardware::Client::setSinkInputHandler(SinkInputHandler handler) {
    std::lock_guard lock(mutex_);
    sinkInputHandler_ = std::move(handler);
}

template <class T>
std::expected<T, AudioHardwareError> PulseAudioHardware::Client::call(
    std::function<void(pa_context*, std::function<void(std::expected<T, Error>)>)> start) {
    ORVANE_CHECK(loopThread_ != std::this_thread::get_id()) << "a PulseAudio call from the client's own thread";
    auto reply = std::make_shared<Reply<T>>();
    post([this, reply, start = std::move(start)] {
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            reply->deliver(std::unexpected(Error::unavailable));
            return;
        }
        start(context_, [reply](std::expected<T, Error> value) { reply->deliver(std::move(value)); });
    });
    return reply->wait(options_.callTimeout);
}

std::expected<std::string, AudioHardwareError> PulseAudioHardware::Client::defaultSinkName() {
    return call<std::string>([](pa_context* context, Completion<std::string> complete) {
        auto* query = new ServerQuery{.complete = std::move(complete)};
        trackPulseOperation(pa_context_get_server_info(context, &ServerQuery::onInfo, query), query);
    });
}

std::expected<std::vector<PulseSink>, AudioHardwareError> PulseAudioHardware::Client::sinks() {
    return call<std::vector<PulseSink>>([](pa_context* context, Completion<std::vector<PulseSink>> complete) {
        auto* query = new SinkQuery{.complete = std::move(complete)};
        trackPulseOperation(pa_context_get_sink_info_list(context, &SinkQuery::onInfo, query), query);
    });
}

std::expected<PulseSink, AudioHardwareError> PulseAudioHardware::Client::sink(uint32_t index) {
    return first(call<std::vector<PulseSink>>([index](pa_context* context, Completion<std::vector<PulseSink>> done) {
        auto* query = new SinkQuery{.complete = std::move(done), .single = true};
        trackPulseOperation(pa_context_get_sink_info_by_index(context, index, &SinkQuery::onInfo, query), query);
    }));
}

std::expected<PulseSink, AudioHardwareError> PulseAudioHardware::Client::sink(const std::string& name) {
    return first(call<std::vector<PulseSink>>([name](pa_context* context, Completion<std::vector<PulseSink>> done) {
        auto* query = new SinkQuery{.complete = std::move(done), .single = true};
        trackPulseOperation(pa_context_get_sink_info_by_name(context, name.c_str(), &SinkQuery::onInfo, query), query);
    }));
}

std::expected<void, AudioHardwareError> PulseAudioHardware::Client::setMute(uint32_t index, bool muted) {
    return call<void>([index, muted](pa_context* context, Completion<void> complete) {
        auto* ack = new Acknowledgement{.complete = std::move(complete)};
        trackPulseOperation(
            pa_context_set_sink_mute_by_index(context, index, muted ? 1 : 0, &Acknowledgement::onAck, ack), ack);
    });
}

std::expected<void, AudioHardwareError> PulseAudioHardware::Client::setVolume(uint32_t index, uint8_t channels,
                                                                              uint32_t volume) {
    return call<void>([index, channels, volume](pa_context* context, Completion<void> complete) {
        pa_cvolume levels;
        pa_cvolume_set(&levels, channels, volume);
        auto* ack = new Acknowledgement{.complete = std::move(complete)};
        trackPulseOperation(pa_context_set_sink_volume_by_index(context, index, &levels, &Acknowledgement::onAck, ack),
                            ack);
    });
}

AudioListenerID PulseAudioHardware::Client::addMuteListener(uint32_t index, bool muted,
                                                            std::shared_ptr<SerialQueue> queue,
                                                            std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    const AudioListenerID id = ++lastListenerID_;
    listeners_.push_back(std::make_shared<Listener>(index, id, std::move(queue), std::move(listener)));
    knownMute_.try_emplace(index, muted);
    return id;
}

bool PulseAudioHardware::Client::removeMuteListener(uint32_t index, AudioListenerID id) {
    std::shared_ptr<Listener> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                  [&](const auto& listener) { return listener->index == index && listener->id == id; });
        if (found == listeners_.end()) return false;
        removed = std::move(*found);
        listeners_.erase(found);
        const bool stillWatched = std::any_of(listeners_.begin(), listeners_.end(),
                                              [index](const auto& listener) { return listener->index == index; });
        if (!stillWatched) knownMute_.erase(index);
    }
    removed->callback.invalidate();
    return true;
}

}  // namespace orvane
