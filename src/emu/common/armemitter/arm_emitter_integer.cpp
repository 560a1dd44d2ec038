// Integer, branch and load/store encoders.

#include "common/armemitter/arm_emitter.h"

#include "common/log.h"

#include <bit>
#include <cstdarg>
#include <cstring>

namespace ulmaro::common::armgen {

namespace {

// Builds 32-bit ARM instruction words from registers and operands and hands them to write32 or
// write_branch. Thin public methods pick an opcode and pass it to a shared encoder for data
// processing, shifts, long multiplies, block transfers or loads and stores, which checks the
// operand and merges the bit fields. Above them sit the immediate helpers: a try_ method emits a
// short sequence or returns false with nothing emitted, and its _imm partner then loads the value
// into a scratch register. Most words take their top four bits from the shared condition_, so that
// must be set before the call. The has_armv7 and has_vfpv3 flags decide which sequences are open.
// An operand that fails its range check generally produces no word at all.
enum data_op : u32 {
    op_and = 0, op_eor, op_sub, op_rsb, op_add, op_adc, op_sbc, op_rsc,
    op_tst, op_teq, op_cmp, op_cmn, op_orr, op_mov, op_bic, op_mvn,
    op_movw, op_movt,
};

// The names the system keeps for its instruction kinds: load/store kinds first, then data processing.
constexpr const char *instruction_names[26] = {
    "STR", "LDR", "STRB", "LDRB", "STRH", "LDRH", "LDRSB", "LDRSH",
    "AND", "EOR", "SUB", "RSB", "ADD", "ADC", "SBC", "RSC",
    "TST", "TEQ", "CMP", "CMN", "ORR", "MOV", "BIC", "MVN", "MOVW", "MOVT",
};

// Negative, so it cannot collide with a real opcode value. It must be tested before the cast to
// u32, where it would set every bit of the word.
constexpr s32 no_opcode = -1;

// Bits 21-27 of a data-processing word: the opcode, plus 16 for the immediate form (the I bit).
// MOVW and MOVT take only an immediate.
s32 data_op_opcode(u32 kind, bool immediate) {
    if (kind == op_movw || kind == op_movt)
        return immediate ? (kind == op_movw ? 24 : 26) : no_opcode;
    // Works because the first sixteen enumerators stand in the order of the hardware opcodes. ADD,
    // for example, is 4 with a register and 20 with an immediate.
    return static_cast<s32>(kind) + (immediate ? 16 : 0);
}

// The order is shared by three tables: it indexes load_store_opcodes, load_store_sh_bits and the
// first eight instruction_names. The encoder also relies on everything from ls_strh upward using
// the halfword format.
enum load_store_kind : u32 {
    ls_str = 0, ls_ldr, ls_strb, ls_ldrb, ls_strh, ls_ldrh, ls_ldrsb, ls_ldrsh,
};

// Value placed in bits 20-27 for each operand kind (immediate, register, shifted by
// an immediate, shifted by a register).
constexpr s32 load_store_opcodes[8][4] = {
    {0x40, 0x60, 0x60, no_opcode}, {0x41, 0x61, 0x61, no_opcode},
    {0x44, 0x64, 0x64, no_opcode}, {0x45, 0x65, 0x65, no_opcode},
    {0x04, 0x00, no_opcode, no_opcode}, {0x05, 0x01, no_opcode, no_opcode},
    {0x05, 0x01, no_opcode, no_opcode}, {0x05, 0x01, no_opcode, no_opcode},
};

// Bits 6 and 5 of the halfword and signed kinds.
constexpr u32 load_store_sh_bits[8] = {0, 0, 0, 0, 0x20, 0x20, 0x40, 0x60};

// The number is not masked, so a register above 15 would spill into the neighbouring field of the
// word.
u32 reg_bits(arm_reg r) {
    return static_cast<u32>(r);
}

// Splits `value` into rotated 8-bit immediates, scanning from bit 0 in steps of two bits, hands each to
// `emit` and returns how many there were.
template <typename F> int for_each_imm8_chunk(u32 value, F &&emit) {
    // A chunk consumes eight bits, so there are at most four. For 0x00FF00FF the scan emits 0xFF
    // at p = 0 and 0xFF with rotation 8 at p = 16, and returns 2.
    int chunks = 0;
    for (int p = 0; p < 32;) {
        const u32 rotated = std::rotr(value, p);
        // Near the top the window wraps: at p = 30 it holds bits 30 and 31 followed by bits 0 to
        // 5. For 0x40000001 the chunks are 0x01 and then 0x05 with rotation 1, which covers bit 0
        // twice. Repeating a bit does no harm to ORR or BIC, but chunks from here must not be
        // summed with ADD or toggled with EOR.
        if ((rotated & 3) != 0) {
            // The hardware rotates right by twice the rotation field, so moving a byte up by p
            // bits takes (32 - p) / 2, or 16 - p / 2. At p = 0 that would be 16, which does not
            // fit the four-bit field, hence the separate case.
            emit(operand2(static_cast<u8>(rotated & 0xFF), static_cast<u8>(p == 0 ? 0 : 16 - p / 2)));
            ++chunks;
            p += 8;
        } else {
            p += 2;
        }
    }
    return chunks;
}

// Reads exactly `count` ints, so the count must match the registers passed. Order and duplicates
// do not matter, since each register just sets its bit. The & 31 keeps the shift defined, and the
// callers drop bits above 15. The caller still owns `args` and must call va_end.
u32 register_mask(int count, std::va_list args) {
    u32 mask = 0;
    for (int i = 0; i < count; ++i)
        mask |= 1u << (static_cast<u32>(va_arg(args, int)) & 31);
    return mask;
}

} // namespace

// ---- Data processing ----

void armx_emitter::encode_data_op(u32 kind, arm_reg rd, arm_reg rn, operand2 op, bool set_flags) {
    // The operand kind alone selects the immediate form, which has to be known before the opcode
    // can be looked up.
    const bool immediate = op.kind == TYPE_IMM;
    const s32 opcode = data_op_opcode(kind, immediate);
    if (opcode == no_opcode) {
        // Reached for MOVW or MOVT with a non-immediate operand. The 8 skips the load/store names
        // at the head of the table.
        LOG_ERROR(common, "{} does not support {}", instruction_names[8 + kind], op.kind);
        return;
    }
    const char *name = instruction_names[8 + kind];
    u32 field;
    if (immediate && (kind == op_movw || kind == op_movt)) {
        if (!immediate_fits(name, op.value, 0, 0xFFFF))
            return;
        // The 16-bit immediate is split: its top four bits go to bits 16-19 and the rest to bits
        // 0-11, so 0x1234 becomes 0x10234. Bits 16-19 are also where rn lands, so MOVW and MOVT
        // must pass R0 there.
        field = ((op.value << 4) & 0xF0000) | (op.value & 0xFFF);
    } else {
        if (!operand_fits(name, op))
            return;
        field = op.GetData();
    }
    write32(condition_ | static_cast<u32>(opcode) << 21 | (set_flags ? 1u : 0u) << 20 | reg_bits(rn) << 16 |
            reg_bits(rd) << 12 | field);
}

void armx_emitter::and_(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_and, rd, rn, op, false); }
void armx_emitter::ands(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_and, rd, rn, op, true); }
void armx_emitter::eor(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_eor, rd, rn, op, false); }
void armx_emitter::eors(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_eor, rd, rn, op, true); }
void armx_emitter::sub(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_sub, rd, rn, op, false); }
void armx_emitter::subs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_sub, rd, rn, op, true); }
// Reverse subtract computes op - rn, which allows an immediate on the left of the minus: an
// operand of 0 negates rn.
void armx_emitter::rsb(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_rsb, rd, rn, op, false); }
void armx_emitter::rsbs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_rsb, rd, rn, op, true); }
void armx_emitter::add(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_add, rd, rn, op, false); }
void armx_emitter::adds(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_add, rd, rn, op, true); }
void armx_emitter::adc(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_adc, rd, rn, op, false); }
void armx_emitter::adcs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_adc, rd, rn, op, true); }
void armx_emitter::sbc(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_sbc, rd, rn, op, false); }
void armx_emitter::sbcs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_sbc, rd, rn, op, true); }
void armx_emitter::rsc(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_rsc, rd, rn, op, false); }
void armx_emitter::rscs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_rsc, rd, rn, op, true); }
// The four compare forms have no destination, so R0 just fills that field. They must set the
// flags: with bit 20 clear, these opcodes belong to unrelated instructions.
void armx_emitter::tst(arm_reg rn, operand2 op) { encode_data_op(op_tst, R0, rn, op, true); }
void armx_emitter::teq(arm_reg rn, operand2 op) { encode_data_op(op_teq, R0, rn, op, true); }
void armx_emitter::cmp(arm_reg rn, operand2 op) { encode_data_op(op_cmp, R0, rn, op, true); }
void armx_emitter::cmn(arm_reg rn, operand2 op) { encode_data_op(op_cmn, R0, rn, op, true); }
void armx_emitter::orr(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_orr, rd, rn, op, false); }
void armx_emitter::orrs(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_orr, rd, rn, op, true); }
// MOV and MVN read no first operand, and R0 fills the unused rn field.
void armx_emitter::mov(arm_reg rd, operand2 op) { encode_data_op(op_mov, rd, R0, op, false); }
void armx_emitter::movs(arm_reg rd, operand2 op) { encode_data_op(op_mov, rd, R0, op, true); }
void armx_emitter::bic(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_bic, rd, rn, op, false); }
void armx_emitter::bics(arm_reg rd, arm_reg rn, operand2 op) { encode_data_op(op_bic, rd, rn, op, true); }
void armx_emitter::mvn(arm_reg rd, operand2 op) { encode_data_op(op_mvn, rd, R0, op, false); }
void armx_emitter::mvns(arm_reg rd, operand2 op) { encode_data_op(op_mvn, rd, R0, op, true); }
void armx_emitter::movw(arm_reg rd, operand2 op) { encode_data_op(op_movw, rd, R0, op, false); }

