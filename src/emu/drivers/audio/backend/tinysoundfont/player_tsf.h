#pragma once

// The SoundFont MIDI player: Standard MIDI files played by FluidSynth with a SoundFont 2 bank.
// Each player owns its synthesiser and one 44.1 kHz stereo output stream for its whole life,
// and sequences the song itself inside that stream's data callback: FluidSynth's MIDI file
// player runs on the synthesiser's sample timer, so rendering 64-frame blocks moves the song on
// block by block, and its events reach the synthesiser through our own message table (the drum
// bank on channel 9, all sound off after a program change). Rendered blocks wait in a ring for
// the host's requests, whatever their size.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/ring_buffer.h"
#include "drivers/audio/player.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;
typedef struct _fluid_midi_event_t fluid_midi_event_t;

namespace ulmaro::drivers {

class audio_output_stream;

class player_tsf final : public player {
public:
    static constexpr std::uint32_t sample_rate = 44100;
    static constexpr std::size_t block_frames = 64;
    static constexpr std::size_t ring_capacity = 0x10000;

    explicit player_tsf(audio_driver *driver);
    ~player_tsf() override;

    bool play() override;
    bool record() override { return false; }
    bool stop() override;
    void pause() override;
    bool crop() override { return false; }
    bool open_file(const std::string &path) override;
    bool open_stream(common::ro_stream *stream) override;
    bool set_volume(int volume) override;
    void set_repeats(int times, std::int64_t silence_us) override;
    void set_position(std::uint64_t us) override;
    std::uint64_t position() override;

    bool set_dest_sample_rate(int) override { return false; }
    bool set_dest_channel_count(int) override { return false; }
    bool set_dest_encoding(std::uint32_t) override { return false; }
    void set_dest_bit_rate(int) override {}
    int dest_sample_rate() override { return 0; }
    int dest_channel_count() override { return 0; }
    std::uint32_t dest_encoding() override { return 0; }

    bool is_playing() override;
    int type() const override { return player_type_tsf; }

    // Whether a bank is loaded; a player without one refuses every open.
    bool has_bank() const { return synth != nullptr; }

    // The render callback, on the audio thread: always answers `frames`.
    std::size_t render(std::int16_t *samples, std::size_t frames);

private:
    // Loads a SoundFont into the synthesiser; its id, or -1.
    int load_bank(const std::string &path);
    void on_bank_change(const std::string &path);
    // Takes the bytes as the song when they hold a Standard MIDI file.
    bool take_midi(std::vector<std::uint8_t> bytes);
    // A new file player at the start of the song; false when FluidSynth will not take it.
    bool start_song();
    void drop_song();
    // The song has reached its end.
    bool song_ended();
    // One block into the ring, with the end of the song handled. Under the render lock.
    void render_block();
    // The end of a pass and its silence: the next pass, or the completion.
    void finish_pass();
    static int handle_event(void *data, fluid_midi_event_t *event);

    audio_driver *driver;
    std::unique_ptr<audio_output_stream> stream;
    std::mutex render_lock;
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    int bank_id = -1;
    fluid_player_t *song = nullptr;
    std::vector<std::uint8_t> midi;
    bool playing = false;
    // After the last pass: the ring still plays out its end and silence. A stop keeps what is
    // left for the next playback instead.
    bool draining = false;
    std::int32_t repeats_left = 0;
    std::uint32_t silence_us = 0;
    // Frames of the silence after a pass still to go into the ring.
    std::uint64_t pending_silence = 0;
    common::ring_buffer<ring_capacity> ring;
    std::vector<std::int16_t> block;
    std::size_t bank_callback_id = 0;
};

}  // namespace ulmaro::drivers
