/*
 * Plays Standard MIDI files through FluidSynth into a stereo output stream. Opening a clip reads
 * it whole into memory and checks its structure, and play() builds a FluidSynth player over those
 * bytes. The stream pulls samples through render(), which has render_block() synthesize blocks
 * into a ring until a piece can be served. The end of a pass is found there too, and leads to
 * silence, another pass or the completion callback. `render_lock` covers the synthesizer, the song
 * and the playback state that render() shares with the control methods. Without a bank loaded at
 * construction there is no synthesizer, and every open fails.
 */
#include "drivers/audio/backend/tinysoundfont/player_tsf.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/host_fs.h"
#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"
#include "drivers/audio/audio_driver.h"

namespace ulmaro::drivers {

namespace {

constexpr const char *default_bank_path = "resources/defaultbank.sf2";
constexpr int drum_channel = 9;
constexpr int drum_bank = 128;
constexpr int all_sound_off = 120;
// A host request is served in pieces no larger than half the ring.
constexpr std::size_t max_piece_frames = player_tsf::ring_capacity / 4;
// No MIDI clip comes near this; a larger source is not read into memory.
constexpr std::size_t max_midi_size = 64u << 20;

std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A Standard MIDI file: its header chunk, then chunks that each fit, at least one a track.
bool is_standard_midi(const std::vector<std::uint8_t> &bytes) {
    // Fourteen bytes are the 8-byte chunk header and the six bytes of format, track count and
    // division that the standard requires.
    if (bytes.size() < 14 || std::memcmp(bytes.data(), "MThd", 4) != 0 || be32(bytes.data() + 4) < 6) {
        return false;
    }
    const unsigned format = (bytes[8] << 8) | bytes[9];
    const unsigned division = (bytes[12] << 8) | bytes[13];
    if (format > 2 || division == 0) {
        return false;
    }
    std::size_t at = 8 + be32(bytes.data() + 4);
    bool track = false;
    // The first test keeps the unsigned subtraction from wrapping when the header length points
    // past the end. With a 6-byte header the chunks start at 14, and a track of 20 bytes moves
    // `at` to 42. Fewer than 8 bytes left over at the end are ignored.
    while (at <= bytes.size() && bytes.size() - at >= 8) {
        const std::uint32_t length = be32(bytes.data() + at + 4);
        if (length > bytes.size() - at - 8) {
            return false;
        }
        track = track || std::memcmp(bytes.data() + at, "MTrk", 4) == 0;
        at += 8 + length;
    }
    return track;
}

}  // namespace

player_tsf::player_tsf(audio_driver *driver)
    : driver(driver)
    , block(block_frames * 2) {
    if (!driver) {
        return;
    }
    // The callback exists before the synthesizer does: render() answers silence while `synth` is
    // null, and the stream is not started until play().
    stream = driver->new_output_stream(sample_rate, 2, [this](std::int16_t *samples, std::size_t frames) {
        return render(samples, frames);
    });
    const std::optional<std::string> configured = driver->get_bank_path(midi_bank_sf2);
    const std::string path = configured ? *configured : std::string(default_bank_path);
    // Without an output stream the player has nothing to play into: it takes no bank, so it
    // refuses every open as one whose bank failed to load.
    if (!stream) {
        LOG_ERROR(driver_audio, "Failed to load SF2 bank: {}", path);
        return;
    }
    settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", sample_rate);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    // The song moves with the rendered samples, not with the wall clock, and keeps the presets
    // we set when it starts again.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setint(settings, "player.reset-synth", 0);
    synth = new_fluid_synth(settings);
    if (synth) {
        bank_id = load_bank(path);
    }
    if (bank_id < 0) {
        LOG_ERROR(driver_audio, "Failed to load SF2 bank: {}", path);
        if (synth) {
            delete_fluid_synth(synth);
            synth = nullptr;
        }
        return;
    }
    // Gives the percussion channel a drum kit before the song sends any program change.
    fluid_synth_program_select(synth, drum_channel, bank_id, drum_bank, 0);
    bank_callback_id = driver->register_bank_change_callback(
        [this](midi_bank_type type, const common::host_path &bank) {
            if (type == midi_bank_sf2) {
                on_bank_change(bank.string());
            }
        });
}

player_tsf::~player_tsf() {
    if (stream) {
        stream->stop();
    }
    // The stream goes before what its callback reads.
    stream.reset();
    if (bank_callback_id != 0) {
        driver->unregister_bank_change_callback(bank_callback_id);
    }
    // The player refers to the synthesizer, and the synthesizer to its settings, so they are
    // deleted in this order.
    drop_song();
    if (synth) {
        delete_fluid_synth(synth);
    }
    if (settings) {
        delete_fluid_settings(settings);
    }
}

int player_tsf::load_bank(const std::string &path) {
    if (path.empty()) {
        return -1;
    }
    // FluidSynth opens the file itself; check first that it is one we may read.
    std::FILE *file = nullptr;
    try {
        file = common::open_c_file(common::host_path(path), "rb");
    } catch (const std::invalid_argument &) {
        return -1;
    }
    if (!file) {
        return -1;
    }
    std::fclose(file);
    // The last argument makes the channels look up their presets again, with the new bank on top
    // of the stack.
    const int id = fluid_synth_sfload(synth, path.c_str(), 1);
    return id == FLUID_FAILED ? -1 : id;
}

void player_tsf::on_bank_change(const std::string &path) {
    if (!synth) {
        return;
    }
    const std::lock_guard guard(render_lock);
    // Loaded before the old bank is dropped, so a bank that fails to load leaves the current one
    // in use.
    const int id = load_bank(path);
    if (id < 0) {
        LOG_ERROR(driver_audio, "Fail to load new SF2 bank for TSF!");
        return;
    }
    // The old bank goes, and the channels take their presets from the new one.
    fluid_synth_sfunload(synth, bank_id, 1);
    bank_id = id;
}

bool player_tsf::take_midi(std::vector<std::uint8_t> bytes) {
    if (!is_standard_midi(bytes)) {
        return false;
    }
    if (stream && playing) {
        stream->stop();
    }
    const std::lock_guard guard(render_lock);
    playing = false;
    drop_song();
    midi = std::move(bytes);
    return true;
}

bool player_tsf::open_file(const std::string &path) {
    if (!synth) {
        return false;
    }
    std::FILE *file = nullptr;
    try {
        file = common::open_c_file(common::host_path(path), "rb");
    } catch (const std::invalid_argument &) {
        return false;
    }
    if (!file) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    // Reading ends once the limit is passed, at most one chunk over it, and the size test below
    // then refuses the clip.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && bytes.size() <= max_midi_size;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    return bytes.size() <= max_midi_size && take_midi(std::move(bytes));
}

bool player_tsf::open_stream(common::ro_stream *source) {
    if (!synth || !source) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    for (std::uint64_t n; (n = source->read(chunk, sizeof(chunk))) > 0 && bytes.size() <= max_midi_size;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes.size() <= max_midi_size && take_midi(std::move(bytes));
}

void player_tsf::drop_song() {
    if (song) {
        delete_fluid_player(song);
        song = nullptr;
    }
}

// Starts the clip from its first event, for play() and for each repeat. Both callers hold
// render_lock, since this renders with the synthesizer. On failure `song` is left null.
bool player_tsf::start_song() {
    drop_song();
    song = new_fluid_player(synth);
    if (!song) {
        return false;
    }
    fluid_player_set_playback_callback(song, &player_tsf::handle_event, this);
    if (fluid_player_add_mem(song, midi.data(), midi.size()) != FLUID_OK || fluid_player_play(song) != FLUID_OK) {
        drop_song();
        return false;
    }
    // FluidSynth sounds an event one block after the block that reached its time; one block
    // rendered ahead and dropped puts each event into the block whose clock reaches it.
    fluid_synth_write_s16(synth, static_cast<int>(block_frames), block.data(), 0, 2, block.data(), 1, 2);
    return true;
}

bool player_tsf::song_ended() {
    // FluidSynth's player reports the end two seconds after the last event, to let the notes
    // fade; the song itself ends in the block that reaches its last tick.
    const int total = fluid_player_get_total_ticks(song);
    // A total of 0 ticks means that the player has not loaded the clip yet; without that test the
    // song would count as ended at once.
    return fluid_player_get_status(song) == FLUID_PLAYER_DONE ||
           (total > 0 && fluid_player_get_current_tick(song) >= total);
}

// FluidSynth calls this from within fluid_synth_write_s16, as the song is timed by samples, so
// render_lock is already held and `bank_id` cannot change meanwhile. Event types without a case
// are dropped.
int player_tsf::handle_event(void *data, fluid_midi_event_t *event) {
    auto *self = static_cast<player_tsf *>(data);
    fluid_synth_t *synth = self->synth;
    const int channel = fluid_midi_event_get_channel(event);
    switch (fluid_midi_event_get_type(event)) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, fluid_midi_event_get_key(event));
        break;
    case 0x90:
        fluid_synth_noteon(synth, channel, fluid_midi_event_get_key(event), fluid_midi_event_get_velocity(event));
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, fluid_midi_event_get_control(event), fluid_midi_event_get_value(event));
        break;
    case 0xC0: {
        const int program = fluid_midi_event_get_program(event);
        if (channel == drum_channel) {
            // On the percussion channel the program number picks a kit in the drum bank, whatever
            // bank the song selected.
            fluid_synth_program_select(synth, channel, self->bank_id, drum_bank, program);
        } else {
            fluid_synth_program_change(synth, channel, program);
        }
        // Cuts the notes still sounding with the previous preset.
        fluid_synth_cc(synth, channel, all_sound_off, 0);
        break;
    }
    case 0xE0:
        fluid_synth_pitch_bend(synth, channel, fluid_midi_event_get_pitch(event));
        break;
    default:
        break;
    }
    return FLUID_OK;
}

