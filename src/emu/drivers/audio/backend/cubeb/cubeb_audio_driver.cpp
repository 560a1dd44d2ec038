/*
 * Plays and records 16-bit PCM through cubeb. The driver owns the cubeb context and passes itself
 * to the streams it makes; each opens its cubeb stream in the constructor and destroys it in the
 * destructor through the driver's function table, so the driver must outlive its streams. While a
 * stream runs, cubeb calls data_thunk, which asks is_suspended and then either counts the frames
 * as silent or hands the buffer to the audio_data_callback.
 */
#include "drivers/audio/backend/cubeb/cubeb_audio_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/log.h"

namespace ulmaro::drivers {

namespace {

constexpr const char *stream_name = "Ulmaro StreamPeam";

// What both stream kinds share: the cubeb stream and the frames filled with silence while the
// stream was suspended, which its position does not count.
class cubeb_stream_part {
public:
    cubeb_stream_part(cubeb_audio_driver *driver, audio_data_callback callback, std::uint8_t channels)
        : owner(driver)
        , callback(std::move(callback))
        , channel_count(channels) {}
    virtual ~cubeb_stream_part() = default;

    virtual bool is_suspended() = 0;
    virtual void on_drained() {}

    void open(std::uint32_t rate, bool input) {
        cubeb_stream_params params{};
        params.format = CUBEB_SAMPLE_S16LE;
        params.rate = rate;
        params.channels = channel_count;
        params.layout = channel_count == 1 ? CUBEB_LAYOUT_MONO : CUBEB_LAYOUT_STEREO;
        params.prefs = CUBEB_STREAM_PREF_NONE;
        // 100 ms in frames, 4800 at 48000 Hz, used only when cubeb cannot tell its minimum.
        std::uint32_t latency = rate * 100 / 1000;
        std::uint32_t minimum = 0;
        if (owner->api().get_min_latency(owner->context(), &params, &minimum) == CUBEB_OK) {
            latency = minimum;
        } else {
            LOG_ERROR(driver_audio, "Error trying to get minimum latency. Use default");
        }
        requested_latency = latency;
        // Here this goes out as a cubeb_stream_part pointer, the type both thunks cast user back
        // to; the derived classes have two bases, so the full object may start at another address.
        // The direction not in use gets null parameters, so cubeb opens only the other.
        if (owner->api().stream_init(owner->context(), &stream, stream_name, nullptr, input ? &params : nullptr,
                nullptr, input ? nullptr : &params, latency, data_thunk, state_thunk, this) != CUBEB_OK) {
            LOG_CRITICAL(driver_audio, "Error trying to initialize cubeb stream!");
            stream = nullptr;
        }
    }

    void close() {
        // The derived destructors call this themselves: data_thunk makes the virtual call
        // is_suspended, which needs the derived part alive until the cubeb stream is gone.
        if (stream) {
            owner->api().stream_destroy(stream);
            stream = nullptr;
        }
    }

    bool start_part() {
        if (started) {
            return true;
        }
        if (!stream || owner->api().stream_start(stream) != CUBEB_OK) {
            return false;
        }
        started = true;
        silent_frames = 0;
        return true;
    }
    bool stop_part() {
        if (!started) {
            return true;
        }
        if (!stream || owner->api().stream_stop(stream) != CUBEB_OK) {
            return false;
        }
        started = false;
        return true;
    }
    bool position(std::uint64_t *out) {
        std::uint64_t at = 0;
        if (!stream || owner->api().stream_get_position(stream, &at) != CUBEB_OK) {
            return false;
        }
        // Silence is counted when it is written, which can be before it is played, so the count
        // may run ahead: a position of 4800 with 5280 silent frames gives 0 instead of wrapping.
        const std::uint64_t silent = silent_frames.load();
        *out = at > silent ? at - silent : 0;
        return true;
    }

