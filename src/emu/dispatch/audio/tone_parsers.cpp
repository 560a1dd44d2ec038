/*
 * Parses three kinds of tone data into one list of steps, where loops and restarts stay as markers
 * for the player instead of being unrolled. The DTMF parser maps characters to frequency pairs,
 * the byte-code parser reads commands with at most one operand byte, and the ringing tone parser
 * pulls bit fields through bit_reader while ringing_state carries the settings from one command to
 * the next. Each parser builds its list aside and moves it out only on success, which lets
 * parse_sequence_data try one format after the other.
 */
#include "dispatch/audio/tone_parsers.h"

#include <array>
#include <cmath>
#include <optional>

#include "common/log.h"

namespace ulmaro::dispatch {

namespace {

tone_step tone(std::uint32_t f1, std::uint32_t f2, std::uint64_t duration) {
    tone_step step;
    step.frequency_1 = f1;
    step.frequency_2 = f2;
    step.duration = duration;
    return step;
}

tone_step marker(std::uint8_t kind, std::uint32_t count = 0) {
    tone_step step;
    step.kind = kind;
    step.count = count;
    return step;
}

struct dtmf_pair {
    std::uint32_t low;
    std::uint32_t high;
};

// The index in the keypad gives both tones: '6' stands at 6, row 6 / 4 = 1 and column 6 % 4 = 2,
// so 770 and 1477 Hz. E and F are other spellings of * and #, replaced before the search.
std::optional<dtmf_pair> dtmf_frequencies(char16_t c) {
    static constexpr std::uint32_t lows[4] = {697, 770, 852, 941};
    static constexpr std::uint32_t highs[4] = {1209, 1336, 1477, 1633};
    // The keypad row by row: 1 2 3 A / 4 5 6 B / 7 8 9 C / * 0 # D.
    static constexpr char16_t keypad[] = u"123A456B789C*0#D";
    if (c >= u'a' && c <= u'f') {
        c = static_cast<char16_t>(c - u'a' + u'A');
    }
    if (c == u'E') {
        c = u'*';
    } else if (c == u'F') {
        c = u'#';
    }
    // Sixteen, not the array's size: the literal's closing zero would otherwise match a zero
    // character.
    for (int i = 0; i < 16; i++) {
        if (keypad[i] == c) {
            return dtmf_pair{lows[i / 4], highs[i % 4]};
        }
    }
    return std::nullopt;
}

// Reads bits most significant first; a read past the end gives nothing and sets `failed`.
class bit_reader {
public:
    explicit bit_reader(std::span<const std::uint8_t> data)
        : data(data)
        , total(data.size() * 8) {}

    std::uint32_t read(unsigned bits) {
        if (failed || total - at < bits) {
            // A failure is kept, so callers may do several reads and test failed once; until then
            // a 0 may be a value or a missing one.
            failed = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bits; i++, at++) {
            value = (value << 1) | ((data[at / 8] >> (7 - at % 8)) & 1u);
        }
        return value;
    }
    void skip(std::uint64_t bits) {
        if (failed || total - at < bits) {
            failed = true;
            return;
        }
        at += bits;
    }
    // Rounds up to a whole byte, 9 to 16 while 8 stays; total is a multiple of 8, so this cannot
    // pass the end.
    void align() { at = (at + 7) & ~std::uint64_t{7}; }
    std::uint64_t left() const { return at >= total ? 0 : total - at; }