// With top_bits the caller passes the full 32-bit value and the upper half is extracted here:
// 0x12345678 gives 0x1234. Without it the operand must already be a 16-bit value. MOVT leaves the
// lower half of rd alone, so a MOVW for the same register has to come first.
void armx_emitter::movt(arm_reg rd, operand2 op, bool top_bits) {
    if (top_bits)
        op = operand2(op.value >> 16);
    encode_data_op(op_movt, rd, R0, op, false);
}

// ---- Immediate helpers ----

bool armx_emitter::try_add_imm(arm_reg rd, arm_reg rn, u32 value) {
    // Adding zero needs a plain move, or no instruction at all when source and destination are the
    // same.
    if (value == 0) {
        if (rd != rn)
            mov(rd, rn);
        return true;
    }
    operand2 op;
    bool negated = false;
    if (try_make_operand2_allow_negation(value, op, &negated)) {
        if (negated)
            sub(rd, rn, op);
        else
            add(rd, rn, op);
        return true;
    }
    // Unsigned wraparound gives the magnitude of a negative addend: 0xFFFFEDCC yields 0x1234.
    const u32 negation = 0u - value;
    if (value < 0x10000) {
        // Rotation 12 turns right by 24 bits, the same as a shift left by 8. For 0x1234 this adds
        // 0x1200 and the next line adds 0x34. The second step must read rd, which holds the
        // partial sum.
        add(rd, rn, operand2(static_cast<u8>(value >> 8), 12));
        add(rd, rd, operand2(value & 0xFF));
        return true;
    }
    if (negation < 0x10000) {
        sub(rd, rn, operand2(static_cast<u8>(negation >> 8), 12));
        sub(rd, rd, operand2(negation & 0xFF));
        return true;
    }
    return false;
}

