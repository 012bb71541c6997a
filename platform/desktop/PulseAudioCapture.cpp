#include "platform/desktop/PulseAudioCapture.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/desktop/PulseAudioClient.h"
#include "platform/desktop/PulseAudioOperation.h"

namespace orvane {

// The streams and the mix. Lives on the client's loop thread: every member
// runs there (open and close through runOnLoop, the rest from libpulse's
// callbacks), so it needs no lock.
class PulseAudioCapture::Mixer : public std::enable_shared_from_this<Mixer> {
  public:
    Mixer(PulseAudioCaptureOptions options, uint32_t sinkIndex, std::string monitorSource, OnSamples onSamples)
        : options_(std::move(options)),
          sinkIndex_(sinkIndex),
          monitorSource_(std::move(monitorSource)),
          onSamples_(std::move(onSamples)) {}

    // The sink's clock and the streams already playing on it.
    bool open(pa_context* context);
    void sinkInputEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index);
    // Ends every stream; nothing is delivered afterwards.
    void close();

  private:
    // One record stream: the sink's monitor (the clock), or one sink input.
    struct Recording {
        Mixer* mixer = nullptr;
        uint32_t input = PA_INVALID_INDEX;  // none: the clock
        pa_stream* stream = nullptr;
        std::deque<float> waiting{};
        bool joined = false;  // its jitter buffer filled; it is in the mix
        bool ended = false;
    };

    // What a sink-input query found: each input and the sink it plays on.
    struct InputQuery {
        std::weak_ptr<Mixer> mixer;
        pa_context* context = nullptr;
        std::vector<std::pair<uint32_t, uint32_t>> found{};

        static void onInfo(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            if (eol == 0 && info) static_cast<InputQuery*>(user)->found.emplace_back(info->index, info->sink);
        }
        void finish(bool done) {
            auto held = mixer.lock();
            if (!done || !held || held->closed_) return;
            for (const auto& [input, sink] : found) held->consider(context, input, sink);
        }
    };

    bool record(pa_context* context, Recording& recording);
    void consider(pa_context* context, uint32_t input, uint32_t sink);
    void end(Recording& recording);
    void receive(Recording& recording, const float* samples, size_t count);
    void mix(size_t count);
    size_t floatsOf(std::chrono::milliseconds duration) const {
        return static_cast<size_t>(duration.count()) * options_.sampleRate / 1000 * options_.channels;
    }

    static void onRead(pa_stream* stream, size_t, void* user);
    static void onState(pa_stream* stream, void* user);

    const PulseAudioCaptureOptions options_;
    const uint32_t sinkIndex_;
    const std::string monitorSource_;
    const OnSamples onSamples_;
    std::unique_ptr<Recording> clock_;
    std::map<uint32_t, std::unique_ptr<Recording>> inputs_;
    std::vector<float> block_;
    bool closed_ = false;
};

bool PulseAudioCapture::Mixer::open(pa_context* context) {
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return false;
    clock_ = std::make_unique<Recording>(Recording{.mixer = this});
    if (!record(context, *clock_)) return false;
    auto* query = new InputQuery{.mixer = weak_from_this(), .context = context};
    trackPulseOperation(pa_context_get_sink_input_info_list(context, &InputQuery::onInfo, query), query);
    return true;
}

void PulseAudioCapture::Mixer::sinkInputEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index) {
    if (closed_) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (auto found = inputs_.find(index); found != inputs_.end()) {
            end(*found->second);
            inputs_.erase(found);
        }
        return;
    }
    // New, or changed (perhaps moved to another sink): ask where it plays.
    auto* query = new InputQuery{.mixer = weak_from_this(), .context = context};
    trackPulseOperation(pa_context_get_sink_input_info(context, index, &InputQuery::onInfo, query), query);
}

void PulseAudioCapture::Mixer::consider(pa_context* context, uint32_t input, uint32_t sink) {
    const auto found = inputs_.find(input);
    if (sink != sinkIndex_) {
        if (found == inputs_.end()) return;
        end(*found->second);
        inputs_.erase(found);
        return;
    }
    if (found != inputs_.end()) return;
    auto recording = std::make_unique<Recording>(Recording{.mixer = this, .input = input});
    if (record(context, *recording)) inputs_.emplace(input, std::move(recording));
}

bool PulseAudioCapture::Mixer::record(pa_context* context, Recording& recording) {
    const pa_sample_spec spec{
        .format = PA_SAMPLE_FLOAT32NE, .rate = options_.sampleRate, .channels = options_.channels};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, options_.channels, PA_CHANNEL_MAP_DEFAULT);
    const bool isClock = recording.input == PA_INVALID_INDEX;
    pa_stream* stream = pa_stream_new(context, isClock ? "Orvane sink clock" : "Orvane stream capture", &spec, &map);
    if (!stream) return false;
    if (!isClock) pa_stream_set_monitor_stream(stream, recording.input);
    pa_stream_set_read_callback(stream, &Mixer::onRead, &recording);
    pa_stream_set_state_callback(stream, &Mixer::onState, &recording);
    const auto blockUs = static_cast<pa_usec_t>(options_.blockDuration.count()) * PA_USEC_PER_MSEC;
    pa_buffer_attr attributes{.maxlength = UINT32_MAX,
                              .tlength = UINT32_MAX,
                              .prebuf = UINT32_MAX,
                              .minreq = UINT32_MAX,
                              .fragsize = static_cast<uint32_t>(pa_usec_to_bytes(blockUs, &spec))};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, monitorSource_.c_str(), &attributes, flags) < 0) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return false;
    }
    recording.stream = stream;
    return true;
}