bool player_tsf::play() {
    if (!stream) {
        return false;
    }
    // A paused stream goes on with the same song and ring; a new song is started only when nothing
    // is playing.
    if (stream->is_paused()) {
        return stream->start();
    }
    if (!synth || midi.empty()) {
        return false;
    }
    if (!playing) {
        {
            const std::lock_guard guard(render_lock);
            if (!start_song()) {
                return false;
            }
            pending_silence = 0;
            playing = true;
        }
        stream->start();
    }
    return true;
}

// The output stream keeps running: with both flags clear, render() hands it silence. The
// completion callback is not called.
bool player_tsf::stop() {
    if (midi.empty()) {
        return true;
    }
    const std::lock_guard guard(render_lock);
    playing = false;
    draining = false;
    return true;
}

void player_tsf::pause() {
    if (stream) {
        stream->pause();
    }
}

bool player_tsf::set_volume(int volume) {
    // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative and too large
    // values.
    if (static_cast<unsigned>(volume) > static_cast<unsigned>(max_volume())) {
        return false;
    }
    current_volume = volume;
    return stream && stream->set_volume(static_cast<float>(volume) / 10.0f);
}

void player_tsf::set_repeats(int times, std::int64_t silence) {
    const std::lock_guard guard(render_lock);
    repeats_left = times;
    silence_us = static_cast<std::uint32_t>(std::max<std::int64_t>(silence, 0));
}

