// Arguments the encoders cannot take: the line each logs, and the word it still writes
// or that it writes nothing.

#include "armemitter_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace armemitter_test;

namespace {

// Runs encoder calls with arguments they cannot encode and compares what they log and write with
// fixed expectations. The tables pair a callable with the log lines and instruction words it must
// produce, and check_cases runs the rows one by one on a new emitter. The three tests split the
// encoders into integer, VFP and NEON. An error line does not imply an empty buffer: many rows
// expect a message and a word together, so a change that stops writing after an error fails here,
// and so does one that starts writing.
struct message_case {
    const char *what;
    std::function<void(armx_emitter &)> emit;
    std::vector<std::string> messages; // level|text, in order
    // Compared as a whole list, so an empty one means the encoder must leave the write pointer
    // where it was.
    std::vector<u32> words;
    bool all_features = true; // NEON, VFPv3, VFPv4 and divide present
};

// The log and the buffer are built inside the loop, so a condition set with set_cc, a cleared
// feature flag or a leftover message cannot reach the next row.
void check_cases(const std::vector<message_case> &cases) {
    for (const auto &c : cases) {
        captured_log log;
        code_buffer buf;
        // Set before the row's callable runs, so a callable can still clear a flag for itself.
        // Rows that pass false leave the flags as the emitter's constructor set them and expect
        // the message for a missing feature.
        if (c.all_features)
            buf.emit.has_neon = buf.emit.has_vfpv3 = buf.emit.has_vfpv4 = buf.emit.has_idiv = true;
        c.emit(buf.emit);
        // Both checks are non-fatal, so a wrong message does not hide a wrong word and the later
        // rows still run. The row's text is printed because the loop gives failures the same
        // source position.
        EXPECT_EQ(log.messages(), c.messages) << c.what;
        EXPECT_EQ(buf.words(), c.words) << c.what;
    }
}

} // namespace

// The number in a "does not support" message is the operand's kind: 1 for a plain register, 2 for
// a register shifted by an immediate, 3 for one shifted by a register. The two load and store rows
// that log it still write a breakpoint word, 0xE1200070 with 2 in its low digit. MOVW logs the
// same kind of message but writes nothing.
TEST(armemitter_messages, integer_encoders) {
    // Where a register stands in for an immediate, its number goes into the field: svc with R5
    // gives 0xEF000005, and lsl by R2 gives 0xE1A00101, the word for a shift by 2. The offset -8
    // is written as 8 with the add bit clear, although the call passes true for add. STRH keeps
    // its 8-bit offset in two nibbles, so 0x1F puts 1 in bits 8 to 11 and F in bits 0 to 3. The
    // bfi row fails because 28 + 8 = 36 passes the 32 bits of a register.
    check_cases({
        {"ldr with a register-shifted register",
         [](armx_emitter &e) { e.ldr(R0, R1, operand2(R2, ST_LSL, R3)); },
         {"error|LDR does not support 3"}, {0xE1200072u}},
        {"strh with a shifted register, under NE",
         [](armx_emitter &e) {
             // Shows that the word written after the error still carries the condition: the top
             // digit is 1 for NE, where the AL row above has E.
             e.set_cc(CC_NE);
             e.strh(R0, R1, operand2(R2, ST_LSL, u8(1)));
         },
         {"error|STRH does not support 2"}, {0x11200072u}},
        {"ldr immediate -8 ignores the add argument",
         [](armx_emitter &e) { e.ldr(R4, R13, operand2(static_cast<u32>(-8)), true, true, false); }, {},
         {0xE51D4008u}},
        {"strh immediate 0x1F splits its field",
         [](armx_emitter &e) { e.strh(R0, R1, 0x1Fu); }, {}, {0xE1C101BFu}},
        {"svc with a register", [](armx_emitter &e) { e.svc(R5); }, {"error|Imm16 not IMM"}, {0xEF000005u}},
        {"lsl by a register operand", [](armx_emitter &e) { e.lsl(R0, R1, R2); }, {"error|Imm5 not IMM value"},
         {0xE1A00101u}},
        {"msr immediate with a register", [](armx_emitter &e) { e.msr_imm(true, false, R3); },
         {"error|Imm12Mod not IMM"}, {0xE328F003u}},
        {"movw with a register writes nothing", [](armx_emitter &e) { e.movw(R0, R1); },
         {"error|MOVW does not support 1"}, {}},
        {"bfi field beyond bit 31", [](armx_emitter &e) { e.bfi(R0, R1, 28, 8); },
         {"error|BFI cannot encode the immediate 8"}, {}},
        {"divide without the feature",
         [](armx_emitter &e) { e.SDIV(R0, R1, R2); },
         {"error|Trying to use integer divide on hardware that doesn't support it. Bad programmer."},
         {0xE710F211u}, false},
        {"pkhbt shift 32", [](armx_emitter &e) { e.PKHBT(R0, R1, R2, 32); }, {"error|Left shift is too big!"}, {}},
        {"pkhtb shift 32", [](armx_emitter &e) { e.PKHTB(R1, R2, R3, 32); }, {"error|Right shift is too big!"}, {}},
        {"pld beyond 12 bits", [](armx_emitter &e) { e.PLD(R2, 4096); },
         {"error|PLD: Max 12 bits of offset allowed"}, {}},
        {"assumed operand that has no form",
         [](armx_emitter &e) { e.mov(R0, e.assume_make_operand2(0x102)); },
         {"error|Could not make assumed operand2."}, {0xE3A00000u}},
    });
}

