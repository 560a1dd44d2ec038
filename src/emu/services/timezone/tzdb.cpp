/*
 * Finds the guest's id for the host time zone in the guest's database, and builds the guest's
 * rules from the host clock. The lookup reads the whole database into memory and goes through
 * bounded readers, trying zone names, then links, then the default zone. The rule builder steps
 * through the years in windows, narrows each offset change down to its exact second by binary
 * search, and writes the changes out as fixed-size records. Both halves are independent: the rules
 * depend on the host's offsets and not on the database.
 */
#include "services/timezone/tzdb.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/time.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr const char16_t *tzdb_path = u"z:\\private\\1020383e\\tzdb.dbz";
// Covers the fixed header fields that find_guest_time_zone reads without checking; the last of
// them ends at byte 50.
constexpr std::uint64_t tzdb_min_size = 52;
// The database is tens of kilobytes; a file far larger is not one, and is not read into memory.
constexpr std::uint64_t tzdb_max_size = 16ull * 1024 * 1024;
constexpr std::int64_t seconds_per_day = 86400;
// One week. The offset is compared once per window, at its end, so the window must stay shorter
// than the time between a change and its reversal.
constexpr std::int64_t scan_window = 604800;
constexpr std::int32_t last_encodable_year = 9998;
constexpr std::int32_t first_scanned_year = 1900;
constexpr std::int32_t last_scanned_year = 2100;

template <typename T>
std::optional<T> read_at(std::span<const std::uint8_t> file, std::uint64_t at) {
    // Testing `at` first keeps the subtraction from wrapping, and avoids the sum at + sizeof(T),
    // which could overflow for a large `at`.
    if (at > file.size() || file.size() - at < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, file.data() + at, sizeof(T));
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day comes last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306,
    // which gives 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Counts the days before the month, with March as month 0: for 1 April (153 * 1 + 2) / 5 = 31,
    // the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil_date {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// The inverse of days_from_civil. Day 0 becomes 719468: era 4, day of era 135080, year of era 369,
// day of year 306, month index 10, thus 1 January, and the year goes up by one to 1970.
civil_date civil_from_days(std::int64_t z) {
    z += 719468;
    // Rounds the era down for negative day numbers too, so that the day of era stays within 0 to
    // 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds down where plain division rounds toward zero: -1 second divided by 86400 gives day -1,
// which is 31 December 1969, and not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int32_t host_offset(std::int64_t unix_seconds) {
    return common::get_utc_offset_at(unix_seconds).seconds_east;
}

// Drops any seconds beyond whole minutes, rounding toward zero.
std::int16_t offset_minutes(std::int32_t seconds) {
    return static_cast<std::int16_t>(seconds / 60);
}

std::int64_t guest_time(std::int64_t unix_seconds) {
    return unix_seconds * 1000000 + static_cast<std::int64_t>(common::unix_epoch_in_0ad_microseconds);
}

struct offset_change {
    // The first Unix second at which `after` applies; both offsets are in seconds east of UTC.
    std::int64_t at;
    std::int32_t before;
    std::int32_t after;
};

// Writes in the host's byte order and checks no bounds: the caller must have sized `out` to hold
// the value at `at`.
template <typename T>
void put(std::vector<std::uint8_t> &out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof(T));
}

} // namespace

std::int64_t unix_seconds_of_year(std::int32_t year) {
    return days_from_civil(year, 1, 1) * seconds_per_day;
}

std::int32_t utc_year_of(std::int64_t unix_seconds) {
    return static_cast<std::int32_t>(civil_from_days(floor_div(unix_seconds, seconds_per_day)).year);
}

std::optional<std::string> read_tzdb_string(std::span<const std::uint8_t> file, std::uint32_t string_table,
    std::uint32_t string_offset) {
    // Added in 64 bits, so two large offsets from the file cannot wrap round to a small position.
    const std::uint64_t at = static_cast<std::uint64_t>(string_table) + string_offset;
    const std::optional<std::uint8_t> length = read_at<std::uint8_t>(file, at);
    // A string is one length byte followed by its characters, at most 255. The length byte was
    // read, so the file size exceeds `at` and the subtraction cannot wrap.
    if (!length || file.size() - at - 1 < *length) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char *>(file.data() + at + 1), *length);
}

