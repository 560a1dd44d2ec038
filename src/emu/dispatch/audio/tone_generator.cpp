/*
 * Plays a list of tone steps as samples and works out how long such a list lasts. fill keeps one
 * current step in the members and writes it across as many calls as it takes. When the step is
 * used up it asks next_step, which walks the list, follows the markers, then adds the trailing
 * silence and starts the next pass. Once next_step returns false, ended stays set and fill writes
 * nothing more. tone_total_duration walks the same steps on its own, in microseconds instead of
 * samples.
 */
#include "dispatch/audio/tone_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ulmaro::dispatch {

namespace {

// A list of loop markers only is given up after this many steps, so that the audio thread never
// stalls on it.
constexpr int max_step_search = 65536;
constexpr std::int32_t repeat_forever = -2;
constexpr std::size_t max_loop_depth = 64;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double peak = 16384.0;

}  // namespace

tone_generator::tone_generator(std::vector<tone_step> steps, std::uint32_t sample_rate, std::int32_t repeats,
    std::uint64_t silence_us)
    : steps(std::move(steps))
    , sample_rate(sample_rate)
    , repeats_left(repeats < 0 && repeats != repeat_forever ? 0 : repeats)
    , trailing_silence(silence_us * sample_rate / 1000000) {
    // Reserved here so that emplace_back in next_step, which stops at this depth, never has to
    // allocate.
    loop_stack.reserve(max_loop_depth);
}

bool tone_generator::next_step() {
    for (int i = 0; i < max_step_search; i++) {
        if (next_index < steps.size()) {
            const tone_step &step = steps[next_index++];
            switch (step.kind) {
            case tone_step_tone:
                if (step.duration == tone_endless) {
                    current_length = tone_endless;
                } else {
                    // Microseconds times the rate over a million gives samples; the wide type
                    // keeps long durations from overflowing. At 48,000 Hz, 20 us scales to
                    // 960,000, less than one sample, and the step is skipped, while 10,000 us
                    // gives 480 samples.
                    const unsigned __int128 scaled = static_cast<unsigned __int128>(step.duration) * sample_rate;
                    if (scaled <= 999999) {
                        continue;
                    }
                    current_length = static_cast<std::uint64_t>(
                        std::min<unsigned __int128>(scaled / 1000000, tone_endless - 1));
                }
                frequency_1 = step.frequency_1;
                frequency_2 = step.frequency_2;
                position = 0;
                phase_1 = 0;
                phase_2 = 0;
                return true;
            case tone_step_loop_start:
                // The stack never grows on the audio thread: loops nested deeper than any tune
                // plays are taken as their body only.
                if (loop_stack.size() < max_loop_depth) {
                    loop_stack.emplace_back(next_index, step.count);
                }
                continue;
            case tone_step_loop_end:
                if (!loop_stack.empty()) {
                    auto &top = loop_stack.back();
                    // A count of 0 is never lowered, so that loop runs on. A count of 3 goes to 2
                    // and 1, jumping back each time, then to 0 and is popped: the body has played
                    // three times. top.first is the step just after the start marker.
                    if (top.second == 0) {
                        next_index = top.first;
                    } else if (--top.second != 0) {
                        next_index = top.first;
                    } else {
                        loop_stack.pop_back();
                    }
                }
                continue;
            case tone_step_restart:
                next_index = 0;
                loop_stack.clear();
                continue;
            default:
                continue;
            }
        }
        if (!silence_emitted && trailing_silence > 0) {
            frequency_1 = 0;
            frequency_2 = 0;
            current_length = trailing_silence;
            position = 0;
            silence_emitted = true;
            return true;
        }
        // With repeats_left at 2 the list plays three times in all; repeat_forever is negative, so
        // it passes both checks and is never counted down.
        if (repeats_left == 0) {
            return false;
        }
        if (repeats_left > 0) {
            repeats_left--;
        }
        next_index = 0;
        loop_stack.clear();
        silence_emitted = false;
    }
    return false;
}