// For moves between registers of different sizes the destination picks the form, and the source's
// bank index is read as a register of that form. S3 into D1 is encoded as d3 into d1, and Q3,
// whose index is 6, into S4 as s6 into s4. The sizes in the message count 32-bit words: 1 for S, 2
// for D, 4 for Q.
TEST(armemitter_messages, vfp_encoders) {
    // The offset 0x10004 would look like a valid 4 if it were cut to 16 bits, so that row proves
    // the check sees the whole value. Bad offsets are logged as 32-bit hex, which turns -1024 into
    // fffffc00. The two decrement-before rows have the same count field, 0x10, because it counts
    // words: 8 D registers and 16 S registers are both 16 words.
    check_cases({
        {"VFP data operation on a Q register", [](armx_emitter &e) { e.VADD(Q1, Q2, Q3); },
         {"error|VADD does not support NEON"}, {}},
        {"the table's NEON-only row", [](armx_emitter &e) { e.write_vfp_data_op(14, Q1, D0, Q3); }, {},
         {0xF3B02346u}},
        {"the NEON-only row on S registers", [](armx_emitter &e) { e.write_vfp_data_op(14, S0, S1, S2); },
         {"error|VABSi does not support VFP"}, {}},
        {"NEON register move ignores the condition",
         [](armx_emitter &e) {
             // The VFP add and the NEON move run under the same NE condition. The add's word
             // starts with 1, while the move keeps the fixed F of the unconditional NEON
             // encodings.
             e.set_cc(CC_NE);
             e.VADD(S1, S2, S3);
             e.VMOV(Q1, Q2);
         },
         {}, {0x1E710A21u, 0xF2242154u}},
        {"move to the same register", [](armx_emitter &e) { e.VMOV(S3, S3); },
         {"warning|VMOV s3, s3 - same register"}, {0xEEF01A61u}},
        {"core register from a D register writes nothing", [](armx_emitter &e) { e.VMOV(R3, D5); }, {}, {}},
        {"D register from a core register writes nothing", [](armx_emitter &e) { e.VMOV(D5, R3); }, {}, {}},
        {"two core registers", [](armx_emitter &e) { e.VMOV(R1, R2); },
         {"error|VMOV r1, r2 - both are core registers"}, {}},
        {"sizes differ: S into D", [](armx_emitter &e) { e.VMOV(D1, S3); },
         {"error|SrcSize: 1 (s3)  DestDize: 2 (d1)"}, {0xEEB01B43u}},
        {"sizes differ: D into Q", [](armx_emitter &e) { e.VMOV(Q1, D6); },
         {"error|SrcSize: 2 (d6)  DestDize: 4 (q1)"}, {0xF2262156u}},
        {"sizes differ: Q into S", [](armx_emitter &e) { e.VMOV(S4, Q3); },
         {"error|SrcSize: 4 (q3)  DestDize: 1 (s4)"}, {0xEEB02A43u}},
        {"S register and two core registers", [](armx_emitter &e) { e.VMOV(S3, R1, R2); }, {}, {}},
        {"immediate move with a register", [](armx_emitter &e) { e.VMOV(D0, operand2(R1)); },
         {"error|Imm8VFP not IMM"}, {0xEEB00B01u}},
        {"vldr offset not a multiple of 4", [](armx_emitter &e) { e.VLDR(S0, R1, 6); },
         {"error|VLDR: Bad offset 00000006"}, {}},
        {"vstr offset beyond 1020", [](armx_emitter &e) { e.VSTR(D0, R1, -1024); },
         {"error|VSTR: Bad offset fffffc00"}, {}},
        {"vldr offset beyond 16 bits", [](armx_emitter &e) { e.VLDR(S0, R1, 0x10004); },
         {"error|VLDR: Bad offset 00010004"}, {}},
        {"vldmia from PC with write-back", [](armx_emitter &e) { e.VLDMIA(PC, true, S0, 1); },
         {"error|VLDM/VSTM cannot use WriteBack with PC (PC is deprecated anyway.)"}, {0xECBF0A01u}},
        {"vldmdb without write-back", [](armx_emitter &e) { e.VLDMDB(SP, false, D8, 8); },
         {"error|Writeback is required for VLDMDB"}, {0xED1D8B10u}},
        {"vstmdb without write-back", [](armx_emitter &e) { e.VSTMDB(SP, false, S16, 16); },
         {"error|Writeback is required for VSTMDB"}, {0xED0D8A10u}},
    });
}