// Subtraction is addition of the two's complement, so subtracting 4 asks for an addition of
// 0xFFFFFFFC. Both directions share the same encodings this way, and zero stays zero.
bool armx_emitter::try_sub_imm(arm_reg rd, arm_reg rn, u32 value) {
    return try_add_imm(rd, rn, 0u - value);
}

// Tries the cheapest form first: a constant zero, one AND or BIC, a bit-field extract, then a
// chain of BICs. On false nothing has been emitted, so and_imm can start afresh.
bool armx_emitter::try_and_imm(arm_reg rd, arm_reg rn, u32 value) {
    if (value == 0) {
        mov(rd, operand2(0u));
        return true;
    }
    operand2 op;
    bool inverted = false;
    if (try_make_operand2_allow_inverse(value, op, &inverted)) {
        // When only the complement is encodable, clearing those bits with BIC equals ANDing with
        // the value: a mask of 0xFFFFFF00 becomes BIC with 0xFF.
        if (inverted)
            bic(rd, rn, op);
        else
            and_(rd, rn, op);
        return true;
    }
    if (has_armv7) {
        // A run of low one bits is a bit-field extract from bit 0.
        const int width = std::countr_one(value);
        // 0xFFF gives width 12 and nothing above it, so it becomes UBFX from bit 0. The width < 32
        // test comes first because shifting a u32 by 32 is undefined. An even mask gives width 0
        // and fails the second test, being nonzero here.
        if (width < 32 && (value >> width) == 0) {
            ubfx(rd, rn, 0, static_cast<u8>(width));
            return true;
        }
    }
    // The zero bits of the mask are cleared with one BIC per 8-bit chunk of its complement.
    if (for_each_imm8_chunk(~value, [](operand2) {}) > 3 && has_armv7)
        return false;
    bool first = true;
    for_each_imm8_chunk(~value, [&](operand2 chunk) {
        // The first BIC reads rn and the later ones read rd, so the cleared bits accumulate and rn
        // survives when it is a different register.
        bic(rd, first ? rn : rd, chunk);
        first = false;
    });
    return true;
}

bool armx_emitter::try_orr_imm(arm_reg rd, arm_reg rn, u32 value) {
    if (value == 0) {
        if (rd != rn)
            mov(rd, rn);
        return true;
    }
    operand2 op;
    if (try_make_operand2(value, op)) {
        orr(rd, rn, op);
        return true;
    }
    // Counted before anything is emitted, so that giving up still leaves the output untouched.
    const int chunks = for_each_imm8_chunk(value, [](operand2) {});
    operand2 complement;
    // If the complement fits one operand, the fallback costs only MVN and ORR, so more than two
    // chunks lose. 0xFFFFFF00 needs three ORRs but its complement is 0xFF, so false is returned.
    if (try_make_operand2(~value, complement)) {
        if (chunks > 2)
            return false;
    } else if (chunks > 3 && has_armv7) {
        return false;
    }
    bool first = true;
    for_each_imm8_chunk(value, [&](operand2 chunk) {
        orr(rd, first ? rn : rd, chunk);
        first = false;
    });
    return true;
}

// Tries a single EOR only. The chunk splitter is no help here, because a bit covered by two chunks
// would be toggled back.
bool armx_emitter::try_eor_imm(arm_reg rd, arm_reg rn, u32 value) {
    if (value == 0) {
        if (rd != rn)
            mov(rd, rn);
        return true;
    }
    operand2 op;
    if (!try_make_operand2(value, op))
        return false;
    eor(rd, rn, op);
    return true;
}

// A value that fits only when negated is compared by adding: comparing with 0xFFFFFFFF becomes CMN
// with 1.
bool armx_emitter::try_cmp_imm(arm_reg rn, u32 value) {
    operand2 op;
    bool negated = false;
    if (!try_make_operand2_allow_negation(value, op, &negated))
        return false;
    if (negated)
        cmn(rn, op);
    else
        cmp(rn, op);
    return true;
}

// TST has no counterpart that takes a negated or inverted operand, so the value itself must be
// encodable.
bool armx_emitter::try_tst_imm(arm_reg rn, u32 value) {
    operand2 op;
    if (!try_make_operand2(value, op))
        return false;
    tst(rn, op);
    return true;
}

// Builds a value from at most two 8-bit chunks without a scratch register or ARMv7. Positions are
// collected first, so a third chunk returns false before any instruction is written.
bool armx_emitter::try_mov_orr(arm_reg rd, u32 value) {
    u32 chunk_pos[2] = {};
    int chunks = 0;
    // Here i counts bit pairs, not bits, and a chunk spans four of them. For 0x00FF00FF the
    // positions are 0 and 8.
    for (u32 i = 0; i < 16;) {
        if (((value >> (2 * i)) & 3) != 0) {
            if (chunks == 2)
                return false;
            chunk_pos[chunks++] = i;
            i += 4;
        } else {
            ++i;
        }
    }
    if (chunks == 0) {
        mov(rd, operand2(0u));
        return true;
    }
    for (int c = 0; c < chunks; ++c) {
        const u32 i = chunk_pos[c];
        // The & 15 maps position 0 to rotation 0 instead of 16. Position 8 gives rotation 8, so
        // 0x00FF00FF becomes MOV 0xFF followed by ORR 0x00FF0000.
        const operand2 op(static_cast<u8>((value >> (2 * i)) & 0xFF), static_cast<u8>((16 - i) & 15));
        if (c == 0)
            mov(rd, op);
        else
            orr(rd, rd, op);
    }
    return true;
}