void PulseAudioCapture::Mixer::end(Recording& recording) {
    if (!recording.stream) return;
    pa_stream_set_read_callback(recording.stream, nullptr, nullptr);
    pa_stream_set_state_callback(recording.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(recording.stream))) pa_stream_disconnect(recording.stream);
    pa_stream_unref(recording.stream);
    recording.stream = nullptr;
}

void PulseAudioCapture::Mixer::close() {
    closed_ = true;
    for (auto& [input, recording] : inputs_) end(*recording);
    inputs_.clear();
    if (clock_) end(*clock_);
}

void PulseAudioCapture::Mixer::onRead(pa_stream* stream, size_t, void* user) {
    auto* recording = static_cast<Recording*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    // No data (nullptr, 0) ends the loop without a drop; a hole (nullptr
    // and a length) is silence that must be dropped like data.
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        recording->mixer->receive(*recording, static_cast<const float*>(data), bytes / sizeof(float));
        pa_stream_drop(stream);
        if (!recording->stream) return;  // ended while it delivered
    }
}

void PulseAudioCapture::Mixer::onState(pa_stream* stream, void* user) {
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<Recording*>(user)->ended = true;
}

void PulseAudioCapture::Mixer::receive(Recording& recording, const float* samples, size_t count) {
    count -= count % options_.channels;
    if (&recording == clock_.get()) return mix(count);
    auto& waiting = recording.waiting;
    if (samples) {
        waiting.insert(waiting.end(), samples, samples + count);
    } else {
        waiting.insert(waiting.end(), count, 0.0f);
    }
    // A stream ahead of the sink's clock would only add delay: keep the
    // newest jitter buffer's worth.
    if (waiting.size() > floatsOf(options_.maxBuffered)) {
        waiting.erase(waiting.begin(), waiting.end() - static_cast<std::ptrdiff_t>(floatsOf(options_.jitterBuffer)));
    }
}

void PulseAudioCapture::Mixer::mix(size_t count) {
    std::erase_if(inputs_, [this](auto& entry) {
        if (!entry.second->ended) return false;
        end(*entry.second);
        return true;
    });
    block_.assign(count, 0.0f);
    for (auto& [input, recording] : inputs_) {
        auto& waiting = recording->waiting;
        if (!recording->joined && waiting.size() >= floatsOf(options_.jitterBuffer)) recording->joined = true;
        if (!recording->joined) continue;
        const size_t taken = std::min(count, waiting.size());
        for (size_t at = 0; at < taken; ++at) block_[at] += waiting[at];
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(taken));
        // Ran dry: it waits for a full jitter buffer again.
        if (waiting.empty()) recording->joined = false;
    }
    if (count > 0 && onSamples_) onSamples_(block_);
}

std::expected<std::unique_ptr<PulseAudioCapture>, std::string> PulseAudioCapture::start(
    Runtime& runtime, PulseAudioCaptureOptions options, OnSamples onSamples) {
    options.channels = std::clamp<uint8_t>(options.channels, 1, 8);
    auto client = PulseAudioHardware::Client::connect(runtime, options.server);
    if (!client) return std::unexpected(client.error());
    const auto name = (*client)->defaultSinkName();
    if (!name || name->empty()) return std::unexpected(std::string("PulseAudio: no default sink"));
    const auto sink = (*client)->sink(*name);
    if (!sink || sink->monitorSource.empty()) {
        return std::unexpected("PulseAudio: the default sink \"" + *name + "\" has no monitor");
    }
    std::unique_ptr<PulseAudioCapture> capture(new PulseAudioCapture(std::move(*client), *name));
    auto mixer = std::make_shared<Mixer>(std::move(options), sink->index, sink->monitorSource, std::move(onSamples));
    capture->mixer_ = mixer;
    capture->client_->setSinkInputHandler(
        [weak = std::weak_ptr(mixer)](pa_context* context, pa_subscription_event_type_t type, uint32_t index) {
            if (auto held = weak.lock()) held->sinkInputEvent(context, type, index);
        });
    auto opened = std::make_shared<bool>(false);
    const bool ran =
        capture->client_->runOnLoop([mixer, opened](pa_context* context) { *opened = mixer->open(context); });
    if (!ran || !*opened) return std::unexpected("PulseAudio: the sound of \"" + *name + "\" cannot be recorded");
    return capture;
}

PulseAudioCapture::PulseAudioCapture(std::unique_ptr<PulseAudioHardware::Client> client, std::string sinkName)
    : client_(std::move(client)), sinkName_(std::move(sinkName)) {}

PulseAudioCapture::~PulseAudioCapture() {
    client_->setSinkInputHandler(nullptr);
    // Queued before the client's own end, so it runs first even when the
    // wait gives up.
    if (mixer_) client_->runOnLoop([mixer = mixer_](pa_context*) { mixer->close(); });
}

}  // namespace orvane