// Type and register errors in the arithmetic rows are logged and the word is still written. The
// immediate moves with a bad size, the out-of-range narrowing shift, the integer scalar forms and
// the refused load and store shapes write nothing. Callers cannot tell the two groups apart from
// the message alone.
TEST(armemitter_messages, neon_encoders) {
    // One call can log several lines, and their order is part of the expectation: narrowing from
    // I_8 without a sign reports the sign first and the size second. The narrowing shift limit is
    // half the source element, so I_16 allows 8 and the row tries 9.
    check_cases({
        {"no NEON on the CPU", [](armx_emitter &e) { e.VADD(I_32, Q1, Q2, Q3); },
         {"error|Can't use VADD when CPU doesn't support it"}, {0xF2242846u}, false},
        {"S register destination", [](armx_emitter &e) { e.VADD(I_32, S0, D2, D3); },
         {"error|Pass invalid register to VADD"}, {0xF2220803u}},
        {"no element size", [](armx_emitter &e) { e.VADD(I_SIGNED, D1, D2, D3); },
         {"error|Passed invalid size to integer NEON instruction"}, {0xF2021803u}},
        {"all operands the same", [](armx_emitter &e) { e.VAND(D1, D1, D1); },
         {"error|All operands the same for VAND is a nop"}, {0xF2011111u}},
        {"float to a halving add", [](armx_emitter &e) { e.VHADD(F_32, D1, D2, D3); },
         {"error|VHADD doesn't support float."}, {0xF2221003u}},
        {"float to a saturating add", [](armx_emitter &e) { e.VQADD(F_32, D1, D2, D3); },
         {"error|VQADD doesn't support float"}, {0xF2221013u}},
        {"fused multiply-add on integers", [](armx_emitter &e) { e.VFMA(I_32, Q1, Q2, Q3); },
         {"error|Passed invalid size to FP-only NEON instruction"}, {0xF2042C56u}},
        {"fused multiply-add without VFPv4",
         [](armx_emitter &e) {
             // Overrides the flag that check_cases has just set. With it clear the size message is
             // expected twice, where the VFMA row, with the flag set, expects it once.
             e.has_vfpv4 = false;
             e.VFMS(I_32, D2, D4, D6);
         },
         {"error|Passed invalid size to FP-only NEON instruction",
          "error|Passed invalid size to FP-only NEON instruction"},
         {0xF2242C16u}},
        {"long add into a D register", [](armx_emitter &e) { e.VADDL(I_SIGNED | I_8, D2, D4, D6); },
         {"error|Pass invalid register to VADDL"}, {0xF2842006u}},
        {"narrowing from bytes without a sign", [](armx_emitter &e) { e.VQMOVN(I_8, D2, Q3); },
         {"error|Must specify I_SIGNED or I_UNSIGNED in VQMOVN NEON", "error|VQMOVN cannot narrow from I_8"},
         {0xF3BE2286u}},
        {"count on halfwords", [](armx_emitter &e) { e.VCNT(I_16, D2, D6); },
         {"error|Can only use I_8 with VCNT"}, {0xF3B42506u}},
        {"conversion without a sign", [](armx_emitter &e) { e.VCVT(I_32, D2, D6); },
         {"error|Must specify I_SIGNED or I_UNSIGNED in VCVT NEON"}, {0xF3BB2706u}},
        {"scalar multiply-add on integers", [](armx_emitter &e) { e.VMLA_scalar(I_32, Q1, Q2, D6); },
         {"error|VMLA_scalar only supports float atm"}, {}},
        {"scalar multiply on integers", [](armx_emitter &e) { e.VMUL_scalar(I_16, Q1, Q2, D6); },
         {"error|VMUL_scalar only supports float atm"}, {}},
        {"narrowing shift too far", [](armx_emitter &e) { e.VSHRN(I_16, D2, Q3, 9); },
         {"error|Amount 9 too large for narrowing shift (max 8)"}, {}},
        {"float shift", [](armx_emitter &e) { e.VSHR(F_32, D2, D6, 1); },
         {"error|VSHR doesn't support float"}, {0xF2BF2096u}},
        {"long shift of 64-bit elements by 64", [](armx_emitter &e) { e.VSHLL(I_64, Q1, D6, 64); },
         {"error|Cannot VSHLL 64-bit elements"}, {0xF3B22306u}},
        {"widening move without a sign", [](armx_emitter &e) { e.VMOVL(I_16, Q1, D6); },
         {"error|Must specify I_SIGNED or I_UNSIGNED in VMOVL"}, {0xF2902A16u}},
        {"move immediate of the wrong size", [](armx_emitter &e) { e.VMOV_imm(I_8, D2, imm32_lsl0, 1); },
         {"error|Bad Size or type specified: Size 1 Type 0"}, {}},
        {"inverted immediate on bytes", [](armx_emitter &e) { e.VMVN_imm(I_8, D2, imm8_all, 1); },
         {"error|Bad Size or type specified in VMVN_imm"}, {}},
        {"bit clear immediate on 64-bit elements", [](armx_emitter &e) { e.VBIC_imm(I_64, D2, imm64_bytes, 1); },
         {"error|Bad Size or type specified in VBIC_imm"}, {}},
        {"or immediate with a mismatched size", [](armx_emitter &e) { e.VORR_imm(I_32, D2, imm16_lsl0, 1); },
         {"error|Bad Size or type specified in VORR_imm"}, {}},
        {"float immediate with no form", [](armx_emitter &e) { e.VMOV_imm_float(D2, 2.0f); },
         {"error|VMOV_imm_float: Invalid floating point immediate"}, {0xF2802F10u}},
        {"immediate search with no form", [](armx_emitter &e) { e.VMOV(I_32, D2, 0x12345678u); },
         {"error|VMOV: no immediate form for 12345678"}, {}},
        {"two registers aligned to 256 bits", [](armx_emitter &e) { e.VLD1(I_8, D2, R3, 2, 3, R15); },
         {"error|align must be != 3"}, {}},
        {"one register aligned to 128 bits", [](armx_emitter &e) { e.VST1(I_8, D2, R3, 1, 2, R15); },
         {"error|align & 2 must be == 0"}, {}},
        {"five registers", [](armx_emitter &e) { e.VLD1(I_8, D2, R3, 5, 0, R15); },
         {"error|Invalid number of registers passed to vector load/store"}, {}},
        {"duplicate into an S register", [](armx_emitter &e) { e.VDUP(I_32, S2, R3); },
         {"error|Pass invalid register to VDUP"}, {0xEE813B10u}},
        {"duplicate from a core register is always AL",
         [](armx_emitter &e) {
             // The transfer from a core register has a condition field, yet the expected word
             // starts with E, so NE must not reach it.
             e.set_cc(CC_NE);
             e.VDUP(I_16, Q1, R3);
         },
         {}, {0xEEA23B30u}},
        {"lane to a core register without a sign", [](armx_emitter &e) { e.VMOV(I_32, R3, D5, 0); },
         {"error|Must specify I_SIGNED or I_UNSIGNED in VMOV), unless F_32"}, {0xEE153B10u}},
        {"lane move between two core registers writes nothing", [](armx_emitter &e) { e.VMOV(I_32, R3, R4, 0); },
         {}, {}},
    });
}
