// Immediate ranges of the encoders, one row per form: the largest value each can
// encode gives llvm-mc's word, and one past it, which llvm-mc refuses too, writes
// nothing and logs why.

#include "armemitter_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace armemitter_test;

namespace {

// Checks both sides of an immediate's limit, with llvm-mc as the judge of where that limit lies.
// The rows hold the same two instructions twice, as assembler text and as emitter calls.
// check_boundaries first has llvm-mc assemble the accepted texts in one batch and refuse the
// others in a second batch, then runs the two calls of a row on separate emitters. The accepted
// call must match the reference word without logging, and the refused one must write nothing and
// log one error. The two tests supply the rows, load and store offsets in one and the remaining
// immediates in the other.
struct boundary {
    const char *largest;  // the largest encodable form, in llvm-mc's syntax
    std::function<void(armx_emitter &)> emit_largest;
    const char *past;     // one past it
    std::function<void(armx_emitter &)> emit_past;
    // Given without its level, since check_boundaries puts "error|" in front before comparing.
    const char *message;  // what the emitter logs for it
};

// The two emit arguments are pasted into lambda bodies, so they have to name the emitter e. Commas
// inside the call's parentheses are fine, but a comma outside parentheses would split the macro
// argument.
#define B(largest, emit_largest, past, emit_past, message)                                                     \
    boundary{largest, [](armx_emitter &e) { emit_largest; }, past, [](armx_emitter &e) { emit_past; }, message}

u32 minus(int v) {
    // Does not negate: it passes a negative offset through the unsigned parameter with its bits
    // unchanged, so -4096 becomes 0xFFFFF000. The encoder reads it as signed again, as the message
    // "LDR cannot encode the immediate -4096" shows.
    return static_cast<u32>(v);
}

void check_boundaries(const std::vector<boundary> &rows) {
    std::vector<std::string> largest, past;
    for (const auto &row : rows) {
        largest.emplace_back(row.largest);
        past.emplace_back(row.past);
    }
    const ulmaro::test::assembled reference = ulmaro::test::assemble_arm(largest);
    // Word i is matched with row i below, which works only if each text gives exactly one word.
    // The check is fatal because a shorter list would be indexed past its end.
    ASSERT_EQ(reference.words.size(), rows.size()) << reference.errors;
    // llvm-mc must refuse every one-past form, each on its own line.
    const ulmaro::test::assembled refused = ulmaro::test::assemble_arm(past);
    EXPECT_TRUE(refused.words.empty());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_NE(refused.errors.find(":" + std::to_string(i + 1) + ":"), std::string::npos) << rows[i].past;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const boundary &row = rows[i];
        {
            // The inner scope ends this capture before the next one starts, so the refused call's
            // messages are collected on their own.
            captured_log log;
            code_buffer buf;
            // Without the flag the NEON rows would log a message about the CPU and fail the check
            // for an empty log.
            buf.emit.has_neon = true;
            row.emit_largest(buf.emit);
            EXPECT_EQ(buf.words(), std::vector<u32>{reference.words[i]}) << row.largest;
            EXPECT_TRUE(log.messages().empty()) << row.largest;
        }
        captured_log log;
        code_buffer buf;
        buf.emit.has_neon = true;
        row.emit_past(buf.emit);
        EXPECT_TRUE(buf.words().empty()) << row.past;
        // Comparing the whole list also rejects a second message for the same call.
        EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("error|") + row.message}) << row.past;
    }
}

} // namespace

