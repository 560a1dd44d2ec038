#pragma once

// Host clocks in the units the guest uses. Guest time is microseconds since 1 January of year 0;
// the Unix epoch lies 62,168,256,000,000,000 microseconds after it.

#include <cstdint>
#include <string>

namespace ulmaro::common {

inline constexpr std::uint64_t unix_epoch_in_0ad_microseconds = 62'168'256'000'000'000ULL;
inline constexpr std::uint64_t winnt_epoch_in_0ad_microseconds = 50'523'782'400'000'000ULL;

// Wall clock: nanoseconds since the Unix epoch.
std::uint64_t system_clock_now();
std::uint64_t get_current_time_in_microseconds_since_epoch();
std::uint64_t get_current_utc_time_in_microseconds_since_0ad();
// Monotonic clock in microseconds, for measuring elapsed time: it never steps.
std::uint64_t steady_clock_microseconds();

// Despite its name, takes whole seconds since the Unix epoch.
std::uint64_t convert_microseconds_epoch_to_0ad(std::int64_t unix_seconds);
// Windows NT ticks (100 ns since 1601) to guest time.
std::uint64_t convert_microseconds_winnt_to_0ad(std::uint64_t nt_ticks);

struct utc_offset {
    std::int32_t seconds_east = 0;
    bool daylight_saving = false;
};

// The local offset from UTC at a Unix time (seconds); zero and false when the host cannot tell.
utc_offset get_utc_offset_at(std::int64_t unix_seconds);
utc_offset get_current_utc_offset();
// "TZ" when set plainly, else the zone under "/zoneinfo/" of the /etc/localtime link, else the
// local zone abbreviation, else "UTC".
std::string get_local_timezone_name();

} // namespace ulmaro::common
