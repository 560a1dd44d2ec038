#pragma once

// The audio driver under a libretro host. The host pulls 735 stereo frames at 44,100 Hz per
// video frame; every open output stream keeps a small buffer that it fills on demand from its
// producer, and each pull resamples the playing streams with linear interpolation, scales them
// by the master and stream volumes, adds them and saturates the sum to 16 bits. There is no
// audio input under the host.
//
// Data callbacks and end-of-stream callbacks run on the host's thread inside the pull, with the
// driver's mutex held: they must not take the kernel lock or wait for the emulator thread.

#include "drivers/audio/audio_driver.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace ulmaro::libretro {

class output_stream_libretro;

class audio_driver_libretro : public drivers::audio_driver {
public:
    static constexpr std::uint32_t output_rate = 44100;

    using drivers::audio_driver::audio_driver;

    std::unique_ptr<drivers::audio_output_stream> new_output_stream(std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override;
    std::unique_ptr<drivers::audio_input_stream> new_input_stream(std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override;
    std::uint32_t native_sample_rate() override { return output_rate; }

    // Fills frames x 2 interleaved samples (left, right) with the mix of every playing stream.
    void mix(std::int16_t *destination, std::size_t frames);

private:
    friend class output_stream_libretro;

    // Guards the stream list, every stream's members and the mix.
    std::recursive_mutex mutex;
    std::vector<output_stream_libretro *> streams;
    std::vector<std::int32_t> accumulator;
};

class output_stream_libretro : public drivers::audio_output_stream {
public:
    output_stream_libretro(audio_driver_libretro *owner, std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback);
    ~output_stream_libretro() override;

    bool start() override;
    bool stop() override;
    void pause() override;
    bool is_playing() override;
    bool is_paused() override;
    bool set_volume(float volume) override;
    float get_volume() override;
    bool current_frame_position(std::uint64_t *position) override;

    // Adds this stream's share of frames output frames at the output rate to the accumulator
    // (two values per frame); called by the driver's mix with its mutex held.
    void mix(std::int32_t *accumulator, std::size_t frames, std::uint32_t output_rate);

private:
    audio_driver_libretro *owner;
    drivers::audio_data_callback callback;
    bool playing = false;
    bool paused = false;
    bool ended = false;
    float volume = 1.0f;
    // Interleaved samples, always whole frames.
    std::vector<std::int16_t> buffer;
    // Fractional read position into the buffer, in source frames.
    double position = 0;
    std::uint64_t consumed = 0;
};

class input_stream_libretro : public drivers::audio_input_stream {
public:
    using drivers::audio_input_stream::audio_input_stream;

    bool start() override { return false; }
    bool stop() override { return true; }
    bool is_recording() override { return false; }
    bool current_frame_position(std::uint64_t *position) override {
        *position = 0;
        return true;
    }
};

} // namespace ulmaro::libretro
