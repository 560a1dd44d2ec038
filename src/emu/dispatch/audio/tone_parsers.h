#pragma once

// The parsers that turn guest data into tone lists: DTMF digit text, the compact byte-code tone
// sequence and the bit-packed Smart Messaging ringing tone. Each either succeeds and replaces
// the output list or fails and leaves it as it was. Durations are microseconds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dispatch/audio/tone_step.h"

namespace ulmaro::dispatch {

// Steps one tone list may hold (2 MiB of them): far more than any ringing tone or sequence
// plays; data that would make more fails to parse.
inline constexpr std::size_t max_tone_steps = 0x10000;

// Digits become a tone of `digit_us` and a silence of `gap_us`, ',' a silence of `pause_us`;
// white space is skipped and any other character fails. A negative digit length plays the
// first digit without end and nothing else.
bool parse_dtmf(std::span<const char16_t> text, std::int64_t digit_us, std::uint32_t gap_us, std::uint32_t pause_us,
    std::vector<tone_step> &out);
bool parse_tone_sequence(std::span<const std::uint8_t> data, std::vector<tone_step> &out);
bool parse_ringing_tone(std::span<const std::uint8_t> data, std::vector<tone_step> &out);

// Tries the byte-code sequence, then the ringing tone; data that neither takes is logged and
// leaves the list empty, so that it plays as silence.
void parse_sequence_data(std::span<const std::uint8_t> data, std::vector<tone_step> &out);

}  // namespace ulmaro::dispatch
