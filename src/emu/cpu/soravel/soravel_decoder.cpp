// Sorts one ARM word or Thumb halfword into an instruction kind and a
// condition for the soravel general path; the first matching test decides.

#include "cpu/dyncom/arm_dyncom_trans.h"
#include "cpu/soravel/soravel_interpreter.h"

namespace ulmaro::arm::soravel {

namespace {

// Extracts the field from bit hi down to bit lo, both included: bits(0xE3A01005, 15, 12) is 1. The
// field must be narrower than 32 bits, since shifting 1u by 32 is undefined.
constexpr std::uint32_t bits(std::uint32_t w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// Handles words whose condition field is 15. Whatever no test accepts becomes kind 1, which the
// executor raises as undefined; kind 16 merely moves the PC on.
std::uint32_t decode_unconditional(std::uint32_t w) {
    if (bits(w, 27, 25) == 5) {
        return 5;
    }
    if ((w & 0xFD70F000) == 0xF550F000 && (!(w & (1u << 25)) || !(w & 0x10))) {
        return 16;
    }
    if (w == 0xF57FF01F) {
        return 15;
    }
    if ((w & 0xFFFFFDFF) == 0xF1010000) {
        return 42;
    }
    if ((w & 0xFFF1FE20) == 0xF1000000) {
        const bool m = w & (1u << 17);
        const std::uint32_t flags = bits(w, 8, 6);
        const std::uint32_t imod = bits(w, 19, 18);
        // A mode number without the M bit is refused, and so are flags named without an interrupt
        // change or a change that names no flag.
        if ((m || bits(w, 4, 0) == 0) && ((imod == 0 && m && flags == 0) || ((imod & 2) && flags != 0))) {
            return 16;
        }
        return 1;
    }
    return 1;
}

// Narrow patterns come first because the broad tests for kinds 2 and 3 near the end would take
// many of the same words. A register field that a form cannot use fails its test, and the word
// falls through to the later ones.
std::uint32_t decode_conditional(std::uint32_t w) {
    const std::uint32_t rn = bits(w, 19, 16), rd = bits(w, 15, 12), rs = bits(w, 11, 8), rm = bits(w, 3, 0);
    const bool p = w & (1u << 24), wb = w & (1u << 21);
    if ((w & 0x0FFFFFF0) == 0x012FFF20 || (w & 0x0FFFFFD0) == 0x012FFF10) return 6;
    if ((w & 0x0FF000F0) == 0x01200070) return 41;
    if ((w & 0x0FFF0FF0) == 0x06BF0F30 || (w & 0x0FBF0FF0) == 0x06BF0FB0) return 38;
    if ((w & 0x0F8003F0) == 0x06800070 && bits(w, 21, 20) != 1) return 39;
    // Bit 20 is clear for loads and stores alike here; bit 5 tells them apart in the executor. Rd
    // must be even and at most 12, so the pair Rd, Rd+1 ends below the PC.
    if ((w & 0x0E1000D0) == 0x000000D0 && !(!p && wb) && !(rd & 1) && rd <= 12 &&
        ((w & (1u << 22)) || (rs == 0 && rm != 15)))
        return 40;
    if ((w & 0x0FF000F0) == 0x01600010) return 29;
    if ((w & 0x0F900FF0) == 0x01000050) return 36;
    if ((w & 0x0FF00030) == 0x06800010) return 33;
    if ((w & 0x0FA00030) == 0x06A00010 || (w & 0x0FB00FF0) == 0x06A00F30) return 34;
    if ((w & 0x0FF000F0) == 0x07800010) return 35;
    if ((w & 0x0FF00FF0) == 0x06800FB0) return 32;
    if ((w & 0x0F800F10) == 0x06000F10 && bits(w, 21, 20) != 0) {
        const std::uint32_t op2 = bits(w, 7, 5);
        if (op2 <= 4 || op2 == 7) return 31;
    }
    if ((w & 0x0F900090) == 0x01000080) return 30;
    if ((w & 0x0FB00090) == 0x07000010 && rm != 15 && rs != 15 && rn != 15 &&
        (!(w & (1u << 22)) || (rd != 15 && rd != rn)))
        return 43;
    if ((w & 0x0FB00FF0) == 0x01000090 && rm != 15 && rd != 15 && rn != 15 && rn != rd && rn != rm) return 44;
    if ((w & 0x0FFFFFF0) == 0x0320F000 && bits(w, 3, 0) < 5) return 16;
    if ((w & 0x0FFF0FFF) == 0x0E1D0F70 && rd != 15) return 45;
    {
        const std::uint32_t m = w & 0x0FFF0FFF;
        if (m == 0x0E070F95 || m == 0x0E070F9A || m == 0x0E070FBA) return 46;
    }
    if ((w & 0x0FEF0FFF) == 0x0E0D0F50 && rd != 15) return 37;
    // The value 0x02F under mask 0x12F is a single-precision pair starting at word 31, whose
    // second half would lie past the 32 singles.
    if ((w & 0x0FE00ED0) == 0x0C400A10 && (w & 0x12F) != 0x02F && rn != 15 && rd != 15 &&
        (!(w & (1u << 20)) || rn != rd))
        return 25;
    // Has to precede the kind 27 test, which accepts these words too, with b as 16 or 17.
    if ((w & 0x0FBF0F50) == 0x0EB80B40) return 26;
    if (vfp_data_processing_supported(w)) return 27;
    if (vfp_transfer_multiple_supported(w)) return 28;
    if (((w & 0x0FE00F7F) == 0x0E000A10 || (w & 0x0FC00F7F) == 0x0E000B10) && rd != 15) return 22;
    if ((w & 0x0FF00FFF) == 0x0EF00A10 && rd != 15) {
        if (rn == 0 || rn == 6 || rn == 7) return 45;
        if (rn == 1) return 23;
    }
    if ((w & 0x0FEF0FFF) == 0x0EE10A10 && ((w & (1u << 20)) || rd != 15)) return 23;
    if ((w & 0x0F200E00) == 0x0D000A00) return 24;
    if ((w & 0x0F900FFF) == 0x01900F9F && rd != 15) return 13;
    if ((w & 0x0F900FF0) == 0x01800F90 && rm != 15) return 14;
    if ((w & 0x0FFF0FFF) == 0x010F0000) return 17;
    // With rn == 0 no status field is selected. The hints of that form were taken above as kind
    // 16, and the rest end as kind 1 below.
    if ((((w & 0x0FF0FFF0) == 0x0120F000 && rm != 15) || (w & 0x0FF0F000) == 0x0320F000) && rn != 0) return 18;
    if ((w & 0x0FF000F0) == 0x00400090) return 20;
    if ((w & 0x0FF000D0) == 0x07500010 || ((w & 0x0FF000D0) == 0x075000D0 && rd != 15)) return 21;
    if ((w & 0x0F8000F0) == 0x00800090) return 19;
    if ((w & 0x0FC000F0) == 0x00000090) return 7;
    if (bits(w, 27, 25) == 0 && (w & 0x80) && (w & 0x10) && bits(w, 6, 5) != 0 &&
        ((w & (1u << 20)) || bits(w, 6, 5) == 1) &&
        !(!p && wb && (rn == rd || rn == 15 || rd == 15 || (!(w & (1u << 22)) && (rs != 0 || rm == 15)))))
        return 8;
    if (bits(w, 27, 26) == 0) {
        if ((bits(w, 24, 23) == 2 && !(w & (1u << 20))) || (!(w & (1u << 25)) && (w & 0x80) && (w & 0x10))) {
            return 1;
        }
        return 2;
    }
    if (bits(w, 27, 26) == 1) {
        return ((w & (1u << 25)) && (w & 0x10)) ? 1 : 3;
    }
    // Bit 22 must be clear and the register list non-empty, so the executor always has at least
    // one word to transfer.
    if ((w & 0x0E400000) == 0x08000000 && (w & 0xFFFF) != 0) return 4;
    if (bits(w, 27, 24) == 15) return 12;
    return 1;
}

}  // namespace

bool vfp_data_processing_supported(std::uint32_t w) {
    if ((w & 0x0F000E10) != 0x0E000A00) {
        return false;
    }
    const bool b23 = w & (1u << 23), b21 = w & (1u << 21), b20 = w & (1u << 20), b6 = w & 0x40;
    if (!b23) {
        return true;
    }
    if (!b21 && !b20) {
        return !b6;
    }
    if (b21 && b20 && b6) {
        // Joins bits 19-16 with bit 7 into one operation number: 0x0EB50A40 gives 5 * 2 + 0 = 10,
        // a comparison with zero, which is accepted only with an empty operand field.
        const std::uint32_t b = bits(w, 19, 16) * 2 + bits(w, 7, 7);
        switch (b) {
        case 0: case 1: case 2: case 3: case 8: case 9: case 15: case 16: case 17: case 24: case 25: case 26: case 27:
            return true;
        case 10: case 11:
            return (w & 0x2F) == 0;
        default:
            return false;
        }
    }
    return false;
}

bool vfp_transfer_multiple_supported(std::uint32_t w) {
    if ((w & 0x0E000E00) != 0x0C000A00 || bits(w, 19, 16) == 15) {
        return false;
    }
    const bool p = w & (1u << 24), u = w & (1u << 23), wb = w & (1u << 21);
    // Leaves two addressing forms: increment after, with or without write-back, and decrement
    // before with write-back.
    if (p == u || (p && !wb)) {
        return false;
    }
    const std::uint32_t imm8 = w & 0xFF, vd = bits(w, 15, 12), d = bits(w, 22, 22);
    if (w & 0x100) {
        // An odd count transfers one word less, so imm8 = 5 gives n = 4. The range must end within
        // the 64 register words: d = 1, vd = 8, n = 32 gives 80 and is refused.
        const std::uint32_t n = imm8 & ~1u;
        return n >= 2 && n <= 32 && d * 32 + vd * 2 + n <= 64;
    }
    return imm8 != 0 && vd * 2 + d + imm8 <= 32;
}

decoded_instruction decode_instruction(std::uint32_t word, bool thumb) {
    if (thumb) {
        const std::uint32_t h = word & 0xFFFF;
        if ((h & 0xFF00) == 0xBE00) return make_decoded(h, 41, 14);
        if (h >> 12 == 0xD && bits(h, 11, 8) < 14) return make_decoded(h, 9, bits(h, 11, 8));
        if (h >> 11 == 0x1C) return make_decoded(h, 9, 14);
        if (h >> 11 == 0x1E) return make_decoded(h, 10, 14);
        if (h >> 11 == 0x1F || (h >> 11 == 0x1D && !(h & 1))) return make_decoded(h, 11, 14);
        // Rebuilt as the ARM form with the register from bits 6-3: 0x4798 becomes 0xE12FFF33. The
        // executor still sees size 2 and so sets bit 0 of the link value.
        if ((h & 0xFF87) == 0x4780) return make_decoded(0xE12FFF30 | ((h >> 3) & 0xF), 6, 14);
        std::uint32_t arm = 0, size = 0;
        if (thumb_to_arm(0, h, arm, size) == 3) {
            return decode_instruction(arm, false);
        }
        return make_decoded(h, 1, 14);
    }
    const std::uint32_t cond = word >> 28;
    std::uint32_t kind = cond == 15 ? decode_unconditional(word) : decode_conditional(word);
    // Overrides the result for conditional branches, which decode_conditional has no test for and
    // returns as kind 1.
    if (bits(word, 27, 25) == 5) {
        kind = 5;
    }
    // Setting flags with the PC as destination is the exception-return form, which is treated as
    // undefined here.
    if (kind == 2 && (word & (1u << 20)) && bits(word, 15, 12) == 15) {
        kind = 1;
    }
    return make_decoded(word, kind, cond);
}

}  // namespace ulmaro::arm::soravel