    static long data_thunk(cubeb_stream *, void *user, const void *input, void *output, long frames) {
        auto *self = static_cast<cubeb_stream_part *>(user);
        // cubeb gives an output stream a buffer to fill and an input stream only the recorded
        // samples. The const_cast lets one callback type serve both.
        void *buffer = output ? output : const_cast<void *>(input);
        if (self->is_suspended()) {
            if (output) {
                std::memset(output, 0, static_cast<std::size_t>(frames) * self->channel_count * 2);
            }
            self->silent_frames += static_cast<std::uint64_t>(frames);
            // The full count keeps the stream going, since cubeb takes a smaller one as the end of
            // the data and drains. Recorded samples are dropped here without reaching the
            // callback.
            return frames;
        }
        if (!self->callback) {
            return frames;
        }
        // A callback that returns fewer frames thus starts the drain that later reaches on_drained
        // through state_thunk.
        return static_cast<long>(self->callback(static_cast<std::int16_t *>(buffer), static_cast<std::size_t>(frames)));
    }
    static void state_thunk(cubeb_stream *, void *user, cubeb_state state) {
        if (state == CUBEB_STATE_DRAINED) {
            static_cast<cubeb_stream_part *>(user)->on_drained();
        }
    }

    cubeb_audio_driver *owner;
    cubeb_stream *stream = nullptr;
    audio_data_callback callback;
    // Atomic because data_thunk adds to it on cubeb's audio thread while position reads it from
    // another.
    std::atomic<std::uint64_t> silent_frames{0};
    std::uint8_t channel_count;
    // Changes only when cubeb accepts the start or stop; draining does not clear it.
    bool started = false;
    std::uint32_t requested_latency = 0;
};

class cubeb_audio_output_stream final : public audio_output_stream, public cubeb_stream_part {
public:
    cubeb_audio_output_stream(cubeb_audio_driver *driver, std::uint32_t rate, std::uint8_t channels,
        audio_data_callback callback)
        : audio_output_stream(driver, rate, channels)
        , cubeb_stream_part(driver, std::move(callback), channels) {
        open(rate, false);
    }
    ~cubeb_audio_output_stream() override {
        close();
        unregister_volume_callback();
    }

    bool start() override {
        if (paused) {
            paused = false;
            return true;
        }
        return start_part();
    }
    bool stop() override {
        if (!stop_part()) {
            return false;
        }
        paused = false;
        return true;
    }
    // Leaves the cubeb stream as it is: is_suspended turns true, and data_thunk writes silence in
    // place of running the callback.
    void pause() override { paused = true; }
    bool is_playing() override { return started; }
    bool is_paused() override { return paused; }
    bool set_volume(float value) override {
        // The master volume is a percentage: 50 with a value of 0.5 gives a gain of 0.25. volume
        // keeps the caller's value, so get_volume is free of the master's share.
        const float gain = static_cast<float>(owner->master_volume()) / 100.0f * value;
        if (!stream || owner->api().stream_set_volume(stream, gain) != CUBEB_OK) {
            return false;
        }
        volume = value;
        return true;
    }
    float get_volume() override { return volume; }
    bool current_frame_position(std::uint64_t *out) override { return position(out); }

    bool is_suspended() override { return paused.load() || owner->get_suspend_flags() != 0; }
    void on_drained() override {
        if (stop_callback) {
            stop_callback();
        }
    }

private:
    std::atomic<bool> paused{false};
    float volume = 1.0f;
};

class cubeb_audio_input_stream final : public audio_input_stream, public cubeb_stream_part {
public:
    cubeb_audio_input_stream(cubeb_audio_driver *driver, std::uint32_t rate, std::uint8_t channels,
        audio_data_callback callback)
        : audio_input_stream(driver, rate, channels)
        , cubeb_stream_part(driver, std::move(callback), channels) {
        open(rate, true);
    }
    ~cubeb_audio_input_stream() override { close(); }