// The scratch register is overwritten only on the fallback path, so its content afterwards depends
// on the value. It must differ from rn, because it is loaded before rn is read; it may be the same
// as rd. The other _imm methods follow the same rules.
void armx_emitter::add_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_add_imm(rd, rn, value)) {
        load_immediate(scratch, value, true);
        add(rd, rn, scratch);
    }
}

void armx_emitter::sub_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_sub_imm(rd, rn, value)) {
        // The original value is loaded, not its negation, because the fallback really subtracts.
        load_immediate(scratch, value, true);
        sub(rd, rn, scratch);
    }
}

void armx_emitter::and_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_and_imm(rd, rn, value)) {
        load_immediate(scratch, value, true);
        and_(rd, rn, scratch);
    }
}

void armx_emitter::orr_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_orr_imm(rd, rn, value)) {
        load_immediate(scratch, value, true);
        orr(rd, rn, scratch);
    }
}

void armx_emitter::eor_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_eor_imm(rd, rn, value)) {
        load_immediate(scratch, value, true);
        eor(rd, rn, scratch);
    }
}

// There is no destination here, so the scratch register is the only general register that can
// change.
void armx_emitter::cmp_imm(arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_cmp_imm(rn, value)) {
        load_immediate(scratch, value, true);
        cmp(rn, scratch);
    }
}

void armx_emitter::tst_imm(arm_reg rn, u32 value, arm_reg scratch) {
    if (!try_tst_imm(rn, value)) {
        load_immediate(scratch, value, true);
        tst(rn, scratch);
    }
}

// With optimize set, the length depends on the value. With it clear on ARMv7 the result is always
// MOVW plus MOVT, two words for any value. Without ARMv7 the flag makes no difference.
void armx_emitter::load_immediate(arm_reg rd, u32 value, bool optimize) {
    if (optimize || !has_armv7) {
        operand2 op;
        bool inverted = false;
        // One instruction suffices if the value or its complement is encodable: 0xFFFFFFFF can be
        // written as MVN of 0.
        if (try_make_operand2_allow_inverse(value, op, &inverted)) {
            if (inverted)
                mvn(rd, op);
            else
                mov(rd, op);
            return;
        }
        if (!has_armv7) {
            // Without MOVW and MOVT the value is handed to add_literal and rd is filled by a
            // PC-relative load. The load is written with offset 0 whatever the value is.
            add_literal(value);
            ldr_literal(rd, 0, false);
            return;
        }
        movw(rd, operand2(value & 0xFFFF));
        // MOVW clears the upper half of rd, so MOVT is needed only when that half is nonzero:
        // 0x00001234 takes one instruction, 0x12345678 takes two.
        if (value >> 16)
            movt(rd, operand2(value >> 16));
        return;
    }
    movw(rd, operand2(value & 0xFFFF));
    // Written even for a zero upper half, which keeps the sequence at a fixed length.
    movt(rd, operand2(value >> 16));
}

// Negation is done on the float before its bits are taken, so it flips the sign bit: 1.0 gives
// 0x3F800000, and 0xBF800000 when negated.
void armx_emitter::load_float_bits(arm_reg rd, bool negate, float x) {
    load_immediate(rd, std::bit_cast<u32>(negate ? -x : x), true);
}

void armx_emitter::load_float_constant(arm_reg sd, arm_reg scratch, bool negate, float x) {
    const u32 bits = std::bit_cast<u32>(negate ? -x : x);
    operand2 op;
    // The short form needs VFPv3 and bits that fit the 8-bit float immediate. It leaves the
    // scratch register untouched; otherwise the bits travel through it.
    if (has_vfpv3 && try_make_float_imm8(bits, op)) {
        VMOV(sd, op);
        return;
    }
    load_immediate(scratch, bits, true);
    VMOV(sd, scratch);
}

// ---- Shifts ----

void armx_emitter::write_shift_imm(u32 code, bool set_flags, arm_reg rd, arm_reg rm, operand2 op) {
    // LSL by 0 to 31; LSR and ASR by 1 to 32, 32 encoded as 0.
    static constexpr const char *names[] = {"LSL", "LSR", "ASR"};
    // The code holds the shift type in its upper bits and, in bit 0, whether the amount is in a
    // register. Here it is 0, 2 or 4, so code >> 1 indexes the names. Zero is refused for LSR and
    // ASR because that encoding means 32.
    const u32 amount = op.Imm5();
    if (!immediate_fits(names[code >> 1], amount, code == 0 ? 0 : 1, code == 0 ? 31 : 32))
        return;
    // 0x01A00000 is MOV with a register operand, so a shift is a move whose source passes through
    // the shifter.
    write32(condition_ | 0x01A00000u | (set_flags ? 1u : 0u) << 20 | reg_bits(rd) << 12 | (amount & 0x1F) << 7 |
            code << 4 | reg_bits(rm));
}

// The odd codes 1, 3 and 5 set bit 4, which makes the hardware take the amount from rs. That
// amount is known only at run time, so there is no range to check.
void armx_emitter::write_shift_reg(u32 code, bool set_flags, arm_reg rd, arm_reg rm, arm_reg rs) {
    write32(condition_ | 0x01A00000u | (set_flags ? 1u : 0u) << 20 | reg_bits(rd) << 12 | reg_bits(rs) << 8 |
            code << 4 | reg_bits(rm));
}

