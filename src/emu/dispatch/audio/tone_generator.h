#pragma once

// The synthesis of a tone list: 16-bit mono PCM at one rate, with 4 ms linear ramps at the edges
// of every step, loops, restarts, repeats and the trailing silence after each pass. It runs in
// an output stream's data callback on the audio thread and allocates nothing there.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dispatch/audio/tone_step.h"

namespace ulmaro::dispatch {

class tone_generator {
public:
    // Negative repeats other than -2 (without end) count as 0; silence is in microseconds.
    tone_generator(std::vector<tone_step> steps, std::uint32_t sample_rate, std::int32_t repeats,
        std::uint64_t silence_us);

    // Writes up to `count` samples; fewer once the list has played to its end.
    std::size_t fill(std::int16_t *samples, std::size_t count);

private:
    // Moves to the next sounding step; false at the end of the list and its repeats.
    bool next_step();

    std::vector<tone_step> steps;
    std::uint32_t sample_rate;
    std::int32_t repeats_left;
    std::uint64_t trailing_silence;
    std::uint64_t next_index = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> loop_stack;
    bool silence_emitted = false;
    std::uint32_t frequency_1 = 0;
    std::uint32_t frequency_2 = 0;
    std::uint64_t current_length = 0;
    std::uint64_t position = 0;
    double phase_1 = 0;
    double phase_2 = 0;
    bool ended = false;
};

// The time the list, its repeats and the silence after each pass take in microseconds; nothing
// when it never ends.
bool tone_total_duration(const std::vector<tone_step> &steps, std::int32_t repeats, std::uint64_t silence_us,
    std::uint64_t &total);

}  // namespace ulmaro::dispatch
