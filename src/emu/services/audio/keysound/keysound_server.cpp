/*
 * Decodes guest requests into sound records and key tables, and turns a chosen sound into stereo
 * samples. Records added through one session go into the server's list, from which a play request
 * copies its match into the session's own play state. The driver then calls generate, which works
 * from that copy alone, so the list may grow while a sound is heard. Playing needs the id to have
 * been added first, by whichever client; the init request is not a precondition for it.
 */
#include "services/audio/keysound/keysound_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "drivers/audio/audio_driver.h"
#include "system/system.h"

namespace ulmaro::service {

namespace {

enum keysound_opcode : int {
    op_init = 0,
    op_play = 2,
    op_add_sounds = 3,
    op_push = 5,
    op_pop = 6,
};

// The wire's kind bytes, which differ from the stored kinds.
constexpr std::uint8_t wire_file = 0;
// Wire 1 is stored as sound_tone (2) and wire 2 as sound_sequence (1), so casting the byte
// straight to sound_kind would swap the two.
constexpr std::uint8_t wire_tone = 1;
constexpr std::uint8_t wire_sequence = 2;

// Sequence bytes: 11 ends, 17 takes the next byte as the length unit, and 64 to 255 are notes
// whose next byte is a length in those units.
constexpr std::uint8_t seq_end = 11;
constexpr std::uint8_t seq_unit = 17;
constexpr std::uint8_t seq_first_note = 64;
// Two 16-bit fields and one byte, packed. sizeof(keysound_entry) would not do here, as alignment
// usually pads that struct to 6.
constexpr std::size_t table_entry_size = 5;

// Little-endian fields of a byte range; a field that would pass the end reads nothing and
// stops the reader, so that a record cut short is never taken.
class byte_reader {
public:
    byte_reader(const std::uint8_t *data, std::size_t size)
        : data(data)
        , size(size) {}

    template <typename T>
    std::optional<T> read() {
        // Since at stays within size, the subtraction cannot wrap. Moving at to the end on failure
        // makes each later field fail too, even a smaller one that would still have fitted, so
        // callers may test just the last of several reads.
        if (size - at < sizeof(T)) {
            at = size;
            return std::nullopt;
        }
        T value{};
        for (std::size_t i = 0; i < sizeof(T); i++) {
            value = static_cast<T>(value | (static_cast<T>(data[at + i]) << (8 * i)));
        }
        at += sizeof(T);
        return value;
    }
    bool read_bytes(std::vector<std::uint8_t> &out, std::size_t count) {
        // A count of 0 succeeds even at the end of the data and leaves out empty.
        if (size - at < count) {
            at = size;
            return false;
        }
        out.assign(data + at, data + at + count);
        at += count;
        return true;
    }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
};

// Read one sound record; nothing when the data ends inside it.
std::optional<keysound_server::sound_info> read_sound(byte_reader &in) {
    keysound_server::sound_info sound;
    const auto id = in.read<std::uint32_t>();
    const auto v16 = in.read<std::uint16_t>();
    const auto v32 = in.read<std::uint32_t>();
    const auto kind = in.read<std::uint8_t>();
    // Once kind has been read, the three fields before it were read as well, which is what makes
    // dereferencing them below valid.
    if (!kind) {
        return std::nullopt;
    }
    sound.id = static_cast<std::int32_t>(*id);
    sound.value_16 = *v16;
    sound.value_32 = *v32;
    switch (*kind) {
    case wire_tone: {
        const auto frequency = in.read<std::uint16_t>();
        const auto duration = in.read<std::uint32_t>();
        if (!duration) {
            return std::nullopt;
        }
        sound.kind = keysound_server::sound_tone;
        sound.tone_frequency = *frequency;
        sound.tone_duration = static_cast<std::int32_t>(*duration);
        break;
    }
    case wire_sequence: {
        const auto count = in.read<std::uint16_t>();
        if (!count || !in.read_bytes(sound.sequence, *count)) {
            return std::nullopt;
        }
        sound.kind = keysound_server::sound_sequence;
        break;
    }
    case wire_file:
        LOG_TRACE(service_keysound, "Load filename sound TODO. Please notice this");
        sound.kind = keysound_server::sound_file;
        break;
    // An unknown kind keeps the default sound_file and is taken to have no payload, so the next
    // byte is read as its volume.
    default:
        break;
    }
    const auto volume = in.read<std::uint8_t>();
    if (!volume) {
        return std::nullopt;
    }
    sound.volume = *volume;
    return sound;
}

}  // namespace

// Note 98 gives index 12, which holds 440. A result of 0 still counts as a note: generate then
// computes the sine of 0, so the note is a rest of its full length.
std::uint32_t keysound_note_frequency(std::uint8_t note) {
    // Equal-tempered semitones in whole hertz, 98 being 440 Hz; 107 and 108 have none.
    static constexpr std::uint16_t from_86[] = {220, 233, 247, 262, 277, 294, 311, 330, 349, 370, 392, 416, 440, 466,
        494, 523, 554, 587, 622, 659, 698, 0, 0, 831, 880, 932, 988, 1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568,
        1661, 1760};
    if (note == 78) {
        return 425;
    }
    if (note < 86 || note > 122) {
        return 0;
    }
    return from_86[note - 86];
}

keysound_server::keysound_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, keysound_server_name) {}