std::size_t tone_generator::fill(std::int16_t *samples, std::size_t count) {
    // Ramp length in samples, 192 at 48,000 Hz; it is at least 1 because the envelope divides by
    // it.
    const std::uint32_t ramp = sample_rate * 4u < 2000u ? 1u : sample_rate * 4u / 1000u;
    std::size_t written = 0;
    while (written < count) {
        if (ended) {
            return written;
        }
        if (position >= current_length) {
            if (!next_step()) {
                ended = true;
                return written;
            }
            continue;
        }
        const std::uint64_t k = std::min<std::uint64_t>(count - written, current_length - position);
        const double advance_1 = two_pi * frequency_1 / sample_rate;
        const double advance_2 = two_pi * frequency_2 / sample_rate;
        const bool finite = current_length != tone_endless;
        for (std::uint64_t n = 0; n < k; n++) {
            const std::uint64_t i = position + n;
            double envelope = std::min(static_cast<double>(i) / ramp, 1.0);
            if (finite) {
                // The smaller ramp wins, so a step shorter than two ramps never reaches full
                // level: 100 samples with a ramp of 192 peak at 50/192.
                envelope = std::min(envelope, static_cast<double>(current_length - i) / ramp);
            }
            double value = 0;
            if (frequency_1 != 0 && frequency_2 != 0) {
                value = (std::sin(phase_1) + std::sin(phase_2)) * 0.5 * envelope * peak;
            } else if (frequency_1 != 0) {
                value = std::sin(phase_1) * envelope * peak;
            } else if (frequency_2 != 0) {
                value = std::sin(phase_2) * envelope * peak;
            }
            // 16,384 at full envelope stays inside the 16-bit range.
            samples[written + n] = static_cast<std::int16_t>(std::clamp(static_cast<int>(value), -32768, 32767));
            // The phases live on between calls, so a tone continues without a jump at a buffer's
            // edge; wrapping them to one turn keeps sin precise on an endless tone.
            phase_1 = std::fmod(phase_1 + advance_1, two_pi);
            phase_2 = std::fmod(phase_2 + advance_2, two_pi);
        }
        position += k;
        written += static_cast<std::size_t>(k);
    }
    return written;
}

// sum is the time at the current loop depth, and the stack keeps the time before each open loop.
// 100 us, then a loop of 3 around 50 us, pushes 100, makes 50 * 3 = 150 and adds 100 back: 250.
bool tone_total_duration(const std::vector<tone_step> &steps, std::int32_t repeats, std::uint64_t silence_us,
    std::uint64_t &total) {
    std::uint64_t sum = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> stack;
    for (const tone_step &step : steps) {
        switch (step.kind) {
        case tone_step_tone:
            if (step.duration == tone_endless) {
                return false;
            }
            sum += step.duration;
            break;
        case tone_step_loop_start:
            stack.emplace_back(sum, step.count);
            sum = 0;
            break;
        case tone_step_loop_end:
            if (!stack.empty()) {
                const auto [before, count] = stack.back();
                stack.pop_back();
                if (count == 0 && sum != 0) {
                    return false;
                }
                if (count != 0) {
                    sum *= count;
                }
                sum += before;
            }
            break;
        case tone_step_restart: {
            std::uint64_t all = sum;
            for (const auto &entry : stack) {
                all += entry.first;
            }
            if (all != 0) {
                return false;
            }
            stack.clear();
            break;
        }
        default:
            break;
        }
    }
    // Loops left open count their body once, as next_step plays them.
    for (const auto &entry : stack) {
        sum += entry.first;
    }
    total = silence_us + sum;
    if (total == 0) {
        return true;
    }
    if (repeats == repeat_forever) {
        // total already holds one pass here, so only the return value tells that the list has no
        // end.
        return false;
    }
    total *= static_cast<std::uint64_t>(std::max(repeats, 0)) + 1;
    return true;
}

}  // namespace ulmaro::dispatch
