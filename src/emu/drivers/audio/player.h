#pragma once

// A host audio player: it decodes or synthesises one clip (a file by host path, or bytes held in
// a read stream) into an output stream of the audio driver. The guest audio calls drive it and
// store, as opaque bytes with a callback, the request to complete when the clip and all its
// repeats have played to their end; they take it back under the player's lock once it is
// delivered or cancelled.
//
// Three players exist: FFmpeg for sampled audio (type 1), and two MIDI synthesisers (types 2
// and 3). `get_suitable_player_types` says which to try for a clip, in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::drivers {

class audio_driver;

enum player_type : std::int32_t {
    player_type_ffmpeg = 1,
    player_type_minibae = 2,
    player_type_tsf = 3,
};

class player {
public:
    using completion_callback_type = std::function<void(std::uint8_t *)>;

    virtual ~player() = default;

    // Starts playback, or resumes it after `pause`.
    virtual bool play() = 0;
    virtual bool record() = 0;
    virtual bool stop() = 0;
    virtual void pause() = 0;
    virtual bool crop() = 0;
    // Replace the source; the stream stays the caller's and must outlive the player.
    virtual bool open_file(const std::string &path) = 0;
    virtual bool open_stream(common::ro_stream *stream) = 0;

    virtual int max_volume() const { return 10; }
    virtual int volume() const { return current_volume; }
    // Refuses values above `max_volume` compared as unsigned (negative ones too).
    virtual bool set_volume(int volume);
    virtual int balance();
    // -100 to 100; stored and reported only.
    virtual bool set_balance(int balance);

    // Stores a copy of the callback and of the bytes handed back to it; under the lock.
    virtual bool notify_any_done(completion_callback_type callback, const void *data, std::size_t size);
    // The stored bytes, null when none are stored (`size` untouched then). The caller holds the
    // lock.
    std::uint8_t *notify_data(std::size_t *size);
    completion_callback_type done_callback() const { return completion_callback; }
    // Forgets the callback and the bytes; the caller holds the lock.
    virtual void clear_notify_done();

    // Play the clip `times` more times (negative: without end), with that much silence before
    // each further pass.
    virtual void set_repeats(int times, std::int64_t silence_us) = 0;
    virtual void set_position(std::uint64_t us) = 0;
    virtual std::uint64_t position() = 0;
    virtual std::uint64_t duration() { return 0; }

    virtual bool set_dest_sample_rate(int rate) = 0;
    virtual bool set_dest_channel_count(int count) = 0;
    virtual bool set_dest_encoding(std::uint32_t code) = 0;
    virtual void set_dest_bit_rate(int rate) = 0;
    virtual int dest_sample_rate() = 0;
    virtual int dest_channel_count() = 0;
    virtual std::uint32_t dest_encoding() = 0;

    virtual bool is_playing() = 0;
    virtual int type() const = 0;

    // Guards the balance and the stored callback and bytes; players guard more with it.
    std::mutex lock;

protected:
    std::int32_t current_volume = 5;
    std::int32_t current_balance = 0;
    std::vector<std::uint8_t> completion_data;
    completion_callback_type completion_callback;
};

// Type 1 is the FFmpeg player, type 3 the SoundFont MIDI player; type 2 (miniBAE) answers empty,
// as its library is not available, and so does any other type.
std::unique_ptr<player> new_audio_player(audio_driver *driver, int type);

// The types to try for the clip, in order: the driver's preferred MIDI player first for data
// that starts with "MThd", then FFmpeg. The stream's position is kept.
std::vector<int> get_suitable_player_types(audio_driver *driver, common::ro_stream &stream);
// The same for a host file; one that cannot be opened gives {1}.
std::vector<int> get_suitable_player_types_for_file(audio_driver *driver, const std::string &path);

}  // namespace ulmaro::drivers