void armx_emitter::lsl(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(0, false, rd, rm, amount); }
void armx_emitter::lsls(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(0, true, rd, rm, amount); }
void armx_emitter::lsr(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(2, false, rd, rm, amount); }
void armx_emitter::lsrs(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(2, true, rd, rm, amount); }
void armx_emitter::asr(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(4, false, rd, rm, amount); }
void armx_emitter::asrs(arm_reg rd, arm_reg rm, operand2 amount) { write_shift_imm(4, true, rd, rm, amount); }
void armx_emitter::lsl_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(1, false, rd, rm, rs); }
void armx_emitter::lsls_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(1, true, rd, rm, rs); }
void armx_emitter::lsr_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(3, false, rd, rm, rs); }
void armx_emitter::lsrs_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(3, true, rd, rm, rs); }
void armx_emitter::asr_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(5, false, rd, rm, rs); }
void armx_emitter::asrs_reg(arm_reg rd, arm_reg rm, arm_reg rs) { write_shift_reg(5, true, rd, rm, rs); }

// ---- Multiplies ----

void armx_emitter::mul(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x00000090u | reg_bits(a) << 16 | reg_bits(b) << 8 | reg_bits(c));
}

void armx_emitter::muls(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x00100090u | reg_bits(a) << 16 | reg_bits(b) << 8 | reg_bits(c));
}

// Computes a = b * c + d. The accumulator d takes bits 12-15, a field that mul leaves zero.
void armx_emitter::mla(arm_reg a, arm_reg b, arm_reg c, arm_reg d) {
    write32(condition_ | 0x00200090u | reg_bits(a) << 16 | reg_bits(d) << 12 | reg_bits(c) << 8 | reg_bits(b));
}

void armx_emitter::mlas(arm_reg a, arm_reg b, arm_reg c, arm_reg d) {
    write32(condition_ | 0x00300090u | reg_bits(a) << 16 | reg_bits(d) << 12 | reg_bits(c) << 8 | reg_bits(b));
}

// The 64-bit result has its low word in a (bits 12-15) and its high word in b (bits 16-19). Note
// that d comes before c in this parameter list.
void armx_emitter::write_long_multiply(u32 op, arm_reg a, arm_reg b, arm_reg d, arm_reg c) {
    write32(condition_ | op << 20 | 0x90u | reg_bits(b) << 16 | reg_bits(a) << 12 | reg_bits(d) << 8 | reg_bits(c));
}

// In the op number, bit 0 sets the flags, bit 1 accumulates onto the existing a and b, and bit 2
// makes the multiply signed. SMLAL is thus 8 + 4 + 2 = 14.
void armx_emitter::umull(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(8, a, b, d, c); }
void armx_emitter::umulls(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(9, a, b, d, c); }
void armx_emitter::umlal(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(10, a, b, d, c); }
void armx_emitter::umlals(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(11, a, b, d, c); }
void armx_emitter::smull(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(12, a, b, d, c); }
void armx_emitter::smulls(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(13, a, b, d, c); }
void armx_emitter::smlal(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(14, a, b, d, c); }
void armx_emitter::smlals(arm_reg a, arm_reg b, arm_reg c, arm_reg d) { write_long_multiply(15, a, b, d, c); }

// x picks the half of b and y the half of c that is multiplied, 0 for the lower 16 bits and 1 for
// the upper.
void armx_emitter::smulxy(arm_reg a, arm_reg b, arm_reg c, u8 x, u8 y) {
    if (!immediate_fits("SMULxy", x, 0, 1) || !immediate_fits("SMULxy", y, 0, 1))
        return;
    write32(condition_ | 0x01600080u | reg_bits(a) << 16 | reg_bits(c) << 8 | static_cast<u32>(y) << 6 |
            static_cast<u32>(x) << 5 | reg_bits(b));
}

void armx_emitter::smlaxy(arm_reg a, arm_reg b, arm_reg c, arm_reg d, u8 x, u8 y) {
    if (!immediate_fits("SMLAxy", x, 0, 1) || !immediate_fits("SMLAxy", y, 0, 1))
        return;
    write32(condition_ | 0x01000080u | reg_bits(a) << 16 | reg_bits(d) << 12 | reg_bits(c) << 8 |
            static_cast<u32>(y) << 6 | static_cast<u32>(x) << 5 | reg_bits(b));
}

// Multiplies all 32 bits of b by one half of c, so only y exists as a selector.
void armx_emitter::smulwy(arm_reg a, arm_reg b, arm_reg c, u8 y) {
    if (!immediate_fits("SMULWy", y, 0, 1))
        return;
    write32(condition_ | 0x012000A0u | reg_bits(a) << 16 | reg_bits(c) << 8 | static_cast<u32>(y) << 6 | reg_bits(b));
}

void armx_emitter::smlawy(arm_reg a, arm_reg b, arm_reg c, arm_reg d, u8 y) {
    if (!immediate_fits("SMLAWy", y, 0, 1))
        return;
    write32(condition_ | 0x01200080u | reg_bits(a) << 16 | reg_bits(d) << 12 | reg_bits(c) << 8 |
            static_cast<u32>(y) << 6 | reg_bits(b));
}

// ---- Media, bit-field and saturating ----

