/*
 * Keeps a pausable stopwatch in one atomic word whose top bit tells a frozen elapsed time from a
 * start moment. Stopping and resuming convert one into the other, and the getters derive their
 * units from the microsecond count.
 */
#include "common/teletimer.h"

#include "common/bits.h"
#include "common/time.h"

namespace ulmaro::common {

basic_teletimer_micro::basic_teletimer_micro(std::uint32_t ticks_per_second, clock_source clock)
    : state_(stopped_bit)
    , frequency_(ticks_per_second)
    , clock_(clock ? clock : steady_clock_microseconds) {
}

void basic_teletimer_micro::start() {
    state_.store(now() & ~stopped_bit);
}

void basic_teletimer_micro::stop() {
    const std::uint64_t state = state_.load();
    if (state & stopped_bit) {
        return;
    }
    const std::uint64_t moment = now();
    stop_moment_ = moment;
    state_.store(((moment - state) & ~stopped_bit) | stopped_bit);
}

std::uint64_t basic_teletimer_micro::resume() {
    const std::uint64_t state = state_.load();
    if (!(state & stopped_bit)) {
        return 0;
    }
    const std::uint64_t moment = now();
    // Places the start as far back as time had already elapsed: 300 frozen at moment 1000 gives
    // start 700, so moment 1100 reads 400.
    state_.store((moment - (state & ~stopped_bit)) & ~stopped_bit);
    // stop_moment_ is 0 until the first stop, so a timer that was only loaded by set_elapsed
    // reports no pause.
    return moment > stop_moment_ && stop_moment_ != 0 ? moment - stop_moment_ : 0;
}

void basic_teletimer_micro::set_elapsed(std::uint64_t microseconds) {
    if (state_.load() & stopped_bit) {
        state_.store((microseconds & ~stopped_bit) | stopped_bit);
    }
}

bool basic_teletimer_micro::set_target_frequency(std::uint32_t ticks_per_second) {
    // Rescales the whole elapsed time, not just what follows: 2 seconds read as 2000 ticks at 1000
    // per second, then as 1000 at 500.
    frequency_ = ticks_per_second;
    return true;
}

std::uint64_t basic_teletimer_micro::microseconds() const {
    const std::uint64_t state = state_.load();
    if (state & stopped_bit) {
        return state & ~stopped_bit;
    }
    return now() - state;
}

std::uint64_t basic_teletimer_micro::ticks() const {
    return muldiv_u128(microseconds(), frequency_, 1'000'000);
}

std::uint64_t basic_teletimer_micro::nanoseconds() const {
    return microseconds() * 1000;
}

std::unique_ptr<teletimer> make_teletimer(std::uint32_t ticks_per_second) {
    return std::make_unique<basic_teletimer_micro>(ticks_per_second);
}

} // namespace ulmaro::common