// The limits follow from the field widths. Word and byte transfers have 12 bits, so 4095; halfword
// and signed transfers have 8, so 255; VFP transfers have 8 bits counted in words, so 255 * 4 =
// 1020. The sign is a separate add bit, which makes the negative limits the same size. VLDR and
// VSTR report the offset in hex, so 1024 appears as 00000400.
TEST(armemitter_range, load_and_store_offsets) {
    // The three flags after an offset select the addressing mode: true, true, true goes with the
    // "!" texts and true, false, false with the post-indexed ones. The shift limits differ by
    // type, as LSL ends at 31 while ASR reaches 32, which the architecture encodes as 0.
    check_boundaries({
        B("ldr r0, [r1, #4095]", e.ldr(R0, R1, 4095u), "ldr r0, [r1, #4096]", e.ldr(R0, R1, 4096u),
          "LDR cannot encode the immediate 4096"),
        B("ldr r0, [r1, #-4095]", e.ldr(R0, R1, minus(-4095)), "ldr r0, [r1, #-4096]", e.ldr(R0, R1, minus(-4096)),
          "LDR cannot encode the immediate -4096"),
        B("str r2, [r3, #4095]!", e.str(R2, R3, 4095u, true, true, true), "str r2, [r3, #4096]!",
          e.str(R2, R3, 4096u, true, true, true), "STR cannot encode the immediate 4096"),
        B("ldrb r0, [r1], #-4095", e.ldrb(R0, R1, minus(-4095), true, false, false), "ldrb r0, [r1], #-4096",
          e.ldrb(R0, R1, minus(-4096), true, false, false), "LDRB cannot encode the immediate -4096"),
        B("strb r0, [r1, #4095]", e.strb(R0, R1, 4095u), "strb r0, [r1, #4096]", e.strb(R0, R1, 4096u),
          "STRB cannot encode the immediate 4096"),
        B("ldrh r0, [r1, #255]", e.ldrh(R0, R1, 255u), "ldrh r0, [r1, #256]", e.ldrh(R0, R1, 256u),
          "LDRH cannot encode the immediate 256"),
        B("strh r0, [r1, #-255]!", e.strh(R0, R1, minus(-255), true, true, true), "strh r0, [r1, #-256]!",
          e.strh(R0, R1, minus(-256), true, true, true), "STRH cannot encode the immediate -256"),
        B("ldrsb r0, [r1], #255", e.ldrsb(R0, R1, 255u, true, false, false), "ldrsb r0, [r1], #256",
          e.ldrsb(R0, R1, 256u, true, false, false), "LDRSB cannot encode the immediate 256"),
        B("ldrsh r0, [r1, #-255]", e.ldrsh(R0, R1, minus(-255)), "ldrsh r0, [r1, #-256]",
          e.ldrsh(R0, R1, minus(-256)), "LDRSH cannot encode the immediate -256"),
        B("ldr r0, [r1, r2, lsl #31]", e.ldr(R0, R1, operand2(R2, ST_LSL, u8(31))), "ldr r0, [r1, r2, lsl #32]",
          e.ldr(R0, R1, operand2(R2, ST_LSL, u8(32))), "LDR cannot encode the immediate 32"),
        B("str r0, [r1, r2, asr #32]", e.str(R0, R1, operand2(R2, ST_ASR, u8(32))), "str r0, [r1, r2, asr #33]",
          e.str(R0, R1, operand2(R2, ST_ASR, u8(33))), "STR cannot encode the immediate 33"),
        B("ldr r0, [pc, #4095]", e.ldr_literal(R0, 4095, true), "ldr r0, [pc, #4096]", e.ldr_literal(R0, 4096, true),
          "LDR cannot encode the immediate 4096"),
        B("vldr s0, [r1, #1020]", e.VLDR(S0, R1, 1020), "vldr s0, [r1, #1024]", e.VLDR(S0, R1, 1024),
          "VLDR: Bad offset 00000400"),
        B("vstr d1, [r1, #-1020]", e.VSTR(D1, R1, -1020), "vstr d1, [r1, #-1024]", e.VSTR(D1, R1, -1024),
          "VSTR: Bad offset fffffc00"),
        B("pld [r2, #-4095]", e.PLD(R2, -4095), "pld [r2, #-4096]", e.PLD(R2, -4096),
          "PLD: Max 12 bits of offset allowed"),
    });
}

