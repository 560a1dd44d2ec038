/*
 * Reads the test fonts from the fixture directory as raw bytes and looks up what expected.txt
 * records about them, so a test can compare an adapter's answers with values obtained
 * independently of it.
 */
#pragma once

// The font fixtures make_fonts.py writes, and the facts fontTools read in them.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

inline std::string font_fixture(const std::string &name) {
    return std::string(ULMARO_FONT_FIXTURE_DIR) + "/" + name;
}

inline std::vector<std::uint8_t> font_bytes(const std::string &name) {
    // A missing file is not reported here: the stream yields nothing and the caller gets an empty
    // vector.
    std::ifstream in(font_fixture(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The facts of one kind about one file, each as its fields after the file name.
inline std::vector<std::vector<std::string>> font_facts(const std::string &kind, const std::string &file) {
    std::ifstream in(font_fixture("expected.txt"));
    std::vector<std::vector<std::string>> result;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        // Empty fields between two tabs are kept, so later fields hold their positions.
        for (std::string f; std::getline(split, f, '\t');) {
            fields.push_back(f);
        }
        if (fields.size() >= 2 && fields[0] == kind && fields[1] == file) {
            result.emplace_back(fields.begin() + 2, fields.end());
        }
    }
    return result;
}

inline std::vector<std::uint8_t> font_hex(const std::string &hex) {
    std::vector<std::uint8_t> out;
    // Two digits make one byte, "00ff" giving 0x00 and 0xFF; an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Packs the first letter into the highest byte, so "cmap" is 0x636D6170. The cast to an unsigned
// byte stops a negative char from spreading into the higher bits.
inline constexpr std::uint32_t tag_of(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
        (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

} // namespace ulmaro::test
