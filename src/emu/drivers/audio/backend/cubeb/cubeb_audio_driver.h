#pragma once

// An audio driver that plays and records through cubeb instead of the libretro host. Nothing in
// the running system makes one (the frontend has its own driver); it is kept beside it. The
// cubeb calls go through a table so that tests can put a fake library in its place.

#include "drivers/audio/audio_driver.h"

#include <cubeb/cubeb.h>

#include <cstdint>
#include <memory>

namespace ulmaro::drivers {

// The cubeb entry points the driver uses.
struct cubeb_api {
    int (*init)(cubeb **context, const char *name, const char *backend);
    void (*destroy)(cubeb *context);
    const char *(*get_backend_id)(cubeb *context);
    int (*get_preferred_sample_rate)(cubeb *context, std::uint32_t *rate);
    int (*get_min_latency)(cubeb *context, cubeb_stream_params *params, std::uint32_t *frames);
    int (*set_log_callback)(cubeb_log_level level, cubeb_log_callback callback);
    int (*stream_init)(cubeb *context, cubeb_stream **stream, const char *name, cubeb_devid input_device,
        cubeb_stream_params *input, cubeb_devid output_device, cubeb_stream_params *output, std::uint32_t latency,
        cubeb_data_callback data, cubeb_state_callback state, void *user);
    void (*stream_destroy)(cubeb_stream *stream);
    int (*stream_start)(cubeb_stream *stream);
    int (*stream_stop)(cubeb_stream *stream);
    int (*stream_set_volume)(cubeb_stream *stream, float volume);
    int (*stream_get_position)(cubeb_stream *stream, std::uint64_t *position);
};

// The library's own entry points.
const cubeb_api &system_cubeb_api();

class cubeb_audio_driver : public audio_driver {
public:
    cubeb_audio_driver(std::uint32_t master_volume, std::int32_t preferred_midi_player,
        const cubeb_api &api = system_cubeb_api());
    ~cubeb_audio_driver() override;

    std::unique_ptr<audio_output_stream> new_output_stream(std::uint32_t sample_rate, std::uint8_t channels,
        audio_data_callback callback) override;
    std::unique_ptr<audio_input_stream> new_input_stream(std::uint32_t sample_rate, std::uint8_t channels,
        audio_data_callback callback) override;
    std::uint32_t native_sample_rate() override;

    bool is_initialized() const { return initialized; }
    const cubeb_api &api() const { return calls; }
    cubeb *context() const { return ctx; }

    // cubeb's log output, formatted into 512 bytes and logged at info level.
    static void log_callback(const char *format, ...);

private:
    const cubeb_api &calls;
    cubeb *ctx = nullptr;
    bool initialized = false;
};

// Back end 0 is cubeb; other back ends give none.
std::unique_ptr<audio_driver> create_audio_driver(std::int32_t backend, std::uint32_t master_volume,
    std::int32_t preferred_midi_player);

}  // namespace ulmaro::drivers
