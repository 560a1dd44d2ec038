#pragma once

// A pausable microsecond stopwatch with a tick frequency: the base of emulated time.

#include <atomic>
#include <cstdint>
#include <memory>

namespace ulmaro::common {

class teletimer {
public:
    virtual ~teletimer() = default;
    // Begins counting from zero, whatever the previous state.
    virtual void start() = 0;
    // Freezes the elapsed time; nothing when already stopped.
    virtual void stop() = 0;
    // Continues from the frozen elapsed time; returns the microseconds spent stopped (0 when running).
    virtual std::uint64_t resume() = 0;
    // Loads an elapsed time into a stopped timer; nothing while running.
    virtual void set_elapsed(std::uint64_t microseconds) = 0;
    virtual bool set_target_frequency(std::uint32_t ticks_per_second) = 0;
    virtual std::uint64_t ticks() const = 0;
    virtual std::uint64_t microseconds() const = 0;
    virtual std::uint64_t nanoseconds() const = 0;
};

// Measures on a monotonic clock, so a step of the wall clock never moves emulated time.
class basic_teletimer_micro : public teletimer {
public:
    using clock_source = std::uint64_t (*)();

    // The clock gives microseconds from any fixed point; by default the host's monotonic clock.
    explicit basic_teletimer_micro(std::uint32_t ticks_per_second, clock_source clock = nullptr);

    void start() override;
    void stop() override;
    std::uint64_t resume() override;
    void set_elapsed(std::uint64_t microseconds) override;
    bool set_target_frequency(std::uint32_t ticks_per_second) override;
    std::uint64_t ticks() const override;
    std::uint64_t microseconds() const override;
    std::uint64_t nanoseconds() const override;

private:
    static constexpr std::uint64_t stopped_bit = 1ULL << 63;
    // Moves the clock's zero far into the past, so that continuing from an elapsed time longer
    // than the clock has run (a restored state) still gives a start moment below bit 63.
    static constexpr std::uint64_t clock_bias = 1ULL << 62;

    std::uint64_t now() const { return clock_() + clock_bias; }

    // Running: the start moment. Stopped (bit 63 set): the elapsed time frozen at the stop.
    std::atomic<std::uint64_t> state_;
    std::uint64_t stop_moment_ = 0;
    std::uint32_t frequency_;
    clock_source clock_;
};

std::unique_ptr<teletimer> make_teletimer(std::uint32_t ticks_per_second);

// The time base's accuracy flag: 1 exactly while its accuracy level is not 0.
inline void clear_flag(std::uint8_t &flag) {
    flag = 0;
}
inline void ignore(std::uint8_t &) {
}
inline void toggle_flag(std::uint8_t &flag) {
    flag ^= 1;
}

} // namespace ulmaro::common
