/*
 * Converts between little-endian UTF-16 and the SCSU compression scheme. Both directions work on
 * scsu_state: in single-byte mode, bytes from 0x80 up index a window of 128 characters; in Unicode
 * mode, units are stored high byte first. The expander follows the tags and updates the windows;
 * the compressor classifies units, queues up to four and lets flush choose between quoting a lone
 * unit and switching for a run. Each call starts in single-byte mode, while the windows, which
 * reset loads, carry over between calls.
 */
#include "common/scsu.h"

#include <cstring>
#include <initializer_list>

namespace ulmaro::common {

namespace {

constexpr std::uint8_t SQ0 = 0x01;
constexpr std::uint8_t SDX = 0x0B;
constexpr std::uint8_t SQU = 0x0E;
constexpr std::uint8_t SCU = 0x0F;
constexpr std::uint8_t SC0 = 0x10;
constexpr std::uint8_t SD0 = 0x18;
constexpr std::uint8_t UC0 = 0xE0;
constexpr std::uint8_t UD0 = 0xE8;
constexpr std::uint8_t UQU = 0xF0;
constexpr std::uint8_t UDX = 0xF1;

constexpr std::uint32_t initial_static[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
constexpr std::uint32_t initial_dynamic[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// The low five bits of high and all of low form an index of 128-character blocks from 0x10000 up;
// callers take the window number from the top three bits. Bytes 0x21 0x02 mean window 1 and index
// 0x102, giving 0x18100.
std::uint32_t extended_offset(std::uint8_t high, std::uint8_t low) {
    return 0x10000 + 0x80 * ((static_cast<std::uint32_t>(high & 0x1F) << 8) + low);
}

} // namespace

void scsu_state::reset() {
    unicode_mode = false;
    active_offset = 0x0080;
    std::memcpy(static_offsets, initial_static, sizeof(static_offsets));
    std::memcpy(dynamic_offsets, initial_dynamic, sizeof(dynamic_offsets));
}

// Maps a window byte to the window's first character. The second range is shifted by 0xAC00, so
// 0x67 gives 0x3380 but 0x68 gives 0xE000. No byte of these two ranges reaches 0x3400 to 0xDFFF,
// the units classify sends to Unicode mode. Bytes without a window give 0.
std::uint32_t scsu_state::window_offset(std::uint8_t x) {
    if (x >= 0x01 && x <= 0x67) {
        return x * 0x80u;
    }
    if (x >= 0x68 && x <= 0xA7) {
        return x * 0x80u + 0xAC00;
    }
    if (x >= 0xF9) {
        return fixed_offsets[x - 0xF9];
    }
    return 0;
}

// Decoding

std::size_t scsu_expander::expand(scsu_state &state, const std::uint8_t *source, std::size_t &source_length,
    std::uint8_t *dest, std::size_t room) {
    // source_length comes in as the bytes available and goes out as the bytes consumed. A null
    // dest only counts the output, and room is then ignored.
    const std::size_t length = source_length;
    std::size_t pos = 0;
    std::size_t written = 0;
    bool unicode = false;

    // Writes one unit; false when the room is used up.
    auto put_unit = [&](std::uint32_t unit) {
        if (dest) {
            if (room - written < 2) {
                return false;
            }
            dest[written] = static_cast<std::uint8_t>(unit);
            dest[written + 1] = static_cast<std::uint8_t>(unit >> 8);
        }
        written += 2;
        return true;
    };
    auto put_char = [&](std::uint32_t c) {
        if (c > 0xFFFF) {
            // Splits a character past 0xFFFF into a surrogate pair; 0xD7C0 is 0xD800 less the 0x40
            // that 0x10000 >> 10 adds. 0x1F600 becomes 0xD83D 0xDE00.
            if (!put_unit((c >> 10) + 0xD7C0)) {
                return;
            }
            put_unit((c & 0x3FF) | 0xDC00);
            return;
        }
        put_unit(c);
    };

    // The active offset lives in a local while decoding: stores through the byte
    // destination could otherwise alias it and force a reload for every unit.
    std::uint32_t active = state.active_offset;
    while (pos < length && (!dest || room - written >= 2)) {
        // Runs of characters of the active window, or of Unicode-mode units, are the common case.
        if (dest) {
            // Up to 0xFF80 even the window's last character fits one unit; higher windows need
            // put_char below.
            if (!unicode && active <= 0xFF80) {
                while (pos < length && room - written >= 2) {
                    const std::uint8_t c = source[pos];
                    std::uint32_t unit;
                    if (c >= 0x80) {
                        unit = active + c - 0x80;
                    } else if (c >= 0x20 || c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D) {
                        unit = c;
                    } else {
                        break;
                    }
                    dest[written] = static_cast<std::uint8_t>(unit);
                    dest[written + 1] = static_cast<std::uint8_t>(unit >> 8);
                    written += 2;
                    pos++;
                }
            } else if (unicode) {
                // Stops at a tag or a lone last byte and leaves it to the general path, which does
                // not consume a byte without its partner.
                while (pos + 1 < length && room - written >= 2) {
                    const std::uint8_t hi = source[pos];
                    if (hi >= UC0 && hi <= 0xF2) {
                        break;
                    }
                    dest[written] = source[pos + 1];
                    dest[written + 1] = hi;
                    written += 2;
                    pos += 2;
                }
            }
            // The fast loops may have used up either side, and source[pos] is read next.
            if (pos >= length || room - written < 2) {
                break;
            }
        }
        const std::uint8_t b = source[pos];
        const std::size_t avail = length - pos - 1;
        const std::uint8_t *arg = source + pos + 1;
        std::size_t used = 1;
        if (!unicode) {
            if (b >= 0x80) {
                put_char(active + b - 0x80);
            } else if (b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0D || b >= 0x20) {
                put_char(b);
            } else if (b >= SQ0 && b <= SQ0 + 7) {
                // A tag with missing arguments ends the decoding before it changes any state, and
                // pos stays on the tag, so it is not counted as consumed.
                if (avail < 1) {
                    break;
                }
                const int n = b - SQ0;
                const std::uint8_t q = arg[0];
                // Quotes one character and leaves the active window alone: below 0x80 from a
                // static window, otherwise from a dynamic one. With the tables as reset loads
                // them, 0x02 0xA4 gives 0x00C0 + 0x24 = 0x00E4.
                put_char(q < 0x80 ? state.static_offsets[n] + q : state.dynamic_offsets[n] + q - 0x80);
                used = 2;
            } else if (b == SDX) {
                if (avail < 2) {
                    break;
                }
                const int n = arg[0] >> 5;
                state.dynamic_offsets[n] = extended_offset(arg[0], arg[1]);
                active = state.dynamic_offsets[n];
                used = 3;
            } else if (b == SQU) {
                if (avail < 2) {
                    break;
                }
                put_char(static_cast<std::uint32_t>(arg[0] << 8) | arg[1]);
                used = 3;
            } else if (b == SCU) {
                unicode = true;
            } else if (b >= SC0 && b <= SC0 + 7) {
                active = state.dynamic_offsets[b - SC0];
            } else if (b >= SD0) {
                // Only 0x18 to 0x1F get here, as 0x20 and up were taken as characters above.
                if (avail < 1) {
                    break;
                }
                const int n = b - SD0;
                state.dynamic_offsets[n] = scsu_state::window_offset(arg[0]);
                active = state.dynamic_offsets[n];
                used = 2;
            } else {
                // The reserved tag 0x0C.
                break;
            }
        } else {
            if (b >= UC0 && b <= UC0 + 7) {
                active = state.dynamic_offsets[b - UC0];
                unicode = false;
            } else if (b >= UD0 && b <= UD0 + 7) {
                if (avail < 1) {
                    break;
                }
                const int n = b - UD0;
                state.dynamic_offsets[n] = scsu_state::window_offset(arg[0]);
                active = state.dynamic_offsets[n];
                unicode = false;
                used = 2;
            } else if (b == UQU) {
                if (avail < 2) {
                    break;
                }
                // Carries a unit whose high byte would otherwise read as a tag: 0xF0 0xE1 0x23
                // gives 0xE123.
                put_char(static_cast<std::uint32_t>(arg[0] << 8) | arg[1]);
                used = 3;
            } else if (b == UDX) {
                if (avail < 2) {
                    break;
                }
                const int n = arg[0] >> 5;
                state.dynamic_offsets[n] = extended_offset(arg[0], arg[1]);
                active = state.dynamic_offsets[n];
                unicode = false;
                used = 3;
            } else if (b == 0xF2) {
                break;
            } else {
                if (avail < 1) {
                    break;
                }
                put_char(static_cast<std::uint32_t>(b << 8) | arg[0]);
                used = 2;
            }
        }
        pos += used;
    }
    state.unicode_mode = unicode;
    state.active_offset = active;
    source_length = pos;
    return written;
}

// Encoding

namespace {

// Writes a whole item or nothing.
bool emit(scsu_state &s, std::initializer_list<std::uint8_t> bytes) {
    // A null dest only counts. Callers change mode and windows only after emit succeeds, so the
    // encoder's state matches the tags really written.
    if (s.dest) {
        if (s.dest_room - s.dest_written < bytes.size()) {
            return false;
        }
        for (const auto b : bytes) {
            s.dest[s.dest_written++] = b;
        }
    } else {
        s.dest_written += bytes.size();
    }
    return true;
}

bool in_window(std::uint32_t unit, std::uint32_t offset) {
    return unit >= offset && unit < offset + 0x80;
}

} // namespace

// Tells how a unit can be written: -2 as one plain byte, 256 as a control character quoted through
// static window 0, -1 in no window, otherwise the window byte for window_offset. The fixed windows
// are tried first; outside them the index inverts window_offset, so 0x0416 gives 8, for 0x0400,
// and 0xE000 gives 0x68.
std::int32_t scsu_compressor::classify(std::uint16_t unit) {
    if (unit == 0x0000 || unit == 0x0009 || unit == 0x000A || unit == 0x000D || (unit >= 0x0020 && unit <= 0x007F)) {
        return -2;
    }
    if (unit < 0x0080) {
        return 256;
    }
    if (unit >= 0x3400 && unit <= 0xDFFF) {
        return -1;
    }
    for (int i = 0; i < 7; i++) {
        if (in_window(unit, scsu_state::fixed_offsets[i])) {
            return 0xF9 + i;
        }
    }
    return unit < 0xE000 ? unit >> 7 : (unit - 0xAC00) >> 7;
}

// Writes one unit without changing mode or windows. Single-byte mode tries the shortest form
// first: one byte, then a two-byte quote, then three bytes with SQU.
bool scsu_compressor::encode_unit(scsu_state &s, std::uint16_t unit, std::int32_t klass) {
    const auto hi = static_cast<std::uint8_t>(unit >> 8);
    const auto lo = static_cast<std::uint8_t>(unit);
    if (s.unicode_mode) {
        // The high bytes 0xE0 to 0xF2 are tags in Unicode mode, so these units need a quote.
        if (unit >= 0xE000 && unit <= 0xF2FF) {
            return emit(s, {UQU, hi, lo});
        }
        return emit(s, {hi, lo});
    }
    if (klass == -2) {
        return emit(s, {lo});
    }
    if (klass >= 256) {
        return emit(s, {static_cast<std::uint8_t>(SQ0 + (klass - 256)), lo});
    }
    if (in_window(unit, s.active_offset)) {
        return emit(s, {static_cast<std::uint8_t>(0x80 + unit - s.active_offset)});
    }
    for (int n = 0; n < 8; n++) {
        if (in_window(unit, s.dynamic_offsets[n])) {
            return emit(s, {static_cast<std::uint8_t>(SQ0 + n), static_cast<std::uint8_t>(0x80 + unit - s.dynamic_offsets[n])});
        }
    }
    return emit(s, {SQU, hi, lo});
}

// Brings the encoder into the mode and window for a run of one class. A dynamic window already at
// the wanted offset is reused; otherwise slot 4 is redefined, the one slot the encoder overwrites.
bool scsu_compressor::select(scsu_state &s, std::int32_t klass) {
    if (klass == -1) {
        if (!s.unicode_mode) {
            if (!emit(s, {SCU})) {
                return false;
            }
            s.unicode_mode = true;
        }
        return true;
    }
    if (klass == -2) {
        if (s.unicode_mode) {
            // A decoder takes its active offset from this window, so active_offset must equal
            // dynamic_offsets[current_window]; the end of this method sets both together.
            if (!emit(s, {static_cast<std::uint8_t>(UC0 + s.current_window)})) {
                return false;
            }
            s.unicode_mode = false;
        }
        return true;
    }
    if (klass >= 256) {
        return true;
    }
    const auto x = static_cast<std::uint8_t>(klass);
    const std::uint32_t w = scsu_state::window_offset(x);
    int n = -1;
    for (int i = 0; i < 8; i++) {
        if (s.dynamic_offsets[i] == w) {
            n = i;
            break;
        }
    }
    if (n >= 0) {
        if (s.unicode_mode) {
            if (!emit(s, {static_cast<std::uint8_t>(UC0 + n)})) {
                return false;
            }
        } else if (n != s.current_window || s.active_offset != w) {
            if (!emit(s, {static_cast<std::uint8_t>(SC0 + n)})) {
                return false;
            }
        }
    } else {
        if (!emit(s, {s.unicode_mode ? static_cast<std::uint8_t>(UD0 + 4) : static_cast<std::uint8_t>(SD0 + 4), x})) {
            return false;
        }
        n = 4;
        s.dynamic_offsets[4] = w;
    }
    s.current_window = n;
    s.active_offset = w;
    s.unicode_mode = false;
    return true;
}

// Drops each unit only once it is written, so on false the rest stays queued in order.
bool scsu_compressor::flush(scsu_state &s) {
    auto drop = [&s](int k) {
        for (int i = k; i < s.queue_count; i++) {
            s.queue[i - k] = s.queue[i];
        }
        s.queue_count -= k;
    };
    // Leading units that cost one byte under the active window go out first, whatever their class,
    // so they cause no switch.
    if (!s.unicode_mode) {
        while (s.queue_count > 0 &&
               (s.queue[0].klass == -2 || in_window(s.queue[0].unit, s.active_offset))) {
            if (!encode_unit(s, s.queue[0].unit, s.queue[0].klass)) {
                return false;
            }
            drop(1);
        }
    }
    while (s.queue_count > 0) {
        const std::int32_t c = s.queue[0].klass;
        int k = 1;
        while (k < s.queue_count && s.queue[k].klass == c) {
            k++;
        }
        // A lone unit is quoted, which keeps the active window for what follows. With the windows
        // as reset loads them, 0x0416 alone gives 0x03 0x96, while 0x0416 0x0438, one class, give
        // 0x12 0x96 0xB8: one switch, then a byte each.
        if (k == 1) {
            if (!encode_unit(s, s.queue[0].unit, c)) {
                return false;
            }
            drop(1);
            continue;
        }
        if (!select(s, c)) {
            return false;
        }
        for (int i = 0; i < k; i++) {
            if (!encode_unit(s, s.queue[0].unit, s.queue[0].klass)) {
                return false;
            }
            drop(1);
        }
    }
    return true;
}

std::size_t scsu_compressor::compress(scsu_state &s, const std::uint8_t *source, std::size_t source_length,
    std::uint8_t *dest, std::size_t room) {
    s.unicode_mode = false;
    s.source = source;
    s.source_position = 0;
    s.source_left = source_length;
    s.dest = dest;
    s.dest_written = 0;
    s.dest_room = room;
    while (s.source_left >= 2) {
        const auto unit = static_cast<std::uint16_t>(source[s.source_position] | (source[s.source_position + 1] << 8));
        s.source_position += 2;
        s.source_left -= 2;
        // The queue can still be full from an earlier call that ran out of room; emptying it first
        // keeps the count from passing four.
        if (s.queue_count == 4 && !flush(s)) {
            return s.dest_written;
        }
        s.queue[s.queue_count++] = {unit, classify(unit)};
        if (s.queue_count == 4 && !flush(s)) {
            return s.dest_written;
        }
    }
    // Writes the units still short of a full queue. An odd last source byte stays unread, and if
    // room runs out, queue_count shows what is still waiting.
    flush(s);
    return s.dest_written;
}

} // namespace ulmaro::common
