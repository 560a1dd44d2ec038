#pragma once

// The host end of all sound: the audio driver and the PCM streams it opens. Output streams pull
// interleaved signed 16-bit frames from a data callback; input streams push recorded frames into
// one. The driver keeps the master volume (0 to 100), the suspend flags (no stream sounds while
// any is set) and the MIDI bank paths with their change listeners.
//
// A derived driver provides the streams and its native rate. Its streams keep this contract: the
// data callback fills up to the frames asked and returns how many it wrote; a short count ends
// the source, and the stream plays what it got, stops itself and calls stop_callback once. Once
// a stream's destructor has returned, its data callback is never called again.

#include "common/callback_list.h"
#include "common/memory_budget.h"
#include "common/path.h"
#include "drivers/driver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ulmaro::drivers {

using audio_data_callback = std::function<std::size_t(std::int16_t *samples, std::size_t frames)>;

enum midi_bank_type : std::int32_t {
    midi_bank_hsb = 0, // read by the miniBAE player
    midi_bank_sf2 = 1, // read by the TinySoundFont player
};

enum midi_player_type : std::int32_t {
    midi_player_minibae = 2,
    midi_player_tsf = 3,
};

class audio_output_stream;
class audio_input_stream;

class audio_driver : public driver {
public:
    using master_volume_callback = std::function<void(std::uint32_t old_volume, std::uint32_t new_volume)>;
    using bank_change_callback = std::function<void(midi_bank_type type, const common::host_path &path)>;

    audio_driver(std::uint32_t master_volume, std::int32_t preferred_midi_player);

    void run() override {}
    void abort() override {}

    virtual std::unique_ptr<audio_output_stream> new_output_stream(std::uint32_t sample_rate, std::uint8_t channels,
        audio_data_callback callback) = 0;
    virtual std::unique_ptr<audio_input_stream> new_input_stream(std::uint32_t sample_rate, std::uint8_t channels,
        audio_data_callback callback) = 0;
    // The rate the host prefers; 0 when it does not tell.
    virtual std::uint32_t native_sample_rate() = 0;
    virtual void clear_suspend_flags(std::uint32_t mask) { suspend_flags.fetch_and(~mask); }
    void set_suspend_flags(std::uint32_t mask) { suspend_flags.fetch_or(mask); }
    std::uint32_t get_suspend_flags() const { return suspend_flags.load(); }

    // Read without the callback mutex: the mixer reads it while streams change their volume.
    std::uint32_t master_volume() const { return master_volume_.load(); }
    // Calls every master-volume callback when the value changes.
    void set_master_volume(std::uint32_t volume);
    std::int32_t preferred_midi_player() const { return preferred_midi_player_.load(); }
    // Only the miniBAE and TinySoundFont players are taken.
    void set_preferred_midi_player(std::int32_t type);

    // Empty text for a bank never set; no value for an unknown type.
    std::optional<std::string> get_bank_path(std::int32_t type);
    // Stores the path and tells the bank-change listeners; unknown types change nothing.
    void set_bank_path(std::int32_t type, const common::host_path &path);

    // Ids start at 1; a freed id is handed out again.
    std::size_t register_master_volume_callback(master_volume_callback callback);
    bool unregister_master_volume_callback(std::size_t id);
    std::size_t register_bank_change_callback(bank_change_callback callback);
    bool unregister_bank_change_callback(std::size_t id);

    // Guest audio that the output streams hold past their rings until it plays: some minutes of
    // CD-quality sound, shared by every stream of the driver.
    static constexpr std::uint64_t waiting_audio_limit = std::uint64_t{64} << 20;
    common::memory_budget &waiting_audio() { return waiting_audio_; }

private:
    common::memory_budget waiting_audio_{waiting_audio_limit};
    // Guards both callback lists and the bank paths; callbacks run with it held.
    std::mutex callback_mutex;
    common::function_callback_list<void(std::uint32_t, std::uint32_t)> master_volume_callbacks;
    common::function_callback_list<void(midi_bank_type, const common::host_path &)> bank_change_callbacks;
    std::atomic<std::int32_t> preferred_midi_player_;
    std::string bank_paths[2];
    std::atomic<std::uint32_t> master_volume_;
    std::atomic<std::uint32_t> suspend_flags = 0;
};

class audio_output_stream {
public:
    // Registers a master-volume callback that applies the stream's own volume again.
    audio_output_stream(audio_driver *driver, std::uint32_t sample_rate, std::uint8_t channels);
    virtual ~audio_output_stream();
    audio_output_stream(const audio_output_stream &) = delete;
    audio_output_stream &operator=(const audio_output_stream &) = delete;

    // A paused stream resumes, a stopped one starts from position 0, a playing one is left.
    virtual bool start() = 0;
    // Stops and discards buffered frames; true when already stopped too.
    virtual bool stop() = 0;
    virtual void pause() = 0;
    virtual bool is_playing() = 0;
    virtual bool is_paused() = 0;
    // 1.0 is full volume; what sounds is the samples times master / 100 times this.
    virtual bool set_volume(float volume) = 0;
    virtual float get_volume() = 0;
    // Frames consumed since the last start; false when the host cannot tell.
    virtual bool current_frame_position(std::uint64_t *position) = 0;

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint8_t channels() const { return channels_; }

    // Called once when the stream stopped by itself because its data ran out.
    std::function<void()> stop_callback;

protected:
    // Stops master-volume changes from reaching the stream; a derived destructor calls it first,
    // so that no change calls into a stream half destroyed.
    void unregister_volume_callback();

    audio_driver *driver;

private:
    std::size_t volume_callback_id = 0;
    std::uint32_t sample_rate_;
    std::uint8_t channels_;
};

class audio_input_stream {
public:
    audio_input_stream(audio_driver *driver, std::uint32_t sample_rate, std::uint8_t channels)
        : driver(driver)
        , sample_rate_(sample_rate)
        , channels_(channels) {}
    virtual ~audio_input_stream() = default;
    audio_input_stream(const audio_input_stream &) = delete;
    audio_input_stream &operator=(const audio_input_stream &) = delete;

    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool is_recording() = 0;
    virtual bool current_frame_position(std::uint64_t *position) = 0;

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint8_t channels() const { return channels_; }

protected:
    audio_driver *driver;

private:
    std::uint32_t sample_rate_;
    std::uint8_t channels_;
};

} // namespace ulmaro::drivers
