/*
 * Covers parsing of host and port texts, the rules for host names and patterns, and the lookup
 * that joins them. The state's host table maps a name or wildcard pattern to an address text, and
 * find_host picks an entry and returns that text parsed, or nothing.
 */
#include "config/host_address.h"
#include "config/state.h"

#include <gtest/gtest.h>

#include <string>

using namespace ulmaro;
using config::host_address;

TEST(host_address, parse_values) {
    struct value_case {
        const char *text;
        std::optional<host_address> expected;
    };
    // Brackets call for a port after them, while a bare IPv6 address has none. Ports run from 1 to
    // 65535. A name made of digits and dots has to be a full IPv4 address, so 123.4 fails.
    const value_case cases[] = {
        {"[::1]:8080", host_address{"::1", 8080, true}},
        {"[::1]", std::nullopt},
        {"[]:80", std::nullopt},
        {"[::1]80", std::nullopt},
        {"::1", host_address{"::1", 0, false}},
        {"10.0.0.1:80", host_address{"10.0.0.1", 80, true}},
        {" Example.COM. ", host_address{"example.com", 0, false}},
        {"example.com:65535", host_address{"example.com", 65535, true}},
        {"example.com:0", std::nullopt},
        {"example.com:65536", std::nullopt},
        {"example.com:080x", std::nullopt},
        {"example.com:", std::nullopt},
        {"123.4", std::nullopt},
        {"999.1.1.1", std::nullopt},
        {"bad host", std::nullopt},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(config::parse_host_address(c.text), c.expected) << c.text;
        EXPECT_EQ(config::is_host_address(c.text), c.expected.has_value()) << c.text;
    }
}

TEST(host_address, names_and_patterns) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
    // name accepted. One more character leaves every label within 63 but breaks the total.
    std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    const std::pair<std::string, bool> names[] = {
        {"a-b_c.example", true}, {"-edge-.x", true}, {name253, true},       {name253 + "b", false},
        {label63, true},         {label63 + "a", false}, {"a..b", false},   {".a", false},
        {"a.", false},           {"", false},           {"a b", false},     {"*.a", false},
    };
    for (const auto &[name, valid] : names) {
        EXPECT_EQ(config::is_valid_hostname(name), valid) << name;
    }
    EXPECT_TRUE(config::is_valid_host_pattern("*.example.com"));
    EXPECT_TRUE(config::is_valid_host_pattern("example.com"));
    EXPECT_FALSE(config::is_valid_host_pattern("*."));
    EXPECT_FALSE(config::is_valid_host_pattern("**.a"));
    EXPECT_EQ(config::normalize_host_name("\t Host.Name.\r\n"), "host.name");
    EXPECT_EQ(config::normalize_host_name("  "), "");
}

TEST(host_address, lookup_exact_and_wildcards) {
    config::state s;
    s.hosts = {
        {"*.b.c", "10.0.0.1:80"},
        {"*.a.b.c", "10.0.0.2"},
        {"exact.a.b.c", "[::1]:99"},
        {"  Spaced.B.C. ", "10.0.0.3"},
        {"broken.example", "not a host"},
    };
    // Both patterns fit this name, and the one with the longer suffix is expected.
    EXPECT_EQ(s.find_host("x.a.b.c"), (host_address{"10.0.0.2", 0, false}));
    // A wildcard may stand for several labels, here y.x.
    EXPECT_EQ(s.find_host("y.x.a.b.c"), (host_address{"10.0.0.2", 0, false}));
    EXPECT_EQ(s.find_host("x.b.c"), (host_address{"10.0.0.1", 80, true}));
    // A pattern does not cover its own bare suffix: at least one label must come before it.
    EXPECT_EQ(s.find_host("b.c"), std::nullopt);
    // An exact entry wins over patterns met before it; case, blanks and one trailing dot don't count.
    EXPECT_EQ(s.find_host("EXACT.a.b.c."), (host_address{"::1", 99, true}));
    EXPECT_EQ(s.find_host("spaced.b.c"), (host_address{"10.0.0.3", 0, false}));
    // The entry is found by name, but its value does not parse, so the caller gets nothing.
    EXPECT_EQ(s.find_host("broken.example"), std::nullopt);
    EXPECT_EQ(s.find_host("elsewhere.org"), std::nullopt);
}
