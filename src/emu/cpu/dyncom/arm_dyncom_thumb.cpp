// Rewrites a 16-bit Thumb instruction into the ARM word that does the same,
// so that Thumb code runs through the ARM records.

#include "cpu/dyncom/arm_dyncom_trans.h"

namespace ulmaro::arm {

namespace {

// translate_instruction tests the returned status against the plain numbers 0 and 2, so these
// values must change together with it.
constexpr int thumb_undefined = 0;
constexpr int thumb_branch = 2;
constexpr int thumb_rewritten = 3;

// Takes the halfwords 0xB000 to 0xBFFF. A halfword that matches none of the tests is undefined,
// and arm is then left unwritten.
int miscellaneous(std::uint32_t h, std::uint32_t &arm) {
    const std::uint32_t rd = h & 7;
    const std::uint32_t op = (h >> 8) & 0xF;
    if (op == 0) {
        // Rotation field 15 rotates the immediate right by 30 bits, which multiplies it by four:
        // 0xB082 becomes 0xE24DDF02, SUB SP, SP, #8.
        arm = ((h & 0x80) ? 0xE24DDF00u : 0xE28DDF00u) | (h & 0x7F);
        return thumb_rewritten;
    }
    if (op == 0xE) {
        arm = 0xE1200070u | ((h >> 4) & 0xF) << 8 | (h & 0xF);
        return thumb_rewritten;
    }
    if (op == 2) {
        static constexpr std::uint32_t bases[4] = {0xE6BF0070, 0xE6AF0070, 0xE6FF0070, 0xE6EF0070};
        arm = bases[(h >> 6) & 3] | rd << 12 | ((h >> 3) & 7);
        return thumb_rewritten;
    }
    if ((h & 0xFFF7) == 0xB650) {
        arm = 0xF1010000u | ((h >> 3) & 1) << 9;
        return thumb_rewritten;
    }
    if ((h & 0xFFE8) == 0xB660) {
        arm = 0xF1080000u | ((h >> 4) & 1) << 18 | ((h >> 2) & 1) << 8 | ((h >> 1) & 1) << 7 | (h & 1) << 6;
        return thumb_rewritten;
    }
    if (op == 0xA) {
        static constexpr std::uint32_t bases[4] = {0xE6BF0F30, 0xE6BF0FB0, 0, 0xE6FF0FB0};
        const std::uint32_t kind = (h >> 6) & 3;
        if (kind == 2)
            return thumb_undefined;
        arm = bases[kind] | rd << 12 | ((h >> 3) & 7);
        return thumb_rewritten;
    }
    // A nonzero low nibble fails this test and the one after it, so it ends as undefined.
    if ((h >> 8) == 0xBF && (h & 0xF) == 0 && h < 0xBF41) {
        arm = 0xE320F000u | ((h >> 4) & 0xF);
        return thumb_rewritten;
    }
    // The mask leaves bit 11 (pop) and bit 8 (LR or PC) free, and together they index the table.
    // An empty list without LR or PC is undefined. 0xB510 becomes 0xE92D4010, PUSH {R4, LR}.
    if ((h & 0xF600) == 0xB400 && (h & 0x1FF) != 0) {
        static constexpr std::uint32_t bases[4] = {0xE92D0000, 0xE92D4000, 0xE8BD0000, 0xE8BD8000};
        arm = bases[((h >> 11) & 1) << 1 | ((h >> 8) & 1)] | (h & 0xFF);
        return thumb_rewritten;
    }
    return thumb_undefined;
}

// Each form pairs an ARM base word with a register layout: 0 is Rd = Rd op Rm, 1 a shift of Rd by
// a register, 2 a negation as RSBS Rd, Rm, #0, and the default a multiply. For example 0x4091 has
// index 2 and layout 1 and becomes 0xE1B01211, MOVS R1, R1, LSL R2.
std::uint32_t data_processing(std::uint32_t h) {
    struct form {
        std::uint32_t base;
        int kind;
    };
    static constexpr form forms[16] = {
        {0xE0100000, 0}, {0xE0300000, 0}, {0xE1B00010, 1}, {0xE1B00030, 1}, {0xE1B00050, 1}, {0xE0B00000, 0},
        {0xE0D00000, 0}, {0xE1B00070, 1}, {0xE1100000, 0}, {0xE2700000, 2}, {0xE1500000, 0}, {0xE1700000, 0},
        {0xE1900000, 0}, {0xE0100090, 3}, {0xE1D00000, 0}, {0xE1F00000, 0},
    };
    const std::uint32_t rd = h & 7;
    const std::uint32_t rm = (h >> 3) & 7;
    const form &f = forms[(h >> 6) & 0xF];
    switch (f.kind) {
    case 0:
        return f.base | rd << 16 | rd << 12 | rm;
    case 1:
        return f.base | rd << 12 | rm << 8 | rd;
    case 2:
        return f.base | rm << 16 | rd << 12;
    default:
        return f.base | rd << 16 | rd << 8 | rm;
    }
}

} // namespace

// The fetched word is the aligned one holding the address, and bit 1 of the address picks its
// half. For a branch or an undefined halfword arm stays unwritten; the caller builds branch
// records from the halfword itself.
int thumb_to_arm(std::uint32_t address, std::uint32_t fetched, std::uint32_t &arm, std::uint32_t &size) {
    size = 2;
    const std::uint32_t h = (address & 2) ? fetched >> 16 : fetched & 0xFFFF;
    const std::uint32_t rd = h & 7;
    const std::uint32_t imm8 = h & 0xFF;
    switch (h >> 11) {
    case 0:
    case 1:
    case 2:
        // The top five bits 0, 1 and 2 equal the ARM shift types LSL, LSR and ASR, so they go
        // straight into bits 6 and 5.
        arm = 0xE1B00000u | (h >> 11) << 5 | rd << 12 | ((h >> 6) & 0x1F) << 7 | ((h >> 3) & 7);
        return thumb_rewritten;
    case 3: {
        static constexpr std::uint32_t bases[4] = {0xE0900000, 0xE0500000, 0xE2900000, 0xE2500000};
        arm = bases[(h >> 9) & 3] | ((h >> 3) & 7) << 16 | rd << 12 | ((h >> 6) & 7);
        return thumb_rewritten;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
        static constexpr std::uint32_t bases[4] = {0xE3B00000, 0xE3500000, 0xE2900000, 0xE2500000};
        const std::uint32_t r = (h >> 8) & 7;
        arm = bases[(h >> 11) & 3] | r << 16 | r << 12 | imm8;
        return thumb_rewritten;
    }
    case 8: {
        if (!(h & 0x400)) {
            arm = data_processing(h);
            return thumb_rewritten;
        }
        const std::uint32_t op = (h >> 8) & 3;
        // Bit 7 extends Rd to the high registers, so Rd can be R15: 0x46F7 becomes 0xE1A0F00E, MOV
        // PC, LR, whose record must then end its block.
        const std::uint32_t d = rd + ((h & 0x80) ? 8 : 0);
        const std::uint32_t rm = (h >> 3) & 0xF;
        switch (op) {
        case 3:
            arm = (h & 0x80) ? (0xE1200030u | rm) : (0xE12FFF10u | rm);
            break;
        case 2:
            arm = 0xE1A00000u | d << 12 | rm;
            break;
        case 1:
            arm = 0xE1500000u | d << 16 | rm;
            break;
        default:
            arm = 0xE0800000u | d << 16 | d << 12 | rm;
            break;
        }
        return thumb_rewritten;
    }
    case 9:
        arm = 0xE59F0000u | ((h >> 8) & 7) << 12 | imm8 << 2;
        return thumb_rewritten;
    case 10:
    case 11: {
        static constexpr std::uint32_t bases[8] = {0xE7800000, 0xE18000B0, 0xE7C00000, 0xE19000D0,
                                                   0xE7900000, 0xE19000B0, 0xE7D00000, 0xE19000F0};
        arm = bases[(h >> 9) & 7] | ((h >> 3) & 7) << 16 | rd << 12 | ((h >> 6) & 7);
        return thumb_rewritten;
    }
    case 12:
    case 13:
    case 14:
    case 15: {
        static constexpr std::uint32_t bases[4] = {0xE5800000, 0xE5900000, 0xE5C00000, 0xE5D00000};
        const std::uint32_t which = (h >> 11) & 3;
        // Word offsets count in fours and byte offsets in ones: 0x6848 becomes 0xE5910004, LDR R0,
        // [R1, #4].
        const std::uint32_t offset = ((h >> 6) & 0x1F) << (which < 2 ? 2 : 0);
        arm = bases[which] | ((h >> 3) & 7) << 16 | rd << 12 | offset;
        return thumb_rewritten;
    }
    case 16:
    case 17:
        // The ARM halfword form splits the offset into two nibbles. A field of 9 means 18 bytes,
        // 0x12: 1 goes to bits 11 to 8 and 2 to bits 3 to 0.
        arm = ((h & 0x800) ? 0xE1D000B0u : 0xE1C000B0u) | ((h >> 3) & 7) << 16 | rd << 12 | ((h >> 9) & 3) << 8 |
              ((h >> 6) & 7) << 1;
        return thumb_rewritten;
    case 18:
    case 19:
        arm = ((h & 0x800) ? 0xE59D0000u : 0xE58D0000u) | ((h >> 8) & 7) << 12 | imm8 << 2;
        return thumb_rewritten;
    case 20:
    case 21:
        // translate_arm_word recognises the R15 form by this exact bit pattern, so the two must
        // stay in step.
        arm = ((h & 0x800) ? 0xE28D0F00u : 0xE28F0F00u) | ((h >> 8) & 7) << 12 | imm8;
        return thumb_rewritten;
    case 22:
    case 23:
        return miscellaneous(h, arm);
    case 24:
    case 25: {
        const std::uint32_t rn = (h >> 8) & 7;
        // A load whose base is in the register list keeps the loaded value, so it uses the form
        // without writeback.
        if (h & 0x800)
            arm = rn << 16 | imm8 | ((imm8 & (1u << rn)) ? 0xE8900000u : 0xE8B00000u);
        else
            arm = 0xE8A00000u | rn << 16 | imm8;
        return thumb_rewritten;
    }
    case 26:
    case 27: {
        const std::uint32_t cond = (h >> 8) & 0xF;
        if (cond == 0xF) {
            arm = (imm8 == 0x18 || imm8 == 0xFE) ? 0xEF180000u : (0xEF000000u | imm8);
            return thumb_rewritten;
        }
        if (cond == 0xE)
            return thumb_undefined;
        return thumb_branch;
    }
    case 28:
        return thumb_branch;
    case 29:
        return (h & 1) ? thumb_undefined : thumb_branch;
    default:
        return thumb_branch;
    }
}

} // namespace ulmaro::arm