    bool failed = false;

private:
    std::span<const std::uint8_t> data;
    std::uint64_t total;
    std::uint64_t at = 0;
};

// Beats per minute by the ringing tone's 5-bit tempo index.
constexpr std::array<std::uint32_t, 32> ringing_tempos = {25, 28, 31, 35, 40, 45, 50, 56, 63, 70, 80, 90, 100,
    112, 125, 140, 160, 180, 200, 225, 250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900};

constexpr std::uint32_t command_programming = 0x25;
constexpr std::uint32_t command_unicode = 0x22;
constexpr std::uint32_t command_cancel = 0x05;
constexpr std::uint32_t command_sound = 0x1D;

// Lives for the whole parse: scale, style and tempo set in one pattern hold for later ones. The
// starting tempo index 16 means 160 beats per minute.
struct ringing_state {
    bool unicode = false;
    bool programming = false;
    std::uint32_t scale = 1;
    std::uint32_t style = 0;
    std::uint32_t tempo = 16;
    bool succeeded = false;
    std::vector<tone_step> steps;
};

// One pattern's instructions into its slot; false on a bad instruction or the end of the bits.
bool read_pattern_instructions(bit_reader &bits, ringing_state &state, std::uint32_t count,
    std::vector<tone_step> &slot) {
    static constexpr std::uint64_t num[4] = {1, 3, 7, 2};
    static constexpr std::uint64_t den[4] = {1, 2, 4, 3};
    slot.clear();
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t id = bits.read(3);
        switch (id) {
        case 1: {
            const std::uint32_t note = bits.read(4);
            const std::uint32_t d = bits.read(3);
            const std::uint32_t s = bits.read(2);
            if (bits.failed) {
                return false;
            }
            // Each step of d halves the note, down to a 1/32 note; 6 and 7 count as 5.
            const std::uint64_t bpm = std::uint64_t{ringing_tempos[state.tempo]} << std::min<std::uint32_t>(d, 5);
            // Four beats take 240,000,000 us over the tempo. At 160 with d = 2, bpm is 640 and the
            // plain note lasts 375,000 us; s = 1 makes it 3/2, 562,500 us, and s = 3 makes it 2/3,
            // 250,000 us.
            const std::uint64_t full = num[s] * 240000000ull / (bpm * den[s]);
            std::uint32_t frequency = 0;
            // Note 10 is 440 Hz at scale 0 and 880 Hz at scale 1, where note 1 comes to 523 Hz.
            // Values outside 1 to 12 stay at 0 Hz and play as a rest.
            if (note >= 1 && note <= 12) {
                frequency = static_cast<std::uint32_t>(std::lround(
                    static_cast<double>(1u << state.scale) * 440.0 * std::pow(2.0, (static_cast<double>(note) - 10.0) / 12.0)));
            }
            // What the style cuts off becomes a silent step, so that the beat holds: in the
            // default style 375,000 us splits into 328,125 sounding and 46,875 silent. Style 1
            // joins the notes without a gap.
            std::uint64_t sounding = full;
            if (state.style == 2) {
                sounding = full / 2;
            } else if (state.style != 1) {
                sounding = (full * 7) >> 3;
            }
            slot.push_back(tone(frequency, 0, sounding));
            if (sounding != full) {
                slot.push_back(tone(0, 0, full - sounding));
            }
            break;
        }
        case 2:
            state.scale = bits.read(2);
            break;
        case 3:
            state.style = bits.read(2);
            break;
        case 4:
            state.tempo = bits.read(5);
            break;
        case 5:
            // Read and dropped, so that the next instruction starts at the right bit.
            bits.read(4);
            break;
        default:
            return false;
        }
        if (bits.failed) {
            return false;
        }
    }
    return true;
}

bool read_sound_part(bit_reader &bits, ringing_state &state) {
    const std::uint32_t song_type = bits.read(3);
    if (song_type == 1) {
        const std::uint32_t title = bits.read(4);
        bits.skip(std::uint64_t{title} * (state.unicode ? 16 : 8));
    } else if (song_type != 2) {
        // Other song types add no steps and leave succeeded as it is.
        return !bits.failed;
    }
    const std::uint32_t patterns = bits.read(8);
    if (bits.failed) {
        return false;
    }
    // Slots last for this sound part only; a pattern with instructions refills its slot, and a
    // slot never filled plays nothing.
    std::array<std::vector<tone_step>, 4> slots;
    for (std::uint32_t p = 0; p < patterns; p++) {
        const std::uint32_t header = bits.read(3);
        const std::uint32_t id = bits.read(2);
        const std::uint32_t loop = bits.read(4);
        const std::uint32_t count = bits.read(8);
        if (bits.failed || header != 0) {
            return false;
        }
        if (count > 0 && !read_pattern_instructions(bits, state, count, slots[id])) {
            return false;
        }
        // A pattern of no instructions plays its slot again, so that a few bits can add many
        // steps: the list stops at its limit.
        if (state.steps.size() + slots[id].size() + (loop != 0 ? 2 : 0) > max_tone_steps) {
            return false;
        }
        if (loop != 0) {
            // The field counts extra plays: 3 gives a loop of 4, and 15 becomes 0, which is
            // endless.
            state.steps.push_back(marker(tone_step_loop_start, loop == 15 ? 0 : loop + 1));
        }
        state.steps.insert(state.steps.end(), slots[id].begin(), slots[id].end());
        if (loop != 0) {
            state.steps.push_back(marker(tone_step_loop_end));
        }
    }
    state.succeeded = true;
    return true;
}

// One command part; false when the data fails.
bool read_command_part(bit_reader &bits, ringing_state &state) {
    const std::uint32_t command = bits.read(7);
    if (bits.failed) {
        return false;
    }
    switch (command) {
    case command_programming:
        state.programming = true;
        return true;
    case command_unicode:
        state.unicode = true;
        return true;
    case command_cancel:
        if (bits.read(7) == command_unicode) {
            state.unicode = false;
        }
        return !bits.failed;
    case command_sound:
        return state.programming && read_sound_part(bits, state);
    default:
        // Other commands are passed over by their seven bits and the align that follows.
        return true;
    }
}

}  // namespace