    bool start() override { return start_part(); }
    bool stop() override { return stop_part(); }
    bool is_recording() override { return started; }
    bool current_frame_position(std::uint64_t *out) override { return position(out); }
    // With no pause of its own, recording is held back only by the driver's suspend flags.
    bool is_suspended() override { return owner->get_suspend_flags() != 0; }
};

}  // namespace

const cubeb_api &system_cubeb_api() {
    // The entries are matched to cubeb_api by position, so their order must follow the struct's.
    // The table is static because drivers keep only a reference to it.
    static const cubeb_api api = {
        cubeb_init,
        cubeb_destroy,
        cubeb_get_backend_id,
        cubeb_get_preferred_sample_rate,
        cubeb_get_min_latency,
        cubeb_set_log_callback,
        cubeb_stream_init,
        cubeb_stream_destroy,
        cubeb_stream_start,
        cubeb_stream_stop,
        cubeb_stream_set_volume,
        cubeb_stream_get_position,
    };
    return api;
}

void cubeb_audio_driver::log_callback(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LOG_INFO(driver_audio, "cubeb: {}", text);
}

cubeb_audio_driver::cubeb_audio_driver(std::uint32_t master_volume, std::int32_t preferred_midi_player,
    const cubeb_api &api)
    : audio_driver(master_volume, preferred_midi_player)
    , calls(api) {
    // Set before init so that messages from the initialization are logged too.
    calls.set_log_callback(CUBEB_LOG_NORMAL, log_callback);
    if (calls.init(&ctx, "Ulmaro Audio Driver", nullptr) != CUBEB_OK) {
        // Construction still completes: with ctx null and initialized left false, both stream
        // factories return null and native_sample_rate gives 0.
        ctx = nullptr;
        LOG_CRITICAL(driver_audio, "Can't initialize Cubeb audio driver!");
        return;
    }
    const char *backend = calls.get_backend_id(ctx);
    LOG_INFO(driver_audio, "Cubeb audio driver initialized with the {} backend", backend ? backend : "unknown");
    initialized = true;
}

cubeb_audio_driver::~cubeb_audio_driver() {
    if (ctx) {
        // Comes before the log callback is removed, so messages from the shutdown are still
        // logged.
        calls.destroy(ctx);
    }
    // cubeb keeps the log callback for the process; this driver's goes with it.
    calls.set_log_callback(CUBEB_LOG_DISABLED, nullptr);
}

std::unique_ptr<audio_output_stream> cubeb_audio_driver::new_output_stream(std::uint32_t sample_rate,
    std::uint8_t channels, audio_data_callback callback) {
    if (!initialized) {
        return nullptr;
    }
    // A stream that cubeb refused to open is returned all the same; its stream member is null, and
    // start_part fails on it.
    return std::make_unique<cubeb_audio_output_stream>(this, sample_rate, channels, std::move(callback));
}

std::unique_ptr<audio_input_stream> cubeb_audio_driver::new_input_stream(std::uint32_t sample_rate,
    std::uint8_t channels, audio_data_callback callback) {
    if (!initialized) {
        return nullptr;
    }
    return std::make_unique<cubeb_audio_input_stream>(this, sample_rate, channels, std::move(callback));
}

std::uint32_t cubeb_audio_driver::native_sample_rate() {
    std::uint32_t rate = 0;
    if (!ctx || calls.get_preferred_sample_rate(ctx, &rate) != CUBEB_OK) {
        return 0;
    }
    return rate;
}

std::unique_ptr<audio_driver> create_audio_driver(std::int32_t backend, std::uint32_t master_volume,
    std::int32_t preferred_midi_player) {
    if (backend != 0) {
        return nullptr;
    }
    // The driver is returned even when cubeb failed to initialize; is_initialized tells the
    // difference.
    return std::make_unique<cubeb_audio_driver>(master_volume, preferred_midi_player);
}

}  // namespace ulmaro::drivers