std::optional<guest_time_zone> read_tzdb_zone_record(std::span<const std::uint8_t> file, std::uint32_t string_table,
    std::uint32_t zone_table, std::uint32_t record_offset) {
    // A record starts with three 16-bit values: the id, then the offsets of the name and the
    // region in the string table.
    const std::uint64_t at = static_cast<std::uint64_t>(zone_table) + record_offset;
    const std::optional<std::uint16_t> id = read_at<std::uint16_t>(file, at);
    const std::optional<std::uint16_t> name_offset = read_at<std::uint16_t>(file, at + 2);
    const std::optional<std::uint16_t> region_offset = read_at<std::uint16_t>(file, at + 4);
    if (!id || !name_offset || !region_offset) {
        return std::nullopt;
    }
    const std::optional<std::string> name = read_tzdb_string(file, string_table, *name_offset);
    const std::optional<std::string> region = read_tzdb_string(file, string_table, *region_offset);
    if (!name || !region) {
        return std::nullopt;
    }
    // Region "Europe" and name "Paris" give "Europe/Paris", the form that is compared with the
    // host's name; an empty region leaves the name alone.
    return guest_time_zone{*id, region->empty() ? *name : *region + "/" + *name};
}

guest_time_zone find_guest_time_zone(io_system *io, const std::string &host_zone) {
    const guest_time_zone unknown{0, host_zone};
    std::unique_ptr<file> db = io ? io->open_path(common::guest_path(tzdb_path), read_mode | bin_mode) : nullptr;
    if (!db || !db->valid()) {
        return unknown;
    }
    const std::uint64_t size = db->size();
    // The upper bound also keeps the size within the signed 32-bit count passed to read.
    if (size < tzdb_min_size || size >= tzdb_max_size) {
        return unknown;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (db->read(bytes.data(), 1, static_cast<std::int32_t>(size)) != size) {
        return unknown;
    }
    const std::span<const std::uint8_t> file(bytes);
    // Reading these without a check relies on the minimum size tested above.
    const std::uint32_t string_table = *read_at<std::uint32_t>(file, 8);
    const std::uint32_t zone_table = *read_at<std::uint32_t>(file, 20);
    const std::uint32_t zone_index = *read_at<std::uint32_t>(file, 24);
    const std::uint32_t link_table = *read_at<std::uint32_t>(file, 28);
    const std::uint16_t default_offset = *read_at<std::uint16_t>(file, 48);
    const std::optional<guest_time_zone> fallback = read_tzdb_zone_record(file, string_table, zone_table, default_offset);

    if (const std::optional<std::uint16_t> count = read_at<std::uint16_t>(file, zone_index)) {
        for (std::uint32_t i = 0; i < *count; i++) {
            // The index is a 16-bit count, then one 16-bit record offset per zone, relative to the
            // zone table. An index that runs past the file ends the search, while a single
            // unreadable record is only passed over.
            const std::optional<std::uint16_t> record = read_at<std::uint16_t>(file, zone_index + 2ull + 2ull * i);
            if (!record) {
                break;
            }
            const std::optional<guest_time_zone> zone = read_tzdb_zone_record(file, string_table, zone_table, *record);
            if (zone && zone->name == host_zone) {
                return *zone;
            }
        }
    }
    if (const std::optional<std::uint16_t> count = read_at<std::uint16_t>(file, link_table)) {
        for (std::uint32_t i = 0; i < *count; i++) {
            // Each link takes four bytes: the offset of its name, then that of the zone record it
            // stands for.
            const std::uint64_t entry = link_table + 2ull + 4ull * i;
            const std::optional<std::uint16_t> name_offset = read_at<std::uint16_t>(file, entry);
            const std::optional<std::uint16_t> record = read_at<std::uint16_t>(file, entry + 2);
            if (!name_offset || !record) {
                break;
            }
            // A string that could not be read compares unequal, so its link is skipped.
            if (read_tzdb_string(file, string_table, *name_offset) != host_zone) {
                continue;
            }
            if (const std::optional<guest_time_zone> zone =
                    read_tzdb_zone_record(file, string_table, zone_table, *record)) {
                // Keeping the host's name matters to timezone_server::connect, which looks the
                // zone up again whenever the stored name differs from it.
                return {zone->id, host_zone};
            }
        }
    }
    if (fallback && fallback->id != 0) {
        LOG_WARN(service_timezone, "Host time zone '{}' is absent from the guest database; using guest default '{}' ({})",
            host_zone, fallback->name, fallback->id);
        return {fallback->id, host_zone};
    }
    return unknown;
}

std::vector<std::uint8_t> build_host_time_zone_rules(std::int32_t first_year, std::int32_t last_year) {
    const std::int32_t first = std::clamp(first_year, 0, last_encodable_year);
    // A last year before the first is raised to it, so 2020 to 2010 covers 2020 alone. The value
    // is kept without the upper limit, as the choice of the scan's end depends on it.
    const std::int32_t wanted_last = std::max(first, last_year);
    const std::int32_t last = std::min(wanted_last, last_encodable_year);

    const std::int64_t start = unix_seconds_of_year(std::max(first, first_scanned_year));
    // `end` is exclusive. Years 2024 to 2026 scan up to the start of 2027, and 2000 to 2500 up to
    // the start of 2101. Years 2200 to 2300 leave it equal to `start`, and 1800 to 1850 put it
    // before `start`; neither scans anything.
    std::int64_t end = start;
    if (wanted_last <= last_scanned_year) {
        end = unix_seconds_of_year(last + 1);
    } else if (first_year <= last_scanned_year) {
        end = unix_seconds_of_year(last_scanned_year + 1);
    }

    std::vector<offset_change> changes;
    if (end > start) {
        std::int32_t current = host_offset(start);
        for (std::int64_t window = start; window < end && changes.size() < max_time_zone_rules;) {
            const std::int64_t window_end = std::min(window + scan_window, end);
            std::int64_t from = window;
            // Several changes inside one window are each found: the search goes on from the last.
            while (host_offset(window_end) != current && changes.size() < max_time_zone_rules) {
                // The offset at `from` is already known to be `current`, so the change lies later.
                // Throughout the search the offset at `high` differs from `current` and the one
                // just before `low` equals it, so both meet on the first second of a change.
                std::int64_t low = from + 1;
                std::int64_t high = window_end;
                while (low < high) {
                    const std::int64_t middle = low + (high - low) / 2;
                    if (host_offset(middle) != current) {
                        high = middle;
                    } else {
                        low = middle + 1;
                    }
                }
                const std::int32_t after = host_offset(low);
                changes.push_back({low, current, after});
                current = after;
                // The next search starts from this change with its new offset, and the window is
                // finished once its end has that offset too.
                from = low;
            }
            window = window_end;
        }
    }

    // Zero-filled, so bytes that no put below touches reach the guest as 0. Two changes take 8 + 2
    // * 44 = 96 bytes.
    std::vector<std::uint8_t> out(time_zone_rules_header_size + time_zone_rule_size * changes.size(), 0);
    put<std::uint16_t>(out, 0, static_cast<std::uint16_t>(first));
    put<std::uint16_t>(out, 2, static_cast<std::uint16_t>(last));
    put<std::int16_t>(out, 4, offset_minutes(host_offset(unix_seconds_of_year(first))));
    // Fits in 16 bits because the scan stops at max_time_zone_rules.
    put<std::uint16_t>(out, 6, static_cast<std::uint16_t>(changes.size()));
    std::size_t at = time_zone_rules_header_size;
    for (const offset_change &change : changes) {
        const std::int64_t day = floor_div(change.at, seconds_per_day);
        const civil_date date = civil_from_days(day);
        const auto year = static_cast<std::int32_t>(date.year);
        // Each rule covers just the UTC year of its change, from the first second to the last, so
        // a yearly pattern becomes a separate rule for each change.
        put<std::int64_t>(out, at, guest_time(unix_seconds_of_year(year)));
        put<std::int64_t>(out, at + 12, guest_time(unix_seconds_of_year(year + 1) - 1));
        put<std::int16_t>(out, at + 24, offset_minutes(change.before));
        put<std::int16_t>(out, at + 26, offset_minutes(change.after));
        // Month and day count from 0, and the time is in minutes after 00:00 UTC. A change at
        // 1711846800, 2024-03-31 01:00 UTC, is stored as month 2, day 30 and minute 60.
        put<std::uint32_t>(out, at + 28, date.month - 1);
        put<std::uint8_t>(out, at + 36, static_cast<std::uint8_t>(date.day - 1));
        put<std::uint16_t>(out, at + 42, static_cast<std::uint16_t>((change.at - day * seconds_per_day) / 60));
        at += time_zone_rule_size;
    }
    return out;
}

} // namespace ulmaro::service
