#pragma once

// "KeySoundServer": guest UI code defines short sounds by id (note sequences and tones, shared
// by every client) and plays them, and pushes and pops tables of key entries that nothing looks
// up. Each session synthesises its sounds itself into its own output stream of the audio
// driver: a sine generator over a table of note frequencies, run on the audio thread. A play
// stops the stream before it rewrites what the generator reads and starts it again after, so
// the two never overlap and need no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/framework/typical_server.h"

namespace ulmaro::drivers {
class audio_driver;
class audio_output_stream;
}

namespace ulmaro::epoc {

struct keysound_entry {
    std::uint16_t first = 0;
    std::uint16_t key = 0;
    std::uint8_t last = 0;
};

// One pushed key table, its entries sorted by key.
struct keysound_table {
    std::vector<keysound_entry> entries;
    std::uint32_t value_2 = 0;
    std::int32_t value_3 = 0;
};

}  // namespace ulmaro::epoc

namespace ulmaro::service {

inline constexpr const char *keysound_server_name = "KeySoundServer";

class keysound_server final : public typical_server {
public:
    enum sound_kind : std::uint32_t {
        sound_file = 0,
        sound_sequence = 1,
        sound_tone = 2,
    };

    struct sound_info {
        std::int32_t id = 0;
        std::uint16_t value_16 = 0;
        std::uint32_t value_32 = 0;
        std::uint32_t kind = sound_file;
        std::u16string name_1;
        std::u16string name_2;
        std::vector<std::uint8_t> sequence;
        std::uint16_t tone_frequency = 0;
        // Microseconds.
        std::int32_t tone_duration = 0;
        std::uint8_t volume = 0;
    };

    keysound_server(kernel_system *kern, system *sys);
    ~keysound_server() override;

    void connect(ipc_context &ctx) override;

    // The system's driver; the one set here when the server runs without a system.
    drivers::audio_driver *audio_driver() const;
    void set_audio_driver(drivers::audio_driver *driver) { own_audio = driver; }

    bool initialised = false;
    // Shared by every session, in the order added; nothing removes one.
    std::vector<sound_info> sounds;

private:
    drivers::audio_driver *own_audio = nullptr;
};

class keysound_session final : public typical_session {
public:
    struct play_state {
        std::uint32_t sample_counter = 0;
        std::uint32_t sample_rate = 44100;
        std::uint32_t frequency = 0;
        // Milliseconds.
        std::uint32_t note_length = 0;
        std::uint32_t length_unit = 0;
        std::uint64_t position = 0;
        keysound_server::sound_info sound;
    };

    keysound_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~keysound_session() override;

    void fetch(ipc_context *ctx) override;

    // The generator: fills `frames` stereo frames and always answers `frames`.
    std::size_t generate(std::int16_t *samples, std::size_t frames);

    std::uint32_t client_value = 0;
    std::vector<epoc::keysound_table> table_stack;
    std::unique_ptr<drivers::audio_output_stream> output;
    play_state state;

private:
    keysound_server *owner();
    void initialise(ipc_context *ctx);
    void play_sound(ipc_context *ctx);
    void add_sounds(ipc_context *ctx);
    void push_table(ipc_context *ctx);
};

// The frequency of a sequence's note byte in Hz; 0 for a byte without one.
std::uint32_t keysound_note_frequency(std::uint8_t note);

}  // namespace ulmaro::service
