#pragma once

// Host names, host patterns and "host[:port]" values of the hosts table in config.yml.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ulmaro::config {

struct host_address {
    std::string host;
    std::uint16_t port = 0;
    bool has_port = false;

    friend bool operator==(const host_address &, const host_address &) = default;
};

// Trims blanks, tabs and line ends, drops one trailing '.', lower-cases byte by byte.
std::string normalize_host_name(std::string name);
// 1 to 253 bytes of dot-separated labels of 1 to 63 letters, digits, '-' or '_'.
bool is_valid_hostname(const std::string &text);
// A valid host name, or "*." followed by one.
bool is_valid_host_pattern(const std::string &text);
// "host", "host:port", "1.2.3.4", "::1" or "[::1]:port"; the host normalised, the port 1..65535.
std::optional<host_address> parse_host_address(const std::string &text);
bool is_host_address(const std::string &text);

// The address the table gives for a name: an exact entry wins, else the longest matching
// "*.suffix" pattern (the first of equal length in table order).
std::optional<host_address> find_host_in(const std::map<std::string, std::string> &hosts, const std::string &name);

} // namespace ulmaro::config