void player_tsf::set_position(std::uint64_t) {
    LOG_ERROR(driver_audio, "Set position is not yet supported with TSF driver!");
}

std::uint64_t player_tsf::position() {
    std::uint64_t frames = 0;
    if (!stream || stream->sample_rate() == 0 || !stream->current_frame_position(&frames)) {
        return 0;
    }
    // The time comes from the stream's frame counter, not from the song: 66150 frames at 44100 Hz
    // give 1500000 µs.
    return frames * 1000000 / stream->sample_rate();
}

bool player_tsf::is_playing() {
    const std::lock_guard guard(render_lock);
    return playing;
}

// Runs once a pass and its silence are over, inside render() and with render_lock held.
void player_tsf::finish_pass() {
    if (repeats_left == 0) {
        playing = false;
        // The ring still holds the last samples; `draining` lets render() play them out after
        // `playing` is cleared.
        draining = true;
        completion_callback_type callback;
        std::vector<std::uint8_t> data;
        {
            const std::lock_guard guard(lock);
            callback = completion_callback;
            data = completion_data;
        }
        // A copy: the callback may forget the stored one while it runs.
        if (callback) {
            callback(data.empty() ? nullptr : data.data());
        }
        return;
    }
    // A negative count only moves further from 0, so the repeats go on.
    repeats_left--;
    if (!start_song()) {
        playing = false;
    }
}

void player_tsf::render_block() {
    if (pending_silence > 0) {
        // Pending silence is counted in frames, the ring in single samples. With 1000 frames
        // pending and room for 1501 samples, 1500 are pushed and 250 frames stay pending; the mask
        // keeps left and right paired.
        const std::size_t room = ring_capacity - ring.level();
        const std::size_t pushed = ring.push_silence(
            static_cast<std::size_t>(std::min<std::uint64_t>(pending_silence * 2, room & ~std::size_t{1})));
        pending_silence -= pushed / 2;
        if (pending_silence == 0) {
            finish_pass();
        }
        return;
    }
    // Left samples go to the even places of `block` and right ones to the odd, so a block is
    // block_frames * 2 samples.
    fluid_synth_write_s16(synth, static_cast<int>(block_frames), block.data(), 0, 2, block.data(), 1, 2);
    ring.push(block.data(), block.size());
    if (!song_ended()) {
        return;
    }
    // The silence after the pass is counted out into the ring as it drains, so that any
    // length fits.
    pending_silence = std::uint64_t{silence_us} * sample_rate / 1000000;
    if (pending_silence == 0) {
        finish_pass();
    }
}

// Answers the full count in every case, padding with silence, so a finished song does not end the
// stream through a short answer.
std::size_t player_tsf::render(std::int16_t *samples, std::size_t frames) {
    const std::lock_guard guard(render_lock);
    if (!synth || (!playing && !draining)) {
        std::fill(samples, samples + frames * 2, std::int16_t{0});
        return frames;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t piece = std::min(frames - done, max_piece_frames);
        std::int16_t *out = samples + done * 2;
        const std::size_t needed = piece * 2;
        // A piece needs at most half the ring, so there is space left whenever more is rendered.
        // The loop also ends when finish_pass() clears `playing`, and what is then missing is
        // zeroed below.
        while (playing && song && ring.level() < needed) {
            render_block();
        }
        const std::size_t got = ring.pop(out, needed);
        std::fill(out + got, out + needed, std::int16_t{0});
        done += piece;
    }
    if (!playing && ring.level() == 0) {
        draining = false;
    }
    return frames;
}

}  // namespace ulmaro::drivers
