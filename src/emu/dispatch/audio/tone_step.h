#pragma once

// One step of a guest tone list, as the tone parsers build it and the tone generator plays it.

#include <cstdint>
#include <limits>

namespace ulmaro::dispatch {

enum tone_step_kind : std::uint8_t {
    tone_step_tone = 0,
    tone_step_loop_start = 1,
    tone_step_loop_end = 2,
    tone_step_restart = 3,
};

// A duration of all ones never ends.
inline constexpr std::uint64_t tone_endless = std::numeric_limits<std::uint64_t>::max();

struct tone_step {
    // A `tone_step_kind`; other values are skipped when playing.
    std::uint8_t kind = tone_step_tone;
    // Hz; a tone with both 0 is silence.
    std::uint32_t frequency_1 = 0;
    std::uint32_t frequency_2 = 0;
    // Microseconds.
    std::uint64_t duration = 0;
    // Loop starts only: how many times the body plays, 0 without end.
    std::uint32_t count = 0;

    bool operator==(const tone_step &) const = default;
};

}  // namespace ulmaro::dispatch
