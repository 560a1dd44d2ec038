#pragma once

// The emulated phone lives in the host's time zone. The guest's time zone database serves only
// to find the guest's numeric id and name for the host zone; every offset comes from the host
// clock. The rules handed to the guest are found by scanning the host clock for offset changes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ulmaro {
class io_system;
}

namespace ulmaro::service {

struct guest_time_zone {
    std::uint32_t id = 0;
    std::string name;
};

// At most this many changes go into one set of rules.
inline constexpr std::size_t max_time_zone_rules = 32767;
inline constexpr std::size_t time_zone_rule_size = 44;
inline constexpr std::size_t time_zone_rules_header_size = 8;

// The host zone in "z:\private\1020383e\tzdb.dbz": a zone of that full name, else a link of
// that name (the host name kept), else the database's default zone (the host name kept), else 0.
guest_time_zone find_guest_time_zone(io_system *io, const std::string &host_zone);

// Bounded reads of the database bytes; nothing when the record or string does not fit.
std::optional<std::string> read_tzdb_string(std::span<const std::uint8_t> file, std::uint32_t string_table,
    std::uint32_t string_offset);
std::optional<guest_time_zone> read_tzdb_zone_record(std::span<const std::uint8_t> file, std::uint32_t string_table,
    std::uint32_t zone_table, std::uint32_t record_offset);

// The host zone's offset changes between the years, encoded as the guest's rules: a header
// {first year, last year, offset in minutes at the first year's start, count}, then one 44-byte
// rule per change. Only 1900 to 2100 are scanned.
std::vector<std::uint8_t> build_host_time_zone_rules(std::int32_t first_year, std::int32_t last_year);

// Unix seconds of 1 January 00:00 UTC of the year, and the UTC year of Unix seconds.
std::int64_t unix_seconds_of_year(std::int32_t year);
std::int32_t utc_year_of(std::int64_t unix_seconds);

} // namespace ulmaro::service