// Some limits depend on two arguments. A bit field must end inside the register, so ubfx at bit 31
// allows a width of 1 and bfi at bit 4 allows 28. Lane limits come from the 64 bits of a D
// register: two lanes of 32 bits or four of 16.
TEST(armemitter_range, other_immediates) {
    // The uxtab argument counts bytes, so 3 stands for ror #24 and 4 would be ror #32. In the add
    // row 0xFF with rotation 4 is 0xFF000000, while 0x101 needs nine bits and is given unrotated,
    // so it cannot fit the 8-bit field.
    check_boundaries({
        B("add r0, r1, #0xff000000", e.add(R0, R1, operand2(0xFF, 4)), "add r0, r1, #0x101",
          e.add(R0, R1, operand2(0x101u)), "ADD cannot encode the immediate 257"),
        B("mov r0, r1, ror #31", e.mov(R0, operand2(R1, ST_ROR, u8(31))), "mov r0, r1, ror #32",
          e.mov(R0, operand2(R1, ST_ROR, u8(32))), "MOV cannot encode the immediate 32"),
        B("movw r0, #0xffff", e.movw(R0, 0xFFFFu), "movw r0, #0x10000", e.movw(R0, 0x10000u),
          "MOVW cannot encode the immediate 65536"),
        B("lsl r0, r1, #31", e.lsl(R0, R1, 31u), "lsl r0, r1, #32", e.lsl(R0, R1, 32u),
          "LSL cannot encode the immediate 32"),
        B("lsr r0, r1, #32", e.lsr(R0, R1, 32u), "lsr r0, r1, #33", e.lsr(R0, R1, 33u),
          "LSR cannot encode the immediate 33"),
        B("asr r0, r1, #32", e.asr(R0, R1, 32u), "asr r0, r1, #33", e.asr(R0, R1, 33u),
          "ASR cannot encode the immediate 33"),
        B("svc #0xffffff", e.svc(0xFFFFFFu), "svc #0x1000000", e.svc(0x1000000u),
          "SVC cannot encode the immediate 16777216"),
        B("ubfx r0, r1, #31, #1", e.ubfx(R0, R1, 31, 1), "ubfx r0, r1, #31, #2", e.ubfx(R0, R1, 31, 2),
          "UBFX cannot encode the immediate 2"),
        B("bfi r0, r1, #4, #28", e.bfi(R0, R1, 4, 28), "bfi r0, r1, #4, #29", e.bfi(R0, R1, 4, 29),
          "BFI cannot encode the immediate 29"),
        B("uxtab r0, r1, r2, ror #24", e.uxtab(R0, R1, R2, 3), "uxtab r0, r1, r2, ror #32", e.uxtab(R0, R1, R2, 4),
          "UXTAB cannot encode the immediate 4"),
        B("pkhbt r0, r1, r2, lsl #31", e.PKHBT(R0, R1, R2, 31), "pkhbt r0, r1, r2, lsl #32", e.PKHBT(R0, R1, R2, 32),
          "Left shift is too big!"),
        B("vmov.32 d2[1], r3", e.VMOV(D2, R3, 1), "vmov.32 d2[2], r3", e.VMOV(D2, R3, 2),
          "VMOV cannot encode the immediate 2"),
        B("vext.8 d0, d1, d2, #7", e.VEXT(D0, D1, D2, 7), "vext.8 d0, d1, d2, #8", e.VEXT(D0, D1, D2, 8),
          "VEXT cannot encode the immediate 8"),
        B("vshrn.i16 d0, q1, #8", e.VSHRN(I_16, D0, Q1, 8), "vshrn.i16 d0, q1, #9", e.VSHRN(I_16, D0, Q1, 9),
          "Amount 9 too large for narrowing shift (max 8)"),
        B("vshr.s32 q0, q1, #32", e.VSHR(I_32 | I_SIGNED, Q0, Q1, 32), "vshr.s32 q0, q1, #33",
          e.VSHR(I_32 | I_SIGNED, Q0, Q1, 33), "VSHR cannot encode the immediate 33"),
        B("vdup.16 d0, d1[3]", e.VDUP(I_16, D0, D1, 3), "vdup.16 d0, d1[4]", e.VDUP(I_16, D0, D1, 4),
          "VDUP cannot encode the immediate 4"),
        B("vld1.32 {d0[1]}, [r1]", e.VLD1_lane(I_32, D0, R1, 1, false), "vld1.32 {d0[2]}, [r1]",
          e.VLD1_lane(I_32, D0, R1, 2, false), "VLD1_lane cannot encode the immediate 2"),
    });
}
