// Every encoder against llvm-mc: each entry's emitted words are compared with the
// encoding llvm-mc gives its assembly text, under AL and under NE. "{c}" in the
// text marks where the condition goes; entries without it are unconditional and
// must ignore the emitter's condition.

#include "armemitter_test_support.h"
#include "support/llvm_mc.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace armemitter_test;

namespace {

// Pairs assembly text with the emitter call that must produce the same words. The number of text
// lines has to equal the number of words the call emits, since each line stands for one 32-bit
// instruction. A helper that needs two instructions has two lines: adding 0x1234 is written as an
// ADD of 4608 (0x1200) and an ADD of 52 (0x34).
struct golden_entry {
    // The operands follow assembler order, which can differ from the argument order of the
    // emitter. e.strex(R0, R1, R2) has the text "strex r0, r2, [r1]", because the emitter takes
    // the base register before the value.
    const char *text; // one instruction per line
    // Receives the emitter by reference so that an entry can also change its condition or feature
    // flags before it emits. The callback runs once per condition, each time on a new emitter, so
    // it must not rely on an earlier run.
    std::function<void(armx_emitter &)> emit;
};

// Everything after the text becomes the lambda's body, so an entry may hold several statements
// separated by semicolons, such as a feature flag followed by the call. The body must use the name
// e, the lambda's parameter. The lambda captures nothing, which lets the static tables keep it
// until the program ends.
#define G(text, ...) golden_entry{text, [](armx_emitter &e) { __VA_ARGS__; }}

// Core ARM instructions: data processing, multiplies, media, status, block and single transfers,
// and the helpers that choose an encoding for an immediate. BX and BLX by register are here, but B
// and BL are not, because their words depend on the distance to a target. The table is built on
// the first call and the same object is returned by every later one.
const std::vector<golden_entry> &integer_entries() {
    // In operand2(value, rotation) the 8-bit value is rotated right by twice the rotation:
    // operand2(0x41, 15) turns 0x41 right by 30 bits, which is left by 2, and gives 0x104. STM and
    // LDM take their flags in the order up, before, write-back, so false, true, false is LDMDB
    // without "!". In the mask forms bit n stands for register n, so 0x8001 is {r0, pc}. BKPT sets
    // AL itself because its encoding has a condition field that must hold AL.
    static const std::vector<golden_entry> entries = {
        // Data processing, every operand kind.
        G("and{c} r0, r1, r2", e.and_(R0, R1, R2)),
        G("ands{c} r0, r1, #0xff000000", e.ands(R0, R1, operand2(0xFF, 4))),
        G("eor{c} r3, r4, r5, lsl #3", e.eor(R3, R4, operand2(R5, ST_LSL, u8(3)))),
        G("eors{c} r3, r4, r5, ror r6", e.eors(R3, R4, operand2(R5, ST_ROR, R6))),
        G("sub{c} r0, r1, #5", e.sub(R0, R1, 5u)),
        G("subs{c} r12, sp, lr", e.subs(R12, SP, LR)),
        G("rsb{c} r0, r1, r2, asr #31", e.rsb(R0, R1, operand2(R2, ST_ASR, u8(31)))),
        G("rsbs{c} r0, r1, #0x104", e.rsbs(R0, R1, operand2(0x41, 15))),
        G("add{c} r8, r9, r10, lsr r11", e.add(R8, R9, operand2(R10, ST_LSR, R11))),
        G("adds{c} r0, r0, #255", e.adds(R0, R0, 255u)),
        G("adc{c} r1, r2, r3", e.adc(R1, R2, R3)),
        G("adcs{c} r1, r2, #0x3fc", e.adcs(R1, R2, operand2(0xFF, 15))),
        G("sbc{c} r1, r2, r3", e.sbc(R1, R2, R3)),
        G("sbcs{c} r1, r2, r3, lsl r4", e.sbcs(R1, R2, operand2(R3, ST_LSL, R4))),
        G("rsc{c} r1, r2, #1", e.rsc(R1, R2, 1u)),
        G("rscs{c} r1, r2, r3", e.rscs(R1, R2, R3)),
        G("tst{c} r1, #0x100", e.tst(R1, operand2(1, 12))),
        G("teq{c} r1, r2", e.teq(R1, R2)),
        G("cmp{c} r7, #12", e.cmp(R7, 12u)),
        G("cmn{c} r7, r8, asr #2", e.cmn(R7, operand2(R8, ST_ASR, u8(2)))),
        G("orr{c} r0, r1, r2", e.orr(R0, R1, R2)),
        G("orrs{c} r0, r1, #0xf0000000", e.orrs(R0, R1, operand2(0xF, 2))),
        G("mov{c} r0, r1", e.mov(R0, R1)),
        G("mov{c} pc, lr", e.mov(PC, LR)),
        G("mov{c} r0, r1, lsr #4", e.mov(R0, operand2(R1, ST_LSR, u8(4)))),
        G("movs{c} r2, #0", e.movs(R2, 0u)),
        G("bic{c} r0, r1, #0xff", e.bic(R0, R1, 0xFFu)),
        G("bics{c} r0, r1, r2", e.bics(R0, R1, R2)),
        G("mvn{c} r0, #0xff", e.mvn(R0, 0xFFu)),
        G("mvns{c} r0, r1", e.mvns(R0, R1)),
        G("movw{c} r0, #0x1234", e.movw(R0, 0x1234u)),
        G("movw{c} r11, #0xffff", e.movw(R11, 0xFFFFu)),
        G("movt{c} r0, #0xabcd", e.movt(R0, 0xABCDu)),
        G("movt{c} r5, #0x1234", e.movt(R5, 0x12345678u, true)),
        // Shifts.
        G("lsl{c} r0, r1, #3", e.lsl(R0, R1, 3u)),
        G("lsls{c} r0, r1, #31", e.lsls(R0, R1, 31u)),
        G("lsr{c} r0, r1, #1", e.lsr(R0, R1, 1u)),
        G("lsrs{c} r0, r1, #16", e.lsrs(R0, R1, 16u)),
        G("asr{c} r0, r1, #7", e.asr(R0, R1, 7u)),
        G("asrs{c} r0, r1, #2", e.asrs(R0, R1, 2u)),
        G("lsl{c} r0, r1, r2", e.lsl_reg(R0, R1, R2)),
        G("lsls{c} r0, r1, r2", e.lsls_reg(R0, R1, R2)),
        G("lsr{c} r3, r4, r5", e.lsr_reg(R3, R4, R5)),
        G("lsrs{c} r3, r4, r5", e.lsrs_reg(R3, R4, R5)),
        G("asr{c} r6, r7, r8", e.asr_reg(R6, R7, R8)),
        G("asrs{c} r6, r7, r8", e.asrs_reg(R6, R7, R8)),
        // Multiplies.
        G("mul{c} r0, r2, r1", e.mul(R0, R1, R2)),
        G("muls{c} r0, r2, r1", e.muls(R0, R1, R2)),
        G("mla{c} r0, r1, r2, r3", e.mla(R0, R1, R2, R3)),
        G("mlas{c} r0, r1, r2, r3", e.mlas(R0, R1, R2, R3)),
        G("umull{c} r0, r1, r2, r3", e.umull(R0, R1, R2, R3)),
        G("umulls{c} r0, r1, r2, r3", e.umulls(R0, R1, R2, R3)),
        G("umlal{c} r4, r5, r6, r7", e.umlal(R4, R5, R6, R7)),
        G("umlals{c} r4, r5, r6, r7", e.umlals(R4, R5, R6, R7)),
        G("smull{c} r8, r9, r10, r11", e.smull(R8, R9, R10, R11)),
        G("smulls{c} r8, r9, r10, r11", e.smulls(R8, R9, R10, R11)),
        G("smlal{c} r0, r12, r2, r3", e.smlal(R0, R12, R2, R3)),
        G("smlals{c} r0, r12, r2, r3", e.smlals(R0, R12, R2, R3)),
        G("smultb{c} r0, r1, r2", e.smulxy(R0, R1, R2, 1, 0)),
        G("smulbt{c} r0, r1, r2", e.smulxy(R0, R1, R2, 0, 1)),
        G("smlatt{c} r0, r1, r2, r3", e.smlaxy(R0, R1, R2, R3, 1, 1)),
        G("smlabb{c} r0, r1, r2, r3", e.smlaxy(R0, R1, R2, R3, 0, 0)),
        G("smulwt{c} r0, r1, r2", e.smulwy(R0, R1, R2, 1)),
        G("smlawb{c} r0, r1, r2, r3", e.smlawy(R0, R1, R2, R3, 0)),
        // Media, bit-field and saturating.
        G("qadd{c} r0, r1, r2", e.qadd(R0, R1, R2)),
        G("qsub{c} r0, r1, r2", e.qsub(R0, R1, R2)),
        G("qdadd{c} r0, r1, r2", e.qdadd(R0, R1, R2)),
        G("qdsub{c} r0, r1, r2", e.qdsub(R0, R1, R2)),
        G("ubfx{c} r0, r1, #4, #8", e.ubfx(R0, R1, 4, 8)),
        G("sbfx{c} r0, r1, #0, #32", e.sbfx(R0, R1, 0, 32)),
        G("bfi{c} r0, r1, #4, #8", e.bfi(R0, R1, 4, 8)),
        G("bfc{c} r0, #28, #4", e.bfc(R0, 28, 4)),
        G("clz{c} r0, r1", e.clz(R0, R1)),
        G("sel{c} r0, r1, r2", e.sel(R0, R1, R2)),
        G("uxtb{c} r0, r1, ror #8", e.uxtb(R0, R1, 1)),
        G("uxth{c} r0, r1", e.uxth(R0, R1)),
        G("sxtb{c} r0, r1, ror #16", e.sxtb(R0, R1, 2)),
        G("sxth{c} r0, r1, ror #24", e.sxth(R0, R1, 3)),
        G("sxtah{c} r0, r1, r2, ror #8", e.sxtah(R0, R1, R2, 1)),
        G("uxtah{c} r0, r1, r2", e.uxtah(R0, R1, R2)),
        G("sxtab{c} r0, r1, r2, ror #16", e.sxtab(R0, R1, R2, 2)),
        G("uxtab{c} r0, r1, r2, ror #24", e.uxtab(R0, R1, R2, 3)),
        G("rbit{c} r0, r1", e.rbit(R0, R1)),
        G("rev{c} r0, r1", e.rev(R0, R1)),
        G("rev16{c} r0, r1", e.rev16(R0, R1)),
        // Status, exclusive access, barrier, hints, supervisor call.
        G("mrs{c} r3, apsr", e.mrs(R3)),
        G("msr{c} APSR_nzcvq, r2", e.msr(true, false, R2)),
        G("msr{c} APSR_nzcvqg, r2", e.msr(true, true, R2)),
        G("msr{c} APSR_nzcvq, #0xf0000000", e.msr_imm(true, false, operand2(0xF, 2))),
        G("ldrex{c} r0, [r1]", e.ldrex(R0, R1)),
        G("strex{c} r0, r2, [r1]", e.strex(R0, R1, R2)),
        G("dmb st", e.dmb()),
        G("yield{c}", e.yield()),
        G("bkpt #0x1234", e.set_cc(CC_AL); e.bkpt(0x1234)),
        G("setend be", e.setend(true)),
        G("setend le", e.setend(false)),
        G("svc{c} #0x800000", e.svc(0x800000u)),
        G("svc{c} #0xc20000", e.svc(0xC20000u)),
        G("bx{c} r3", e.bx(R3)),
        G("blx{c} r3", e.blx(R3)),
        // Block transfers.
        G("push{c} {r4, lr}", e.push(2, R4, R14)),
        G("push{c} {r0, r1, r2, r3, r12}", e.push(5, R0, R1, R2, R3, R12)),
        G("pop{c} {r4, r5, pc}", e.pop(3, R4, R5, PC)),
        G("stmdb{c} r0!, {r1, r2}", e.stmfd(R0, true, 2, R1, R2)),
        G("ldm{c} r0, {r1, r2}", e.ldmfd(R0, false, 2, R1, R2)),
        G("stm{c} r3!, {r0, r1, r2}", e.stmia(R3, true, 3, R0, R1, R2)),
        G("ldm{c} r3!, {r0, r1, r2}", e.ldmia(R3, true, 3, R0, R1, R2)),
        G("stmda{c} r0, {r1, r2}", e.stm(R0, false, false, false, 2, R1, R2)),
        G("stmib{c} r0!, {r1, r2}", e.stm(R0, true, true, true, 2, R1, R2)),
        G("ldmdb{c} r0, {r1, r2}", e.ldm(R0, false, true, false, 2, R1, R2)),
        G("ldmda{c} r0!, {r1, r2}", e.ldm(R0, false, false, true, 2, R1, R2)),
        G("ldm{c} r0, {r0, pc}", e.ldm_mask(R0, true, false, false, 0x8001)),
        G("stmib{c} r9, {r1, r2, r3}", e.stm_mask(R9, true, true, false, 0x000E)),
        // Single loads and stores.
        G("str{c} r0, [r1, #4]", e.str(R0, R1, 4u)),
        G("ldr{c} r4, [sp, #-8]", e.ldr(R4, SP, operand2(static_cast<u32>(-8)))),
        G("ldr{c} r0, [r1, #4095]", e.ldr(R0, R1, 4095u)),
        G("strb{c} r0, [r1, r2]", e.strb(R0, R1, R2)),
        G("ldrb{c} r0, [r1, -r2]", e.ldrb(R0, R1, R2, false)),
        G("str{c} r0, [r1, r2, lsl #2]", e.str(R0, R1, operand2(R2, ST_LSL, u8(2)))),
        G("ldr{c} r0, [r1, #4]!", e.ldr(R0, R1, 4u, true, true, true)),
        G("ldr{c} r0, [r1], #4", e.ldr(R0, R1, 4u, true, false, false)),
        G("strb{c} r0, [r1], #-1", e.strb(R0, R1, operand2(static_cast<u32>(-1)), true, false, false)),
        G("strh{c} r0, [r1, #31]", e.strh(R0, R1, 0x1Fu)),
        G("ldrh{c} r0, [r1, r2]", e.ldrh(R0, R1, R2)),
        G("ldrh{c} r0, [r1], #2", e.ldrh(R0, R1, 2u, true, false, false)),
        G("ldrsb{c} r0, [r1, #-255]", e.ldrsb(R0, R1, operand2(static_cast<u32>(-255)))),
        G("ldrsh{c} r0, [r1, -r2]", e.ldrsh(R0, R1, R2, false)),
        G("ldrsh{c} r0, [r1, #6]!", e.ldrsh(R0, R1, 6u, true, true, true)),
        G("ldr{c} r0, [pc, #16]", e.ldr_literal(R0, 16, true)),
        G("ldr{c} r9, [pc, #-0]", e.ldr_literal(R9, 0, false)),
        // Immediate helpers that pick their own encodings.
        G("add{c} r1, r2, #4608\nadd{c} r1, r1, #52", e.try_add_imm(R1, R2, 0x1234)),
        G("sub{c} r1, r2, #4", e.try_add_imm(R1, R2, static_cast<u32>(-4))),
        G("sub{c} r1, r2, #4608\nsub{c} r1, r1, #52", e.try_sub_imm(R1, R2, 0x1234)),
        G("mov{c} r1, r2", e.try_add_imm(R1, R2, 0)),
        G("bic{c} r0, r1, #0xff000\nbic{c} r0, r0, #0xff00000\nbic{c} r0, r0, #0xf0000000",
          e.try_and_imm(R0, R1, 0xFFF)),
        G("ubfx{c} r0, r1, #0, #12", e.has_armv7 = true; e.try_and_imm(R0, R1, 0xFFF)),
        G("bic{c} r0, r1, #0xff", e.try_and_imm(R0, R1, 0xFFFFFF00u)),
        G("orr{c} r0, r1, #0x12\norr{c} r0, r0, #0x3400", e.try_orr_imm(R0, R1, 0x3412)),
        G("eor{c} r0, r1, #0xff00", e.try_eor_imm(R0, R1, 0xFF00)),
        G("cmn{c} r3, #1", e.try_cmp_imm(R3, 0xFFFFFFFFu)),
        G("tst{c} r3, #0x80000000", e.try_tst_imm(R3, 0x80000000u)),
        G("mov{c} r0, #0xcd\norr{c} r0, r0, #0xab0000", e.try_mov_orr(R0, 0x00AB00CD)),
        G("mov{c} r3, #404", e.load_immediate(R3, 404)),
        G("mvn{c} r3, #0xff", e.load_immediate(R3, 0xFFFFFF00u)),
        G("movw{c} r3, #0x5678\nmovt{c} r3, #0x1234", e.has_armv7 = true; e.load_immediate(R3, 0x12345678u)),
        G("movw{c} r3, #0x1001", e.has_armv7 = true; e.load_immediate(R3, 0x1001u)),
        G("movw{c} r3, #5\nmovt{c} r3, #0", e.has_armv7 = true; e.load_immediate(R3, 5, false)),
    };
    // The immediate helpers at the end of the table depend on the feature flags. try_and_imm with
    // 0xFFF normally clears the other 20 bits with three BICs (0xFF000, 0xFF00000 and 0xF0000000),
    // but becomes one UBFX of 12 bits when has_armv7 is set. load_immediate with a last argument
    // of false keeps the MOVT even for 5, where the upper half is zero, so the sequence stays two
    // words long.
    return entries;
}

// VFP arithmetic, moves, conversions and transfers, followed by SDIV, UDIV, the PKH pair, PLD and
// the float constant loader. In conditional VFP text the marker stands before the data type, as in
// "vadd{c}.f32", which becomes "vaddne.f32". VMOV between quad registers has no marker, since it
// is emitted as the NEON instruction VORR with the source given twice.
const std::vector<golden_entry> &vfp_entries() {
    // Register numbers are mixed on purpose of coverage: a VFP operand is split into a four-bit
    // field and one extra bit, which is the lowest bit of an S number but the highest bit of a D
    // number. S31 and D31 set both parts, while D16 sets only the extra bit and S30 only the
    // field. A swapped split would show up in such entries but not in S0 or D0.
    static const std::vector<golden_entry> entries = {
        G("vmla{c}.f32 s1, s2, s3", e.VMLA(S1, S2, S3)),
        G("vmla{c}.f64 d17, d2, d31", e.VMLA(D17, D2, D31)),
        G("vnmla{c}.f32 s31, s0, s15", e.VNMLA(S31, S0, S15)),
        G("vnmla{c}.f64 d16, d17, d18", e.VNMLA(D16, D17, D18)),
        G("vmls{c}.f32 s4, s5, s6", e.VMLS(S4, S5, S6)),
        G("vmls{c}.f64 d4, d5, d6", e.VMLS(D4, D5, D6)),
        G("vnmls{c}.f32 s4, s5, s6", e.VNMLS(S4, S5, S6)),
        G("vnmls{c}.f64 d20, d5, d6", e.VNMLS(D20, D5, D6)),
        G("vadd{c}.f32 s1, s2, s3", e.VADD(S1, S2, S3)),
        G("vadd{c}.f64 d17, d2, d3", e.VADD(D17, D2, D3)),
        G("vsub{c}.f32 s30, s29, s28", e.VSUB(S30, S29, S28)),
        G("vsub{c}.f64 d30, d29, d28", e.VSUB(D30, D29, D28)),
        G("vmul{c}.f32 s1, s2, s3", e.VMUL(S1, S2, S3)),
        G("vmul{c}.f64 d1, d2, d19", e.VMUL(D1, D2, D19)),
        G("vnmul{c}.f32 s1, s2, s3", e.VNMUL(S1, S2, S3)),
        G("vnmul{c}.f64 d1, d18, d3", e.VNMUL(D1, D18, D3)),
        G("vdiv{c}.f32 s31, s0, s1", e.VDIV(S31, S0, S1)),
        G("vdiv{c}.f64 d31, d0, d1", e.VDIV(D31, D0, D1)),
        G("vabs{c}.f32 s1, s3", e.VABS(S1, S3)),
        G("vabs{c}.f64 d0, d31", e.VABS(D0, D31)),
        G("vneg{c}.f32 s1, s3", e.VNEG(S1, S3)),
        G("vneg{c}.f64 d16, d3", e.VNEG(D16, D3)),
        G("vsqrt{c}.f32 s1, s3", e.VSQRT(S1, S3)),
        G("vsqrt{c}.f64 d0, d31", e.VSQRT(D0, D31)),
        G("vcmp{c}.f32 s1, s2", e.VCMP(S1, S2)),
        G("vcmp{c}.f64 d1, d22", e.VCMP(D1, D22)),
        G("vcmpe{c}.f32 s1, s2", e.VCMPE(S1, S2)),
        G("vcmpe{c}.f64 d1, d2", e.VCMPE(D1, D2)),
        G("vcmp{c}.f32 s1, #0", e.VCMP(S1)),
        G("vcmp{c}.f64 d3, #0", e.VCMP(D3)),
        G("vcmpe{c}.f32 s9, #0", e.VCMPE(S9)),
        G("vcmpe{c}.f64 d17, #0", e.VCMPE(D17)),
        G("vmov{c} s31, r12", e.VMOV(S31, R12)),
        G("vmov{c} r3, s3", e.VMOV(R3, S3)),
        G("vmov{c}.f32 s1, s30", e.VMOV(S1, S30)),
        G("vmov{c}.f64 d31, d0", e.VMOV(D31, D0)),
        G("vorr q15, q0, q0", e.VMOV(Q15, Q0)),
        G("vorr q1, q2, q2", e.VMOV(Q1, Q2)),
        G("vmov{c} r0, r1, d31", e.VMOV(R0, R1, D31)),
        G("vmov{c} d31, r0, r1", e.VMOV(D31, R0, R1)),
        G("vmov{c}.32 d31[1], r7", e.VMOV(D31, R7, 1)),
        G("vmov{c}.32 d3[0], r7", e.VMOV(D3, R7, 0)),
        G("vmov{c}.f64 d0, #1.0", e.VMOV(D0, operand2(0x70, 0))),
        G("vmov{c}.f32 s5, #-0.5", e.VMOV(S5, operand2(0xE0, 0))),
        G("vmov{c}.f32 s6, #31.0", e.VMOV(S6, operand2(0x3F, 0))),
        G("vmrs{c} APSR_nzcv, fpscr", e.VMRS()),
        G("vmrs{c} r3, fpscr", e.VMRS(R3)),
        G("vmsr{c} fpscr, r3", e.VMSR(R3)),
        G("vcvt{c}.u32.f32 s0, s1", e.VCVT(S0, S1, cvt_to_int | cvt_round_zero)),
        G("vcvt{c}.s32.f32 s2, s31", e.VCVT(S2, S31, cvt_to_int | cvt_signed | cvt_round_zero)),
        G("vcvtr{c}.u32.f32 s0, s1", e.VCVT(S0, S1, cvt_to_int)),
        G("vcvtr{c}.s32.f32 s0, s1", e.VCVT(S0, S1, cvt_to_int | cvt_signed)),
        G("vcvt{c}.f32.u32 s0, s1", e.VCVT(S0, S1, 0)),
        G("vcvt{c}.f32.s32 s0, s1", e.VCVT(S0, S1, cvt_signed)),
        G("vcvt{c}.f64.f32 d0, s1", e.VCVT(D0, S1, 0)),
        G("vcvt{c}.f32.f64 s0, d17", e.VCVT(S0, D17, 0)),
        G("vcvt{c}.s32.f64 s0, d1", e.VCVT(S0, D1, cvt_to_int | cvt_signed | cvt_round_zero)),
        G("vcvtr{c}.u32.f64 s3, d1", e.VCVT(S3, D1, cvt_to_int)),
        G("vcvt{c}.f64.s32 d0, s1", e.VCVT(D0, S1, cvt_to_int | cvt_signed)),
        G("vcvt{c}.f64.u32 d18, s1", e.VCVT(D18, S1, cvt_to_int)),
        G("vldr{c} s0, [r1, #4]", e.VLDR(S0, R1, 4)),
        G("vldr{c} s31, [r1, #-1020]", e.VLDR(S31, R1, -1020)),
        G("vldr{c} d17, [r2, #-8]", e.VLDR(D17, R2, -8)),
        G("vldr{c} d2, [r2]", e.VLDR(Q1, R2, 0)),
        G("vstr{c} d31, [sp, #-1020]", e.VSTR(D31, SP, -1020)),
        G("vstr{c} s31, [r0, #1020]", e.VSTR(S31, R0, 1020)),
        G("vldmia{c} r0, {s2, s3, s4, s5}", e.VLDMIA(R0, false, S2, 4)),
        G("vldmia{c} r0!, {d30, d31}", e.VLDMIA(R0, true, D30, 2)),
        G("vstmia{c} r1!, {d16, d17, d18, d19}", e.VSTMIA(R1, true, D16, 4)),
        G("vstmia{c} r1, {s31}", e.VSTMIA(R1, false, S31, 1)),
        G("vldmdb{c} sp!, {d8, d9, d10, d11, d12, d13, d14, d15}", e.VLDMDB(SP, true, D8, 8)),
        G("vstmdb{c} sp!, {s16, s17, s18, s19, s20, s21, s22, s23, s24, s25, s26, s27, s28, s29, s30, s31}",
          e.VSTMDB(SP, true, S16, 16)),
        G("sdiv{c} r0, r1, r2", e.SDIV(R0, R1, R2)),
        G("udiv{c} r1, r2, r3", e.UDIV(R1, R2, R3)),
        G("pkhbt{c} r0, r1, r2, lsl #16", e.PKHBT(R0, R1, R2, 16)),
        G("pkhbt{c} r0, r1, r2", e.PKHBT(R0, R1, R2, 0)),
        G("pkhtb{c} r1, r2, r3, asr #16", e.PKHTB(R1, R2, R3, 16)),
        G("pkhtb{c} r1, r2, r3, asr #32", e.PKHTB(R1, R2, R3, 0)),
        G("pld [r2, #-100]", e.PLD(R2, -100)),
        G("pld [r2, #4095]", e.PLD(R2, 4095)),
        G("pldw [r2]", e.PLD(R2, 0, true)),
        G("mov{c} r5, #1065353216\nvmov{c} s2, r5", e.has_vfpv3 = false; e.load_float_constant(S2, R5, false, 1.0f)),
        G("vmov{c}.f32 s2, #-1.0", e.has_vfpv3 = true; e.load_float_constant(S2, R5, true, 1.0f)),
    };
    // In the VCVT entries between integers and doubles, cvt_to_int is set in both directions,
    // because a flag value of 0 already means a conversion between single and double. Between two
    // S registers the flag gives the direction, and cvt_signed alone means from a signed integer.
    // Leaving out cvt_round_zero when converting to an integer selects VCVTR, which rounds by the
    // FPSCR mode. The immediate moves take the 8-bit float code: 0x70 is 1.0, 0xE0 is -0.5 and
    // 0x3F is 31.0.
    return entries;
}

// NEON instructions, nearly all of them without a marker because their ARM encodings have no
// condition field. The exceptions are the VMOVs between a core register and a lane, and the MOV
// that loads r3 ahead of a VDUP. The VDUP from a core register has no marker either, so its word
// must be the same in both passes.
const std::vector<golden_entry> &neon_entries() {
    // A Q register passed where the text has a D register stands for its lower half, so Q1, Q2, Q3
    // become d2, d4, d6 in VPADD. Comparisons such as VCLE and VACLT have no register form of
    // their own and come out as VCGE or VACGT with the sources exchanged. VQSHL, VRSHL and VQRSHL
    // also exchange their last two operands, while VSHL keeps them in the order given. Anyone
    // adding an entry has to write the text in the exchanged order.
    static const std::vector<golden_entry> entries = {
        // Three registers, no element flags.
        G("vand q1, q2, q3", e.VAND(Q1, Q2, Q3)),
        G("vand d2, d4, d6", e.VAND(D2, D4, D6)),
        G("vbic q1, q2, q3", e.VBIC(Q1, Q2, Q3)),
        G("vorr d18, d20, d22", e.VORR(D18, D20, D22)),
        G("vorn q1, q2, q3", e.VORN(Q1, Q2, Q3)),
        G("veor q8, q9, q15", e.VEOR(Q8, Q9, Q15)),
        G("vbsl d2, d4, d6", e.VBSL(D2, D4, D6)),
        G("vbit q1, q2, q3", e.VBIT(Q1, Q2, Q3)),
        G("vbif q1, q2, q3", e.VBIF(Q1, Q2, Q3)),
        G("vrecps.f32 q1, q2, q3", e.VRECPS(Q1, Q2, Q3)),
        G("vrsqrts.f32 d2, d4, d6", e.VRSQRTS(D2, D4, D6)),
        G("vacge.f32 q1, q2, q3", e.VACGE(Q1, Q2, Q3)),
        G("vacgt.f32 d2, d4, d6", e.VACGT(D2, D4, D6)),
        G("vacge.f32 q1, q3, q2", e.VACLE(Q1, Q2, Q3)),
        G("vacgt.f32 d2, d6, d4", e.VACLT(D2, D4, D6)),
        // Three registers with element flags.
        G("vadd.i32 q1, q2, q3", e.VADD(I_32, Q1, Q2, Q3)),
        G("vadd.i16 q8, q15, q9", e.VADD(I_16, Q8, Q15, Q9)),
        G("vadd.f32 d2, d4, d6", e.VADD(F_32, D2, D4, D6)),
        G("vsub.i64 q1, q2, q3", e.VSUB(I_64, Q1, Q2, Q3)),
        G("vsub.f32 d2, d4, d6", e.VSUB(F_32, D2, D4, D6)),
        G("vmla.i16 q1, q2, q3", e.VMLA(I_16, Q1, Q2, Q3)),
        G("vmla.f32 q1, q2, q3", e.VMLA(F_32, Q1, Q2, Q3)),
        G("vmls.i8 d2, d4, d6", e.VMLS(I_8, D2, D4, D6)),
        G("vmls.f32 d2, d4, d6", e.VMLS(F_32, D2, D4, D6)),
        G("vmul.p8 d2, d4, d6", e.VMUL(I_POLY | I_8, D2, D4, D6)),
        G("vmul.i16 q1, q2, q3", e.VMUL(I_16, Q1, Q2, Q3)),
        G("vmul.f32 q1, q2, q3", e.VMUL(F_32, Q1, Q2, Q3)),
        G("vceq.i8 d2, d4, d6", e.VCEQ(I_8, D2, D4, D6)),
        G("vceq.f32 q1, q2, q3", e.VCEQ(F_32, Q1, Q2, Q3)),
        G("vcge.u32 q1, q2, q3", e.VCGE(I_UNSIGNED | I_32, Q1, Q2, Q3)),
        G("vcge.s16 d2, d4, d6", e.VCGE(I_SIGNED | I_16, D2, D4, D6)),
        G("vcge.f32 q1, q2, q3", e.VCGE(F_32, Q1, Q2, Q3)),
        G("vcgt.u8 q1, q2, q3", e.VCGT(I_UNSIGNED | I_8, Q1, Q2, Q3)),
        G("vcgt.f32 d2, d4, d6", e.VCGT(F_32, D2, D4, D6)),
        G("vcge.u32 q1, q3, q2", e.VCLE(I_UNSIGNED | I_32, Q1, Q2, Q3)),
        G("vcgt.f32 q1, q3, q2", e.VCLT(F_32, Q1, Q2, Q3)),
        G("vabd.s8 d2, d4, d6", e.VABD(I_SIGNED | I_8, D2, D4, D6)),
        G("vabd.f32 q1, q2, q3", e.VABD(F_32, Q1, Q2, Q3)),
        G("vmax.u16 q1, q2, q3", e.VMAX(I_UNSIGNED | I_16, Q1, Q2, Q3)),
        G("vmax.f32 d2, d4, d6", e.VMAX(F_32, D2, D4, D6)),
        G("vmin.s32 q1, q2, q3", e.VMIN(I_SIGNED | I_32, Q1, Q2, Q3)),
        G("vmin.f32 q1, q2, q3", e.VMIN(F_32, Q1, Q2, Q3)),
        G("vpadd.i8 d2, d4, d6", e.VPADD(I_8, Q1, Q2, Q3)),
        G("vpadd.f32 d2, d4, d6", e.VPADD(F_32, D2, D4, D6)),
        G("vpmax.u16 d2, d4, d6", e.VPMAX(I_UNSIGNED | I_16, D2, D4, D6)),
        G("vpmax.f32 d2, d4, d6", e.VPMAX(F_32, D2, D4, D6)),
        G("vpmin.s8 d2, d4, d6", e.VPMIN(I_SIGNED | I_8, D2, D4, D6)),
        G("vpmin.f32 d2, d4, d6", e.VPMIN(F_32, D2, D4, D6)),
        G("vtst.16 q1, q2, q3", e.VTST(I_16, Q1, Q2, Q3)),
        G("vhadd.s8 q1, q2, q3", e.VHADD(I_SIGNED | I_8, Q1, Q2, Q3)),
        G("vhsub.u32 d2, d4, d6", e.VHSUB(I_UNSIGNED | I_32, D2, D4, D6)),
        G("vrhadd.u16 q1, q2, q3", e.VRHADD(I_UNSIGNED | I_16, Q1, Q2, Q3)),
        G("vqadd.s16 q1, q2, q3", e.VQADD(I_SIGNED | I_16, Q1, Q2, Q3)),
        G("vqsub.u64 q1, q2, q3", e.VQSUB(I_UNSIGNED | I_64, Q1, Q2, Q3)),
        G("vaba.u8 d2, d4, d6", e.VABA(I_UNSIGNED | I_8, D2, D4, D6)),
        G("vqdmulh.s16 q1, q2, q3", e.VQDMULH(I_SIGNED | I_16, Q1, Q2, Q3)),
        G("vqrdmulh.s32 d2, d4, d6", e.VQRDMULH(I_SIGNED | I_32, D2, D4, D6)),
        G("vshl.s8 d2, d4, d6", e.VSHL(I_SIGNED | I_8, D2, D4, D6)),
        G("vshl.u32 q1, q2, q3", e.VSHL(I_UNSIGNED | I_32, Q1, Q2, Q3)),
        G("vqshl.u16 q1, q3, q2", e.VQSHL(I_UNSIGNED | I_16, Q1, Q2, Q3)),
        G("vrshl.s64 d2, d6, d4", e.VRSHL(I_SIGNED | I_64, D2, D4, D6)),
        G("vqrshl.u8 q1, q3, q2", e.VQRSHL(I_UNSIGNED | I_8, Q1, Q2, Q3)),
        G("vfma.f32 q1, q2, q3", e.VFMA(F_32, Q1, Q2, Q3)),
        G("vfms.f32 d2, d4, d6", e.VFMS(F_32, D2, D4, D6)),
        // Three registers of different lengths.
        G("vaddl.s8 q1, d4, d6", e.VADDL(I_SIGNED | I_8, Q1, D4, D6)),
        G("vsubl.u16 q1, d4, d6", e.VSUBL(I_UNSIGNED | I_16, Q1, D4, D6)),
        G("vaddw.u32 q1, q2, d6", e.VADDW(I_UNSIGNED | I_32, Q1, Q2, D6)),
        G("vsubw.s8 q8, q2, d31", e.VSUBW(I_SIGNED | I_8, Q8, Q2, D31)),
        G("vabal.u8 q1, d4, d6", e.VABAL(I_UNSIGNED | I_8, Q1, D4, D6)),
        G("vabdl.s16 q1, d4, d6", e.VABDL(I_SIGNED | I_16, Q1, D4, D6)),
        G("vmlal.u16 q1, d4, d6", e.VMLAL(I_UNSIGNED | I_16, Q1, D4, D6)),
        G("vmlsl.s32 q1, d4, d6", e.VMLSL(I_SIGNED | I_32, Q1, D4, D6)),
        G("vmull.s8 q1, d4, d6", e.VMULL(I_SIGNED | I_8, Q1, D4, D6)),
        G("vmull.u32 q1, d4, d6", e.VMULL(I_UNSIGNED | I_32, Q1, D4, D6)),
        G("vmull.p8 q1, d4, d6", e.VMULL(I_POLY | I_8, Q1, D4, D6)),
        G("vqdmlal.s16 q1, d4, d6", e.VQDMLAL(I_SIGNED | I_16, Q1, D4, D6)),
        G("vqdmlsl.s32 q1, d4, d6", e.VQDMLSL(I_SIGNED | I_32, Q1, D4, D6)),
        G("vqdmull.s16 q1, d4, d6", e.VQDMULL(I_SIGNED | I_16, Q1, D4, D6)),
        G("vaddhn.i32 d2, q2, q3", e.VADDHN(I_32, D2, Q2, Q3)),
        G("vsubhn.i64 d2, q2, q3", e.VSUBHN(I_64, D2, Q2, Q3)),
        G("vraddhn.i16 d2, q2, q3", e.VRADDHN(I_16, D2, Q2, Q3)),
        G("vrsubhn.i32 d18, q2, q3", e.VRSUBHN(I_32, D18, Q2, Q3)),
        // Two registers.
        G("vmvn q1, q3", e.VMVN(Q1, Q3)),
        G("vswp d2, d6", e.VSWP(D2, D6)),
        G("vtrn.8 d2, d6", e.VTRN(I_8, D2, D6)),
        G("vuzp.16 q1, q3", e.VUZP(I_16, Q1, Q3)),
        G("vzip.32 q1, q3", e.VZIP(I_32, Q1, Q3)),
        G("vrev64.16 q1, q3", e.VREV64(I_16, Q1, Q3)),
        G("vrev32.8 d2, d6", e.VREV32(I_8, D2, D6)),
        G("vrev16.8 q1, q3", e.VREV16(I_8, Q1, Q3)),
        G("vpaddl.s8 q1, q3", e.VPADDL(I_SIGNED | I_8, Q1, Q3)),
        G("vpaddl.u32 d2, d6", e.VPADDL(I_UNSIGNED | I_32, D2, D6)),
        G("vpadal.u16 q1, q3", e.VPADAL(I_UNSIGNED | I_16, Q1, Q3)),
        G("vcls.s8 d2, d6", e.VCLS(I_SIGNED | I_8, D2, D6)),
        G("vclz.i16 d2, d6", e.VCLZ(I_16, D2, D6)),
        G("vcnt.8 q1, q3", e.VCNT(I_8, Q1, Q3)),
        G("vqabs.s32 q1, q3", e.VQABS(I_SIGNED | I_32, Q1, Q3)),
        G("vqneg.s8 d2, d6", e.VQNEG(I_SIGNED | I_8, D2, D6)),
        G("vcgt.f32 q1, q3, #0", e.VCGT(F_32, Q1, Q3)),
        G("vcgt.s16 d2, d6, #0", e.VCGT(I_SIGNED | I_16, D2, D6)),
        G("vcge.s32 q1, q3, #0", e.VCGE(I_SIGNED | I_32, Q1, Q3)),
        G("vceq.i32 d2, d6, #0", e.VCEQ(I_32, D2, D6)),
        G("vceq.f32 d2, d6, #0", e.VCEQ(F_32, D2, D6)),
        G("vcle.s8 q1, q3, #0", e.VCLE(I_SIGNED | I_8, Q1, Q3)),
        G("vclt.f32 q1, q3, #0", e.VCLT(F_32, Q1, Q3)),
        G("vabs.s16 q1, q3", e.VABS(I_SIGNED | I_16, Q1, Q3)),
        G("vabs.f32 d31, d16", e.VABS(F_32, D31, D16)),
        G("vneg.s32 q1, q3", e.VNEG(I_SIGNED | I_32, Q1, Q3)),
        G("vneg.f32 d2, d6", e.VNEG(F_32, D2, D6)),
        G("vrecpe.f32 q1, q3", e.VRECPE(F_32, Q1, Q3)),
        G("vrecpe.u32 d2, d6", e.VRECPE(I_UNSIGNED | I_32, D2, D6)),
        G("vrsqrte.f32 d2, d6", e.VRSQRTE(F_32, D2, D6)),
        G("vrsqrte.u32 q1, q3", e.VRSQRTE(I_UNSIGNED | I_32, Q1, Q3)),
        G("vcvt.s32.f32 q1, q3", e.VCVT(I_SIGNED | I_32, Q1, Q3)),
        G("vcvt.u32.f32 d2, d6", e.VCVT(I_UNSIGNED | I_32, D2, D6)),
        G("vcvt.f32.u32 d2, d6", e.VCVT(I_UNSIGNED | F_32, D2, D6)),
        G("vcvt.f32.s32 q1, q3", e.VCVT(I_SIGNED | F_32, Q1, Q3)),
        G("vcvt.f16.f32 d2, q3", e.VCVT_f32_to_f16(D2, Q3)),
        G("vcvt.f32.f16 q1, d6", e.VCVT_f16_to_f32(Q1, D6)),
        G("vmovn.i32 d2, q3", e.VMOVN(I_32, D2, Q3)),
        G("vmovn.i16 d2, q3", e.VMOVN(I_16, D2, Q3)),
        G("vqmovun.s16 d2, q3", e.VQMOVUN(I_16, D2, Q3)),
        G("vqmovn.u32 d2, q3", e.VQMOVN(I_UNSIGNED | I_32, D2, Q3)),
        G("vqmovn.s64 d2, q3", e.VQMOVN(I_SIGNED | I_64, D2, Q3)),
        // By scalar.
        G("vmla.f32 q1, q2, d6[0]", e.VMLA_scalar(F_32, Q1, Q2, D6)),
        G("vmla.f32 d2, d4, d3[1]", e.VMLA_scalar(F_32, D2, D4, scalar_register(D3, 1))),
        G("vmul.f32 q1, q2, d7[1]", e.VMUL_scalar(F_32, Q1, Q2, q_scalar_register(Q3, 3))),
        G("vmul.f32 d2, d4, d6[0]", e.VMUL_scalar(F_32, D2, D4, q_scalar_register(Q3, 0))),
        // Shifts by an immediate.
        G("vshr.u8 d2, d6, #1", e.VSHR(I_UNSIGNED | I_8, D2, D6, 1)),
        G("vshr.s32 q1, q3, #17", e.VSHR(I_SIGNED | I_32, Q1, Q3, 17)),
        G("vshr.s64 q1, q3, #64", e.VSHR(I_SIGNED | I_64, Q1, Q3, 64)),
        G("vshl.i64 d2, d6, #32", e.VSHL(I_64, D2, D6, 32)),
        G("vshl.i16 q1, q3, #15", e.VSHL(I_UNSIGNED | I_16, Q1, Q3, 15)),
        G("vshrn.i16 d2, q3, #3", e.VSHRN(I_16, D2, Q3, 3)),
        G("vshrn.i32 d2, q3, #16", e.VSHRN(I_32, D2, Q3, 16)),
        G("vshll.i8 q1, d6, #8", e.VSHLL(I_8, Q1, D6, 8)),
        G("vshll.i32 q1, d6, #32", e.VSHLL(I_UNSIGNED | I_32, Q1, D6, 32)),
        G("vshll.s16 q1, d6, #5", e.VSHLL(I_SIGNED | I_16, Q1, D6, 5)),
        G("vshll.u8 q1, d6, #1", e.VSHLL(I_UNSIGNED | I_8, Q1, D6, 1)),
        G("vmovl.u16 q1, d6", e.VMOVL(I_UNSIGNED | I_16, Q1, D6)),
        G("vmovl.s8 q1, d6", e.VMOVL(I_SIGNED | I_8, Q1, D6)),
        G("vmovl.s32 q1, d6", e.VMOVL(I_SIGNED | I_32, Q1, D6)),
        // Modified immediates.
        G("vmov.i64 d2, #0xff00ff0000ff00ff", e.VMOV_imm(I_64, D2, imm64_bytes, 0xA5)),
        G("vmov.i32 q1, #0x120000", e.VMOV_imm(I_32, Q1, imm32_lsl16, 0x12)),
        G("vmov.i8 d2, #0x7f", e.VMOV_imm(I_8, D2, imm8_all, 0x7F)),
        G("vmov.i16 d2, #0x1200", e.VMOV_imm(I_16, D2, imm16_lsl8, 0x12)),
        G("vmvn.i32 d2, #0xa500", e.VMVN_imm(I_32, D2, imm32_lsl8, 0xA5)),
        G("vmvn.i16 q1, #0x3", e.VMVN_imm(I_16, Q1, imm16_lsl0, 3)),
        G("vbic.i32 d2, #0xff000000", e.VBIC_imm(I_32, D2, imm32_lsl24, 0xFF)),
        G("vorr.i16 d2, #0xa500", e.VORR_imm(I_16, D2, imm16_lsl8, 0xA5)),
        G("vorr.i32 q1, #0x7", e.VORR_imm(I_32, Q1, imm32_lsl0, 0x7)),
        G("vmov.f32 d2, #1.0", e.VMOV_imm_float(D2, 1.0f)),
        G("vmov.f32 q1, #-1.0", e.VMOV_imm_float(Q1, -1.0f)),
        G("vmov.f32 d2, #1.5", e.VMOV_imm_float(D2, 1.5f)),
        G("veor d2, d2, d2", e.VMOV_imm_float(D2, 0.0f)),
        G("vmov.i32 d2, #0xa5ffff", e.VMOV(I_32, D2, 0x00A5FFFFu)),
        G("vmov.i32 d2, #0xa5ff", e.VMOV(I_32, D2, 0x0000A5FFu)),
        G("vmov.i64 d2, #0xffff0000ffff0000", e.VMOV(I_32, D2, 0xFFFF0000u)),
        G("vmov.f32 d2, #1.0", e.VMOV(I_32, D2, 0x3F800000u)),
        G("vmov.i16 d2, #0xa5", e.VMOV(I_32, D2, 0x00A500A5u)),
        G("vmov.i16 d2, #0xa500", e.VMOV(I_32, D2, 0xA500A500u)),
        G("vmov.i16 q1, #0x34", e.VMOV(I_16, Q1, 0x0034u)),
        G("vmov.i8 q1, #0x42", e.VMOV(I_8, Q1, 0x42u)),
        G("vmov.i32 d2, #0xa5", e.VMOV(I_32, D2, 0xA5u)),
        G("vmov.i32 d2, #0xa500", e.VMOV(I_32, D2, 0xA500u)),
        G("vmov.i32 d2, #0xa50000", e.VMOV(I_32, D2, 0xA50000u)),
        G("vmov.i32 d2, #0xa5000000", e.VMOV(I_32, D2, 0xA5000000u)),
        G("vmov.f32 q1, #-1.0", e.load_neon_float_constant(Q1, R3, true, 1.0f)),
        G("mov{c} r3, #1065353216\nvdup.32 q1, r3", e.has_vfpv3 = false; e.load_neon_float_constant(Q1, R3, false, 1.0f)),
        // Element loads and stores.
        G("vld1.8 {d2, d3, d4, d5}, [r3:256]", e.VLD1(I_8, D2, R3, 4, 3, R15)),
        G("vld1.32 {d2, d3}, [r3]", e.VLD1(I_32, Q1, R3, 2, 0, R15)),
        G("vld1.32 {d2, d3}, [r3:128]", e.VLD1(I_32, D2, R3, 2, 2, R15)),
        G("vld1.16 {d2}, [r3]!", e.VLD1(I_16, D2, R3, 1, 0, R13)),
        G("vst1.64 {d2, d3, d4}, [r3], r4", e.VST1(I_64, D2, R3, 3, 0, R4)),
        G("vst1.8 {d30}, [r0:64]", e.VST1(I_8, D30, R0, 1, 1, R15)),
        G("vld1.32 {d3[1]}, [r3:32]", e.VLD1_lane(I_32, Q1, R3, 3, true, R15)),
        G("vld1.16 {d3[1]}, [r3]", e.VLD1_lane(I_16, Q1, R3, 5, false, R15)),
        G("vld1.8 {d2[7]}, [r3]", e.VLD1_lane(I_8, D2, R3, 7, false, R15)),
        G("vst1.16 {d2[2]}, [r3:16]!", e.VST1_lane(I_16, D2, R3, 2, true, R13)),
        G("vst1.32 {d18[0]}, [r3], r5", e.VST1_lane(I_32, D18, R3, 0, false, R5)),
        G("vld1.16 {d2[], d3[]}, [r3:16]", e.VLD1_all_lanes(I_16, Q1, R3, 1, R15)),
        G("vld1.32 {d2[]}, [r3]", e.VLD1_all_lanes(I_32, D2, R3, 0, R15)),
        // Transfers and permutes.
        G("vdup.16 q1, r3", e.VDUP(I_16, Q1, R3)),
        G("vdup.8 d2, r3", e.VDUP(I_8, D2, R3)),
        G("vdup.32 q15, r12", e.VDUP(I_32, Q15, R12)),
        G("vdup.16 d2, d6[3]", e.VDUP(I_16, D2, D6, 3)),
        G("vdup.32 q1, d6[1]", e.VDUP(I_32, Q1, D6, 1)),
        G("vdup.8 d2, d6[7]", e.VDUP(I_8, D2, D6, 7)),
        G("vmov{c}.u8 r3, d5[3]", e.VMOV(I_UNSIGNED | I_8, R3, D5, 3)),
        G("vmov{c}.s8 r3, d5[7]", e.VMOV(I_SIGNED | I_8, R3, D5, 7)),
        G("vmov{c}.s16 r3, d5[2]", e.VMOV(I_SIGNED | I_16, R3, D5, 2)),
        G("vmov{c}.32 r3, d21[1]", e.VMOV(F_32, R3, D21, 1)),
        G("vmov{c}.16 d5[3], r3", e.VMOV(I_16, D5, R3, 3)),
        G("vmov{c}.8 d5[6], r3", e.VMOV(I_8, D5, R3, 6)),
        G("vmov{c}.32 d25[1], r3", e.VMOV(I_32, D25, R3, 1)),
        G("vext.8 d2, d4, d6, #3", e.VEXT(D2, D4, D6, 3)),
        G("vext.8 q1, q2, q3, #15", e.VEXT(Q1, Q2, Q3, 15)),
        G("vadd.i32 q1, q2, q3", e.write_vadd_size_code(2, Q1, Q2, Q3)),
        G("vsub.i16 q1, q2, q3", e.write_vsub_size_code_quad(1, Q1, Q2, Q3)),
        G("vpadd.f32 d2, d4, d6", e.write_vpadd_float_raw(0, D2, D4, D6)),
        G("vabd.f32 q1, q2, q3", e.write_vpadd_float_raw(2, Q1, Q2, Q3)),
    };
    // For VLD1 and VST1 the last register selects the addressing: R15 means no write-back, R13
    // means "!", and another register is added after the access. The alignment code before it
    // gives 32 << code bits, so 1, 2 and 3 mean 64, 128 and 256, and 0 means none. Lanes are
    // counted through the whole Q register: 16-bit lane 5 of Q1 is d3[1], because d2 holds lanes 0
    // to 3. The raw size code counts powers of two in bytes, so 2 selects i32.
    return entries;
}

#undef G

// Takes the text by value, so the replacements are made on a copy and the table entry can be used
// again for the other condition. Text without a marker comes back unchanged, which makes its
// expected words equal in both passes.
std::string with_condition(std::string text, const char *suffix) {
    // Repeats until no marker is left, because an entry with several lines has one in each
    // conditional line. With "ne", "mov{c} r0, #0xcd\norr{c} r0, r0, #0xab0000" becomes a MOVNE
    // and an ORRNE. The search restarts at the beginning each time, so the loop ends only because
    // the suffix does not itself contain "{c}". Braces around register lists do not match.
    for (std::size_t at; (at = text.find("{c}")) != std::string::npos;)
        text.replace(at, 3, suffix);
    return text;
}

// Keeps the emitter's condition and the assembler's suffix together, so both sides of the
// comparison are switched by the same row.
struct cond_case {
    cc_flags cond;
    // Empty for AL, since an ARM mnemonic without a suffix means AL.
    const char *suffix;
};

// Works in two passes over the same conditions and entries: the first gathers all the text for a
// single assembler call, the second runs the emitter and compares each entry with its part of the
// result. It must return void because ASSERT_EQ leaves the function with a plain return.
void check_against_llvm_mc(const std::vector<golden_entry> &entries) {
    // AL puts E and NE puts 1 in the top four bits of a conditional word. An encoder that fixes
    // the condition at AL therefore passes the first row and fails the second, and so does an
    // unconditional one that lets the emitter's condition through.
    const cond_case conds[] = {{CC_AL, ""}, {CC_NE, "ne"}};
    std::vector<std::string> lines;
    // Holds the index in lines where each entry's text begins. It is needed because entries have
    // one to three lines, so an entry's position in the table does not give the position of its
    // words. For entry j under condition i the slot is i * entries.size() + j.
    std::vector<std::size_t> first_line; // per entry and condition
    for (const auto &c : conds) {
        for (const auto &entry : entries) {
            // Recorded before the lines are added, so the value points at the entry's own first
            // line.
            first_line.push_back(lines.size());
            for (const auto &line : split_lines(with_condition(entry.text, c.suffix)))
                lines.push_back(line);
        }
    }
    // All lines go to the assembler in one call, both conditions together, instead of one call for
    // each entry.
    const ulmaro::test::assembled reference = ulmaro::test::assemble_arm(lines);
    // The result is matched to the text by position alone. One missing word would shift the
    // expected words of all the entries after it, and the slices below could run past the end of
    // the vector, so the check stops here and prints the assembler's errors.
    ASSERT_EQ(reference.words.size(), lines.size()) << reference.errors;

    // Counts through first_line in the order it was filled. The loops below must keep the same
    // nesting, conditions outside and entries inside, or entries would be compared with each
    // other's words.
    std::size_t index = 0;
    for (const auto &c : conds) {
        for (const auto &entry : entries) {
            // A new buffer for each entry keeps earlier words out of the comparison and undoes the
            // flags or condition that the previous entry may have changed.
            code_buffer buf;
            // Set before the entry runs, so that an entry can switch a flag off again, as the
            // float constant entries do with has_vfpv3 to get the route through a core register.
            // has_armv7 is not set here; entries whose expected text depends on it set it
            // themselves.
            buf.emit.has_neon = buf.emit.has_vfpv3 = buf.emit.has_vfpv4 = buf.emit.has_idiv = true;
            // Also comes before the entry's own code, which lets the BKPT entry replace the
            // condition with AL.
            buf.emit.set_cc(c.cond);
            entry.emit(buf.emit);
            const auto got = buf.words();
            // Split again only to learn how many words belong to this entry; the text is the same
            // as in the first pass, so the count agrees with the lines sent to the assembler.
            const auto expected_lines = split_lines(with_condition(entry.text, c.suffix));
            const std::size_t start = first_line[index++];
            // Copies the half-open range from start to start + the number of lines. An entry with
            // two lines and a start of 10 takes words 10 and 11. The casts turn the unsigned
            // indexes into the signed type that iterator arithmetic uses.
            std::vector<std::uint32_t> expected(reference.words.begin() + static_cast<std::ptrdiff_t>(start),
                                                reference.words.begin() +
                                                    static_cast<std::ptrdiff_t>(start + expected_lines.size()));
            std::ostringstream text;
            // Runs to the longer of the two lengths, so surplus words on either side are listed as
            // well. A word that one side lacks is printed as 0, which the bounds tests below
            // supply instead of reading past the end.
            for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
                text << std::hex << "  got " << (i < got.size() ? got[i] : 0) << " want "
                     << (i < expected.size() ? expected[i] : 0) << '\n';
            }
            // Comparing whole vectors also catches an extra or a missing instruction, not just a
            // wrong one. EXPECT_EQ lets the loop go on, so one run reports every entry that
            // differs, each with its text under the condition in use.
            EXPECT_EQ(got, expected) << with_condition(entry.text, c.suffix) << '\n' << text.str();
        }
    }
}

} // namespace

// A failure names the instruction by its assembly text, so the tests need no case of their own for
// each encoder; new coverage is added as a row in the table.
TEST(armemitter_golden, integer_branch_and_load_store_encoders_match_llvm_mc) {
    check_against_llvm_mc(integer_entries());
}

// This table switches has_vfpv3 both ways for the constant loader: with it, -1.0 fits a single
// VMOV immediate; without it, 1.0 goes through r5 as 1065353216, which is 0x3F800000, the bit
// pattern of 1.0f.
TEST(armemitter_golden, vfp_encoders_match_llvm_mc) {
    check_against_llvm_mc(vfp_entries());
}

// This table also covers the VMOV that picks an encoding from a 32-bit pattern: 0x00A500A5 repeats
// every 16 bits and becomes a vmov.i16 of 0xA5, 0x3F800000 becomes a vmov.f32 of 1.0, and
// 0xFFFF0000 uses the i64 form, in which each bit of the immediate fills one byte. In that form
// 0xA5, or 10100101, expands to 0xFF00FF0000FF00FF.
TEST(armemitter_golden, neon_encoders_match_llvm_mc) {
    check_against_llvm_mc(neon_entries());
}