// The text 1,2 gives five steps: digit, gap, pause, digit, gap. Empty text succeeds with an empty
// list.
bool parse_dtmf(std::span<const char16_t> text, std::int64_t digit_us, std::uint32_t gap_us, std::uint32_t pause_us,
    std::vector<tone_step> &out) {
    std::vector<tone_step> steps;
    for (const char16_t c : text) {
        if ((c >= 9 && c <= 13) || c == u' ') {
            continue;
        }
        if (c == u',') {
            if (steps.size() + 1 > max_tone_steps) {
                return false;
            }
            steps.push_back(tone(0, 0, pause_us));
            continue;
        }
        const std::optional<dtmf_pair> pair = dtmf_frequencies(c);
        if (!pair) {
            return false;
        }
        if (digit_us < 0) {
            // Pauses gathered before this digit are dropped, and the text after it is not checked.
            out = {tone(pair->low, pair->high, tone_endless)};
            return true;
        }
        if (steps.size() + 2 > max_tone_steps) {
            return false;
        }
        steps.push_back(tone(pair->low, pair->high, static_cast<std::uint64_t>(digit_us)));
        steps.push_back(tone(0, 0, gap_us));
    }
    out = std::move(steps);
    return true;
}

bool parse_tone_sequence(std::span<const std::uint8_t> data, std::vector<tone_step> &out) {
    if (data.empty() || data[0] != 0) {
        return false;
    }
    std::vector<tone_step> steps;
    std::uint64_t unit_ms = 10;
    std::size_t at = 1;
    // Commands that take one byte after them fail when it is missing.
    const auto operand = [&](std::uint8_t &value) {
        if (at + 1 >= data.size()) {
            return false;
        }
        value = data[at + 1];
        at += 2;
        return true;
    };
    // Appends a step; false once the list is full.
    const auto add = [&steps](const tone_step &step) {
        if (steps.size() >= max_tone_steps) {
            return false;
        }
        steps.push_back(step);
        return true;
    };
    while (at < data.size()) {
        const std::uint8_t c = data[at];
        std::uint8_t value = 0;
        if (c >= 0x40 && c <= 0x7F) {
            if (!operand(value)) {
                return false;
            }
            // A value of 25 with the first unit of 10 ms gives 250,000 us; the largest, 255 * 255
            // ms, is far from overflowing.
            const std::uint64_t duration = value == 0 ? tone_endless : value * unit_ms * 1000;
            std::uint32_t frequency = 0;
            switch (c) {
            case 0x40:
                break;
            case 0x4E:
                frequency = 425;
                break;
            case 0x4F:
                frequency = 950;
                break;
            case 0x50:
                frequency = 1400;
                break;
            case 0x51:
                frequency = 1800;
                break;
            default:
                // Semitones around 0x62, which is 440 Hz; 0x41 is the lowest at 65 Hz. The four
                // codes above hold fixed pitches in the middle of this scale.
                frequency = static_cast<std::uint32_t>(
                    std::lround(440.0 * std::pow(2.0, (static_cast<double>(c) - 0x40 - 34) / 12.0)));
                break;
            }
            if (!add(tone(frequency, 0, duration))) {
                return false;
            }
            continue;
        }
        switch (c) {
        case 0x02:
        case 0x0A:
            if (!operand(value)) {
                return false;
            }
            break;
        case 0x05:
            if (!operand(value)) {
                return false;
            }
            if (!add(marker(tone_step_loop_start, value))) {
                return false;
            }
            break;
        case 0x06:
            if (!add(marker(tone_step_loop_end))) {
                return false;
            }
            at++;
            break;
        case 0x07:
            if (!add(marker(tone_step_restart))) {
                return false;
            }
            at++;
            break;
        case 0x0B:
            // Whatever follows this command is ignored; data that ends without it is taken as
            // well.
            out = std::move(steps);
            return true;
        case 0x11:
            if (!operand(value)) {
                return false;
            }
            unit_ms = value;
            break;
        default:
            return false;
        }
    }
    out = std::move(steps);
    return true;
}

bool parse_ringing_tone(std::span<const std::uint8_t> data, std::vector<tone_step> &out) {
    bit_reader bits(data);
    if (bits.left() < 8) {
        return false;
    }
    ringing_state state;
    // In 0x02 0x4A 0x3A the first byte announces two parts; 0x4A gives command 0x25, align drops
    // its last bit, and 0x3A gives 0x1D, its last bit already belonging to the song type.
    while (bits.left() >= 8) {
        const std::uint32_t parts = bits.read(8);
        if (parts == 0) {
            break;
        }
        for (std::uint32_t i = 0; i < parts; i++) {
            if (!read_command_part(bits, state)) {
                return false;
            }
            bits.align();
        }
    }
    // Settings alone are not a tune: at least one sound part must have been read to its end.
    if (!state.succeeded) {
        return false;
    }
    out = std::move(state.steps);
    return true;
}

void parse_sequence_data(std::span<const std::uint8_t> data, std::vector<tone_step> &out) {
    // No data fits both: the sequence must start with 0, while a first byte of 0 announces no
    // parts and fails the ringing tone.
    if (parse_tone_sequence(data, out) || parse_ringing_tone(data, out)) {
        return;
    }
    LOG_WARN(hle_audio, "Tone sequence format not supported ({} bytes), it will play as silence", data.size());
    out.clear();
}

}  // namespace ulmaro::dispatch
