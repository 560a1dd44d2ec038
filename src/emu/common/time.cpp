/*
 * Reads the host's clocks and time zone and converts Unix and NT times to microseconds on one
 * common scale. The wall-clock functions build on one nanosecond reading; the steady clock is
 * separate and suits only intervals.
 */
#include "common/time.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace ulmaro::common {

std::uint64_t system_clock_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::uint64_t get_current_time_in_microseconds_since_epoch() {
    return system_clock_now() / 1000;
}

std::uint64_t get_current_utc_time_in_microseconds_since_0ad() {
    return get_current_time_in_microseconds_since_epoch() + unix_epoch_in_0ad_microseconds;
}

std::uint64_t steady_clock_microseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint64_t convert_microseconds_epoch_to_0ad(std::int64_t unix_seconds) {
    // Times before 1970 work through wrap-around: -1 becomes 2^64 - 1,000,000, and the addition
    // wraps back to one second below the epoch constant.
    return static_cast<std::uint64_t>(unix_seconds) * 1'000'000ULL + unix_epoch_in_0ad_microseconds;
}

std::uint64_t convert_microseconds_winnt_to_0ad(std::uint64_t nt_ticks) {
    // NT ticks are 100 ns long, ten to a microsecond; a remainder is dropped, so 25 ticks count as
    // 2.
    return nt_ticks / 10 + winnt_epoch_in_0ad_microseconds;
}

utc_offset get_utc_offset_at(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) {
        return {};
    }
    // tm_gmtoff is in seconds east of UTC and already includes daylight saving; a negative
    // tm_isdst, meaning unknown, counts as false.
    return {static_cast<std::int32_t>(local.tm_gmtoff), local.tm_isdst > 0};
}

utc_offset get_current_utc_offset() {
    return get_utc_offset_at(static_cast<std::int64_t>(std::time(nullptr)));
}

std::string get_local_timezone_name() {
    const char *tz = std::getenv("TZ");
    // A TZ value starting with ':' is passed over in favour of the sources below.
    if (tz && tz[0] != '\0' && tz[0] != ':') {
        return tz;
    }
    char target[4096];
    const ssize_t length = readlink("/etc/localtime", target, sizeof(target));
    if (length > 0) {
        // readlink writes no terminating zero, so the length bounds the string.
        const std::string link(target, static_cast<std::size_t>(length));
        const std::string marker = "/zoneinfo/";
        const auto pos = link.find(marker);
        if (pos != std::string::npos) {
            // A link to /usr/share/zoneinfo/Europe/Paris gives "Europe/Paris".
            return link.substr(pos + marker.size());
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) && local.tm_zone && local.tm_zone[0] != '\0') {
        // This is an abbreviation such as "CET", not a zone path, and so comes after the link.
        return local.tm_zone;
    }
    return "UTC";
}

} // namespace ulmaro::common
