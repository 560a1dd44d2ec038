#pragma once

// The fixtures make_resources.py writes, and the facts it records about them.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace ulmaro::test {

inline std::string resource_fixture(const std::string &relative) {
    return std::string(ULMARO_TEST_RESOURCE_DIR) + "/" + relative;
}

inline std::vector<std::uint8_t> fixture_bytes(const std::string &relative) {
    const std::string s = read_file(resource_fixture(relative));
    return {s.begin(), s.end()};
}

// The fields after the kind of every fact of that kind.
inline std::vector<std::vector<std::string>> facts_of(const std::string &kind) {
    std::ifstream in(resource_fixture("expected.txt"));
    std::vector<std::vector<std::string>> facts;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != kind) {
            continue;
        }
        std::vector<std::string> fields;
        for (std::string w; words >> w;) {
            fields.push_back(w);
        }
        facts.push_back(fields);
    }
    return facts;
}

// Hexadecimal bytes; "-" stands for none.
inline std::vector<std::uint8_t> fact_bytes(const std::string &hex) {
    return hex == "-" ? std::vector<std::uint8_t>{} : from_hex(hex);
}

} // namespace ulmaro::test