keysound_server::~keysound_server() {
    // Sessions hold a pointer to this server, so they go while its sounds and driver pointer still
    // exist; the base destructor runs after those members are destroyed.
    clear_sessions();
}

drivers::audio_driver *keysound_server::audio_driver() const {
    if (system *owner = get_system()) {
        return owner->get_audio_driver();
    }
    return own_audio;
}

void keysound_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect for the same session id keeps the existing session with its stream and
    // tables. The base connect below runs whether or not a session was made.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<keysound_session>(this, key, *version));
    }
    server::connect(ctx);
}

keysound_session::keysound_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {
    drivers::audio_driver *audio = static_cast<keysound_server *>(svr)->audio_driver();
    // Without a driver the session still serves requests; output stays null and play_sound returns
    // before touching the play state.
    if (!audio) {
        return;
    }
    const std::uint32_t rate = audio->native_sample_rate();
    output = audio->new_output_stream(rate, 2, [this](std::int16_t *samples, std::size_t frames) {
        return generate(samples, frames);
    });
    // A driver reporting 0 leaves the default of 44100, since generate divides by this rate.
    if (rate != 0) {
        state.sample_rate = rate;
    }
}

keysound_session::~keysound_session() {
    // The stream goes before the state its callback reads.
    if (output) {
        output->stop();
    }
    output.reset();
}

keysound_server *keysound_session::owner() {
    return static_cast<keysound_server *>(server);
}

void keysound_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case op_init:
        initialise(ctx);
        break;
    case op_play:
        play_sound(ctx);
        break;
    case op_add_sounds:
        add_sounds(ctx);
        break;
    case op_push:
        push_table(ctx);
        break;
    case op_pop:
        // An empty stack has nothing to pop.
        if (!table_stack.empty()) {
            table_stack.pop_back();
        }
        ctx->complete(0);
        break;
    // Accepted with success and no other effect.
    case 1:
    case 7:
    case 9:
    case 10:
        ctx->complete(0);
        break;
    default:
        LOG_ERROR(service_keysound, "Unimplemented keysound server opcode: {}", ctx->msg->function);
        ctx->complete(-5);
        break;
    }
}

void keysound_session::initialise(ipc_context *ctx) {
    keysound_server *svr = owner();
    // Taken before the flag is set, so the first client to be answered reads 0 and later ones read
    // 1.
    const std::uint32_t flag = svr->initialised ? 1 : 0;
    // A client that was not told whether the server was ready has not initialised it.
    if (ctx->answer<std::uint32_t>(0, flag)) {
        svr->initialised = true;
        client_value = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    }
    ctx->complete(0);
}

void keysound_session::play_sound(ipc_context *ctx) {
    const std::int32_t id = ctx->get_argument_value<std::int32_t>(0).value_or(0);
    // Completed before the lookup, so the client gets 0 even for an unknown id, a file sound or a
    // session without output. Those cases also leave a sound already playing undisturbed.
    ctx->complete(0);
    const std::vector<keysound_server::sound_info> &sounds = owner()->sounds;
    // With duplicate ids the first one added wins.
    const auto found = std::find_if(sounds.begin(), sounds.end(), [id](const auto &s) { return s.id == id; });
    if (found == sounds.end()) {
        return;
    }
    if (found->kind == keysound_server::sound_file) {
        LOG_WARN(service_keysound, "Sound type file unsupported, skip. Please revisit");
        return;
    }
    if (!output) {
        return;
    }
    // Reaching the end of a sound does not stop the stream here, as generate goes on supplying
    // silence, so it may still be running long after the last note.
    if (output->is_playing()) {
        output->stop();
    }
    // A copy, because add_sounds may reallocate the shared list while the audio thread is reading
    // the sequence. The fields reset below restart the generator; sample_rate belongs to the
    // stream and is kept.
    state.sound = *found;
    state.sample_counter = 0;
    state.frequency = 0;
    state.note_length = 0;
    state.length_unit = 0;
    state.position = 0;
    output->start();
}

void keysound_session::add_sounds(ipc_context *ctx) {
    const std::optional<std::uint32_t> unused = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> length = ctx->get_argument_value<std::uint32_t>(1);
    const std::optional<std::string> data = ctx->get_argument_value<std::string>(2);
    // The first argument must be readable although its value is not used.
    if (!unused || !length || !data) {
        ctx->complete(-6);
        return;
    }
    // The length the client gives never reaches past its descriptor.
    byte_reader in(reinterpret_cast<const std::uint8_t *>(data->data()), std::min<std::size_t>(*length, data->size()));
    const std::optional<std::uint16_t> count = in.read<std::uint16_t>();
    for (std::uint32_t i = 0; count && i < *count; i++) {
        std::optional<keysound_server::sound_info> sound = read_sound(in);
        // Records read before a cut-short one stay added, and the request still completes with 0.
        if (!sound) {
            break;
        }
        owner()->sounds.push_back(std::move(*sound));
    }
    ctx->complete(0);
}

