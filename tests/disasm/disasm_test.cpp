/*
 * Checks the disassembler's text for single ARM and Thumb instructions, and its fallback for bytes
 * it cannot decode.
 */
#include "disasm/disasm.h"

#include <gtest/gtest.h>

#include <cstring>

using ulmaro::disasm;

namespace {

// The word is copied in host order, so on a little-endian host a 16-bit Thumb opcode sits in the
// first two bytes and a size of 2 hides the rest.
std::string of_word(disasm &d, std::uint32_t word, std::uint32_t address, bool thumb, std::size_t size) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return d.disassemble(bytes, size, address, thumb);
}

} // namespace

TEST(disasm, arm_and_thumb_lines) {
    disasm d;
    struct row {
        std::uint32_t word;
        bool thumb;
        std::size_t size;
        std::uint32_t address;
        const char *text;
    };
    // The branch row shows why the address matters: its offset of -8 from a PC reading 8 ahead
    // gives 0x400000 again.
    const row rows[] = {
        {0xE1A00001, false, 4, 0x1000, "mov r0, r1"},
        {0xE5921004, false, 4, 0x1000, "ldr r1, [r2, #4]"},
        {0xEAFFFFFE, false, 4, 0x00400000, "b #0x400000"},
        {0xEF000042, false, 4, 0x1000, "svc #0x42"},
        {0x00004608, true, 2, 0x1000, "mov r0, r1"},
        {0x0000DF07, true, 2, 0x1000, "svc #7"},
        // The switch back to ARM after Thumb works.
        {0xE2800001, false, 4, 0x1000, "add r0, r0, #1"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(of_word(d, r.word, r.address, r.thumb, r.size), r.text) << std::hex << r.word;
    }
}

TEST(disasm, undecodable_bytes_become_data) {
    disasm d;
    // The first half of a 32-bit Thumb instruction alone.
    const std::string text = of_word(d, 0xF000, 0x1000, true, 2);
    // Bytes are listed in memory order, so 0xF000 shows its low byte first.
    EXPECT_EQ(text, ".byte 0x00, 0xf0");
}