void armx_emitter::qadd(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x01000050u | reg_bits(c) << 16 | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::qsub(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x01200050u | reg_bits(c) << 16 | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::qdadd(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x01400050u | reg_bits(c) << 16 | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::qdsub(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x01600050u | reg_bits(c) << 16 | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::ubfx(arm_reg a, arm_reg b, u8 lsb, u8 width) {
    // lsb is checked first, so 32 - lsb is at least 1 when it serves as the upper limit for width.
    // Together the checks keep the field inside the register.
    if (!immediate_fits("UBFX", lsb, 0, 31) || !immediate_fits("UBFX", width, 1, 32 - lsb))
        return;
    // The width is stored minus one: extracting 12 bits from bit 0 stores 11.
    write32(condition_ | 0x07E00050u | static_cast<u32>(width - 1) << 16 | reg_bits(a) << 12 |
            static_cast<u32>(lsb) << 7 | reg_bits(b));
}

void armx_emitter::sbfx(arm_reg a, arm_reg b, u8 lsb, u8 width) {
    if (!immediate_fits("SBFX", lsb, 0, 31) || !immediate_fits("SBFX", width, 1, 32 - lsb))
        return;
    write32(condition_ | 0x07A00050u | static_cast<u32>(width - 1) << 16 | reg_bits(a) << 12 |
            static_cast<u32>(lsb) << 7 | reg_bits(b));
}

void armx_emitter::bfi(arm_reg a, arm_reg b, u8 lsb, u8 width) {
    if (!immediate_fits("BFI", lsb, 0, 31) || !immediate_fits("BFI", width, 1, 32 - lsb))
        return;
    // Unlike the extracts, an insert stores the position of its top bit: lsb 8 with width 8 stores
    // 15.
    write32(condition_ | 0x07C00010u | static_cast<u32>(lsb + width - 1) << 16 | reg_bits(a) << 12 |
            static_cast<u32>(lsb) << 7 | reg_bits(b));
}

void armx_emitter::bfc(arm_reg a, u8 lsb, u8 width) {
    if (!immediate_fits("BFC", lsb, 0, 31) || !immediate_fits("BFC", width, 1, 32 - lsb))
        return;
    // BFC is the BFI encoding with 15 as the source register, which is the 0xF at the end of the
    // constant.
    write32(condition_ | 0x07C0001Fu | static_cast<u32>(lsb + width - 1) << 16 | reg_bits(a) << 12 |
            static_cast<u32>(lsb) << 7);
}

void armx_emitter::clz(arm_reg a, arm_reg b) {
    write32(condition_ | 0x016F0F10u | reg_bits(a) << 12 | reg_bits(b));
}

// Chooses each result byte from b or c according to the GE flags, so an instruction that sets
// those flags has to run earlier.
void armx_emitter::sel(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x06800FB0u | reg_bits(b) << 16 | reg_bits(a) << 12 | reg_bits(c));
}

// rot counts whole bytes of right rotation before the extension: rot 2 extracts bits 16 to 23 of
// b.
void armx_emitter::uxtb(arm_reg a, arm_reg b, u8 rot) {
    if (!immediate_fits("UXTB", rot, 0, 3))
        return;
    write32(condition_ | 0x06EF0070u | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 | reg_bits(b));
}

void armx_emitter::uxth(arm_reg a, arm_reg b, u8 rot) {
    if (!immediate_fits("UXTH", rot, 0, 3))
        return;
    write32(condition_ | 0x06FF0070u | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 | reg_bits(b));
}

void armx_emitter::sxtb(arm_reg a, arm_reg b, u8 rot) {
    if (!immediate_fits("SXTB", rot, 0, 3))
        return;
    write32(condition_ | 0x06AF0070u | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 | reg_bits(b));
}

void armx_emitter::sxth(arm_reg a, arm_reg b, u8 rot) {
    // The extend-and-add encoding with 15 in its addend field means a plain SXTH, so PC is not
    // really added. A bad rot is reported under the name SXTAH.
    sxtah(a, R15, b, rot);
}

void armx_emitter::sxtah(arm_reg a, arm_reg b, arm_reg c, u8 rot) {
    if (!immediate_fits("SXTAH", rot, 0, 3))
        return;
    write32(condition_ | 0x06B00070u | reg_bits(b) << 16 | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 |
            reg_bits(c));
}

void armx_emitter::uxtah(arm_reg a, arm_reg b, arm_reg c, u8 rot) {
    if (!immediate_fits("UXTAH", rot, 0, 3))
        return;
    write32(condition_ | 0x06F00070u | reg_bits(b) << 16 | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 |
            reg_bits(c));
}

void armx_emitter::sxtab(arm_reg a, arm_reg b, arm_reg c, u8 rot) {
    if (!immediate_fits("SXTAB", rot, 0, 3))
        return;
    write32(condition_ | 0x06A00070u | reg_bits(b) << 16 | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 |
            reg_bits(c));
}

void armx_emitter::uxtab(arm_reg a, arm_reg b, arm_reg c, u8 rot) {
    if (!immediate_fits("UXTAB", rot, 0, 3))
        return;
    write32(condition_ | 0x06E00070u | reg_bits(b) << 16 | reg_bits(a) << 12 | static_cast<u32>(rot) << 10 |
            reg_bits(c));
}

void armx_emitter::rbit(arm_reg a, arm_reg b) {
    write32(condition_ | 0x06FF0F30u | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::rev(arm_reg a, arm_reg b) {
    write32(condition_ | 0x06BF0F30u | reg_bits(a) << 12 | reg_bits(b));
}

void armx_emitter::rev16(arm_reg a, arm_reg b) {
    write32(condition_ | 0x06BF0FB0u | reg_bits(a) << 12 | reg_bits(b));
}

// Neither opcode number is masked. op2 has room for three bits, 5 to 7, and a larger value would
// run into the register field of c.
void armx_emitter::write_media_op(u32 op1, arm_reg e, u32 op2, arm_reg d, arm_reg c, arm_reg b) {
    write32(condition_ | 0x07000010u | op1 << 20 | reg_bits(d) << 16 | reg_bits(e) << 12 | reg_bits(c) << 8 |
            op2 << 5 | reg_bits(b));
}

// ---- Status, exclusive access, barrier, hints ----

void armx_emitter::mrs(arm_reg a) {
    write32(condition_ | 0x010F0000u | reg_bits(a) << 12);
}

// Each flag enables writing one part of the status register: nzcvq bits 24-31, g bits 16-23. Parts
// not selected keep their contents.
void armx_emitter::msr(bool nzcvq, bool g, arm_reg b) {
    write32(condition_ | 0x0120F000u | (nzcvq ? 1u : 0u) << 19 | (g ? 1u : 0u) << 18 | reg_bits(b));
}

void armx_emitter::msr_imm(bool nzcvq, bool g, operand2 op) {
    if (op.kind == TYPE_IMM && !operand_fits("MSR", op))
        return;
    write32(condition_ | 0x0320F000u | (nzcvq ? 1u : 0u) << 19 | (g ? 1u : 0u) << 18 | op.Imm12Mod());
}

void armx_emitter::ldrex(arm_reg a, arm_reg b) {
    write32(condition_ | 0x01900F9Fu | reg_bits(b) << 16 | reg_bits(a) << 12);
}

// a receives the status, 0 if the store took place and 1 if not, b is the address and c the value.
// The architecture requires a to differ from both b and c.
void armx_emitter::strex(arm_reg a, arm_reg b, arm_reg c) {
    write32(condition_ | 0x01800F90u | reg_bits(b) << 16 | reg_bits(a) << 12 | reg_bits(c));
}

void armx_emitter::dmb() {
    // The top four bits are fixed at 1111 in this encoding, so there is no room for condition_ and
    // the barrier cannot be made conditional. setend has the same restriction.
    write32(0xF57FF05Eu);
}

void armx_emitter::yield() {
    write32(condition_ | 0x0320F001u);
}

void armx_emitter::bkpt(u16 imm) {
    // The immediate is split around bits 4-7, which belong to the opcode: 0x1234 puts 0x123 in
    // bits 8-19 and 4 in bits 0-3.
    write32(condition_ | 0x01200070u | ((static_cast<u32>(imm) << 4) & 0xFFF00) | (imm & 0xFu));
}

void armx_emitter::setend(bool big) {
    write32(0xF1010000u | (big ? 1u : 0u) << 9);
}

void armx_emitter::svc(operand2 op) {
    const u32 number = op.Imm16();
    if (!immediate_fits("SVC", number, 0, 0xFFFFFF))
        return;
    write32(condition_ | 0x0F000000u | number);
}

// ---- Branches ----

void armx_emitter::b(const void *target) {
    write_branch(condition_ | 0x0A000000u, target, "B");
}

void armx_emitter::bl(const void *target) {
    write_branch(condition_ | 0x0B000000u, target, "BL");
}

// Uses its own condition in place of condition_, which is neither read nor changed.
void armx_emitter::b_cc(cc_flags cond, const void *target) {
    write_branch(static_cast<u32>(cond) << 28 | 0x0A000000u, target, "B_CC");
}

void armx_emitter::bx(arm_reg a) {
    write32(condition_ | 0x012FFF10u | reg_bits(a));
}

void armx_emitter::blx(arm_reg a) {
    write32(condition_ | 0x012FFF30u | reg_bits(a));
}

// The scratch register is written only when the target is out of BL range, so callers must treat
// it as lost yet cannot expect the address in it. Both paths leave the return address in LR.
void armx_emitter::quick_call(arm_reg scratch, const void *target) {
    if (is_in_branch_range(target)) {
        bl(target);
        return;
    }
    load_immediate(scratch, static_cast<u32>(reinterpret_cast<std::uintptr_t>(target)), true);
    blx(scratch);
}

// ---- Block transfers ----

void armx_emitter::write_block_transfer(u32 op, arm_reg rn, bool writeback, u32 mask) {
    write32(condition_ | op << 20 | (writeback ? 1u : 0u) << 21 | reg_bits(rn) << 16 | (mask & 0xFFFF));
}

void armx_emitter::push(int count, ...) {
    std::va_list args;
    va_start(args, count);
    const u32 mask = register_mask(count, args);
    va_end(args);
    // This is STMDB with SP as base and writeback: SP drops by four bytes per register.
    write32(condition_ | 0x092D0000u | (mask & 0xFFFF));
}

void armx_emitter::pop(int count, ...) {
    std::va_list args;
    va_start(args, count);
    const u32 mask = register_mask(count, args);
    va_end(args);
    // This is LDMIA with SP as base and writeback, the mirror of push. Popping into PC acts as a
    // branch.
    write32(condition_ | 0x08BD0000u | (mask & 0xFFFF));
}

// Variable arguments cannot be passed on from one variadic function to another, so each method has
// to open its own va_list. The macro repeats that part.
#define ULMARO_BLOCK_TRANSFER(name, opcode)                                  \
    void armx_emitter::name(arm_reg rn, bool writeback, int count, ...) {    \
        std::va_list args;                                                   \
        va_start(args, count);                                               \
        const u32 mask = register_mask(count, args);                         \
        va_end(args);                                                        \
        write_block_transfer(opcode, rn, writeback, mask);                   \
    }

// The stack is full and descending: stores decrement before (0x90), loads increment after (0x89).
// That makes ldmfd and ldmia the same instruction.
ULMARO_BLOCK_TRANSFER(stmfd, 0x90)
ULMARO_BLOCK_TRANSFER(ldmfd, 0x89)
ULMARO_BLOCK_TRANSFER(stmia, 0x88)
ULMARO_BLOCK_TRANSFER(ldmia, 0x89)
#undef ULMARO_BLOCK_TRANSFER

namespace {

// Bits 4 and 3 land on bits 24 and 23 of the word. Base 0x80 stores and 0x81 loads, so a store
// with decrement before gives 0x90, the value used for stmfd.
u32 multiple_opcode(u32 base, bool increment, bool before) {
    return base | (before ? 1u : 0u) << 4 | (increment ? 1u : 0u) << 3;
}

} // namespace

void armx_emitter::stm(arm_reg rn, bool increment, bool before, bool writeback, int count, ...) {
    std::va_list args;
    va_start(args, count);
    const u32 mask = register_mask(count, args);
    va_end(args);
    write_block_transfer(multiple_opcode(0x80, increment, before), rn, writeback, mask);
}

void armx_emitter::ldm(arm_reg rn, bool increment, bool before, bool writeback, int count, ...) {
    std::va_list args;
    va_start(args, count);
    const u32 mask = register_mask(count, args);
    va_end(args);
    write_block_transfer(multiple_opcode(0x81, increment, before), rn, writeback, mask);
}

// Takes a ready-made mask, for register sets that are known only at run time and cannot be listed
// as arguments.
void armx_emitter::stm_mask(arm_reg rn, bool increment, bool before, bool writeback, u16 mask) {
    write_block_transfer(multiple_opcode(0x80, increment, before), rn, writeback, mask);
}

void armx_emitter::ldm_mask(arm_reg rn, bool increment, bool before, bool writeback, u16 mask) {
    write_block_transfer(multiple_opcode(0x81, increment, before), rn, writeback, mask);
}

// ---- Single loads and stores ----

void armx_emitter::encode_load_store(u32 kind, arm_reg rt, arm_reg rn, operand2 op, bool add, bool index,
                                     bool writeback) {
    // The kind is tested before it serves as a column, since the table has only four.
    const s32 table_value = op.kind < 4 ? load_store_opcodes[kind][op.kind] : no_opcode;
    // Does not return here: an unsupported operand kind goes on to the last branch below, which
    // writes a breakpoint. A value out of range, by contrast, writes nothing.
    if (table_value == no_opcode)
        LOG_ERROR(common, "{} does not support {}", instruction_names[kind], op.kind);

    const bool halfword = kind >= ls_strh;
    u32 field;
    bool add_bit = add;
    if (op.kind == TYPE_IMM) {
        // Word and byte offsets take 12 bits, halfword and signed ones 8, with the sign in the add bit.
        const s32 value = static_cast<s32>(op.value);
        const std::int64_t reach = halfword ? 0xFF : 0xFFF;
        if (!immediate_fits(instruction_names[kind], value, -reach, reach))
            return;
        const u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
        // For immediates the sign replaces the caller's `add`, which therefore matters only for
        // register offsets. An offset of -4 is stored as magnitude 4 with the add bit clear.
        add_bit = value >= 0;
        // The halfword format splits its offset around bits 4-7: 0x3C becomes 0x30C.
        field = halfword ? ((magnitude << 4) & 0xF00) | (magnitude & 0xF) : magnitude;
    } else if (op.kind == TYPE_REG || (!halfword && op.kind == TYPE_IMMSREG)) {
        if (!operand_fits(instruction_names[kind], op))
            return;
        field = op.GetData();
    } else {
        write32(condition_ | 0x01200072u); // BKPT #2 in place of an access it cannot encode
        return;
    }
    if (halfword)
        field |= 0x90u | load_store_sh_bits[kind];
    // With index set the offset is applied before the access; otherwise it is applied afterwards
    // and the base is updated without any writeback bit. Setting writeback together with
    // post-indexing selects the unprivileged access forms for words and bytes.
    write32(condition_ | static_cast<u32>(table_value) << 20 | (index ? 1u : 0u) << 24 | (add_bit ? 1u : 0u) << 23 |
            (writeback ? 1u : 0u) << 21 | reg_bits(rn) << 16 | reg_bits(rt) << 12 | field);
}

void armx_emitter::str(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_str, rt, rn, op, add, index, writeback);
}
void armx_emitter::ldr(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_ldr, rt, rn, op, add, index, writeback);
}
void armx_emitter::strb(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_strb, rt, rn, op, add, index, writeback);
}
void armx_emitter::ldrb(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_ldrb, rt, rn, op, add, index, writeback);
}
void armx_emitter::strh(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_strh, rt, rn, op, add, index, writeback);
}
void armx_emitter::ldrh(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_ldrh, rt, rn, op, add, index, writeback);
}
void armx_emitter::ldrsb(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_ldrsb, rt, rn, op, add, index, writeback);
}
void armx_emitter::ldrsh(arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback) {
    encode_load_store(ls_ldrsh, rt, rn, op, add, index, writeback);
}

// The offset is a plain magnitude with its direction in `add`, unlike the signed immediates of
// ldr. It counts from PC, which reads as the address of this instruction plus 8: data 0x20 bytes
// further on needs offset 0x18 with add set.
void armx_emitter::ldr_literal(arm_reg rt, u32 offset, bool add) {
    if (!immediate_fits("LDR", offset, 0, 0xFFF))
        return;
    write32(condition_ | 0x051F0000u | (add ? 1u : 0u) << 23 | reg_bits(rt) << 12 | offset);
}

} // namespace ulmaro::common::armgen