void keysound_session::push_table(ipc_context *ctx) {
    const std::optional<std::uint32_t> count = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::string> data = ctx->get_argument_value<std::string>(1);
    const std::optional<std::uint32_t> value_2 = ctx->get_argument_value<std::uint32_t>(2);
    const std::optional<std::int32_t> value_3 = ctx->get_argument_value<std::int32_t>(3);
    if (!count || !data || !value_2 || !value_3) {
        ctx->complete(-6);
        return;
    }
    epoc::keysound_table table;
    // Entries the descriptor does not hold whole are not read.
    const std::size_t entries = std::min<std::size_t>(*count, data->size() / table_entry_size);
    byte_reader in(reinterpret_cast<const std::uint8_t *>(data->data()), entries * table_entry_size);
    table.entries.reserve(entries);
    for (std::size_t i = 0; i < entries; i++) {
        epoc::keysound_entry entry;
        entry.first = *in.read<std::uint16_t>();
        entry.key = *in.read<std::uint16_t>();
        entry.last = *in.read<std::uint8_t>();
        table.entries.push_back(entry);
    }
    std::sort(table.entries.begin(), table.entries.end(),
        [](const epoc::keysound_entry &a, const epoc::keysound_entry &b) { return a.key < b.key; });
    table.value_2 = *value_2;
    table.value_3 = *value_3;
    table_stack.push_back(std::move(table));
    ctx->complete(0);
}

std::size_t keysound_session::generate(std::int16_t *samples, std::size_t frames) {
    const std::vector<std::uint8_t> &seq = state.sound.sequence;
    const double rate = state.sample_rate;
    for (std::size_t f = 0; f < frames; f++) {
        // Milliseconds since the current note or tone began. At 44100 Hz, a tone of 100000
        // microseconds sounds while the counter is below 4410, so for 4410 frames.
        const double elapsed = static_cast<double>(state.sample_counter) / rate * 1000.0;
        bool sounding = false;
        if (state.sound.kind == keysound_server::sound_tone) {
            // A tone sounds its frequency for its duration in microseconds.
            const double length_ms = static_cast<double>(std::max(state.sound.tone_duration, 0)) / 1000.0;
            if (elapsed < length_ms) {
                state.sample_counter++;
                state.frequency = state.sound.tone_frequency;
                sounding = true;
            }
        } else if (elapsed < state.note_length) {
            state.sample_counter++;
            sounding = true;
        } else {
            state.sample_counter = 0;
            state.note_length = 0;
            // Runs commands until a note starts or the sequence ends. Bytes 17, 10, 98, 50 set the
            // unit to 10 and then sound 440 Hz for 50 * 10 = 500 ms. The position persists between
            // calls, so a note may span several buffers.
            while (state.position < seq.size()) {
                const std::uint8_t c = seq[state.position];
                if (c == seq_end) {
                    state.position = seq.size();
                    break;
                }
                // A command whose operand is missing ends the sequence.
                if ((c == seq_unit || c >= seq_first_note) && state.position + 1 >= seq.size()) {
                    state.position = seq.size();
                    break;
                }
                if (c == seq_unit) {
                    state.length_unit = seq[state.position + 1];
                    state.position += 2;
                    continue;
                }
                if (c >= seq_first_note) {
                    state.note_length = seq[state.position + 1] * state.length_unit;
                    state.position += 2;
                    state.frequency = keysound_note_frequency(c);
                    // This frame is already the note's first, hence 1 and not 0. A note of length
                    // 0, such as one before a unit is set, therefore lasts a single frame.
                    state.sample_counter = 1;
                    sounding = true;
                    break;
                }
                // Other bytes below 64 are skipped singly, without an operand.
                state.position++;
            }
        }
        // Nothing is left to play, so the rest of the buffer is cleared at once. Later calls end
        // up here again, because a finished tone's counter stands still and a finished sequence's
        // position stays at its end.
        if (!sounding) {
            std::memset(samples + f * 2, 0, (frames - f) * 2 * sizeof(std::int16_t));
            return frames;
        }
        // The peak is about 26213, which fits 16 bits. The phase comes from the counter, so each
        // note of a sequence starts afresh near zero.
        const double value = std::sin(static_cast<double>(state.frequency) / rate * 6.28 *
                                      static_cast<double>(state.sample_counter)) *
                             0.800000011920929 * 32767.0;
        const auto sample = static_cast<std::int16_t>(value);
        samples[f * 2] = sample;
        samples[f * 2 + 1] = sample;
    }
    return frames;
}

}  // namespace ulmaro::service
