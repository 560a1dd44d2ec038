// The ARM page engine of the soravel core: a whole 4 KiB page of ARM code
// decoded into 16-byte micro-operations with fused pairs and sequences and a
// counted-loop accelerator, run against the TLB alone. Anything else is left
// to the general path at an exact instruction boundary.

#include <bit>
#include <type_traits>

#include "cpu/dyncom/vfp/vfp.h"
#include "cpu/soravel/soravel_interpreter.h"

namespace ulmaro::arm::soravel {

namespace {

// Takes bits `hi` down to `lo` of `w` and moves them to the bottom: bits(0xE3A01005, 15, 12) is 1.
// The field must be narrower than 32 bits, because the mask shifts 1u by its width.
constexpr std::uint32_t bits(std::uint32_t w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// These are the positions of NZCV in both CPSR and FPSCR, so one compare result can be merged into
// either register.
constexpr std::uint32_t flag_n = 1u << 31, flag_z = 1u << 30, flag_c = 1u << 29, flag_v = 1u << 28;

// The flags of a - b and a + b; the host's own overflow tests give V.
std::uint32_t sub_flags(std::uint32_t cpsr, std::uint32_t a, std::uint32_t b) {
    std::int32_t signed_difference;
    const bool v = __builtin_sub_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &signed_difference);
    // C means "no borrow", so it is set when a >= b as unsigned numbers. With a = 3 and b = 5 the
    // difference is 0xFFFFFFFE: N is set and Z, C and V are clear. The low 28 bits of `cpsr` pass
    // through unchanged.
    return (cpsr & 0x0FFFFFFF) | ((a - b) & flag_n) | (a == b ? flag_z : 0) | (a >= b ? flag_c : 0) | (v ? flag_v : 0);
}

// Whether the single or double bit pattern is a NaN.
template <typename T>
bool is_nan(T bits_of) {
    constexpr T sign = T{1} << (sizeof(T) * 8 - 1);
    constexpr T infinity = sizeof(T) == 4 ? T(0x7F800000u) : T(0x7FF0000000000000ull);
    // With the sign removed, a pattern above infinity has every exponent bit set and a nonzero
    // fraction. As a single, 0x7F800000 is infinity and 0x7FC00000 is a NaN.
    return (bits_of & ~sign) > infinity;
}

// The NZCV flags of a VFP compare of two single or double bit patterns, neither a NaN.
template <typename T>
std::uint32_t ordered_compare(T d, T m) {
    constexpr T sign = T{1} << (sizeof(T) * 8 - 1);
    // The second test makes +0 and -0 equal although their patterns differ.
    if (d == m || ((d | m) & ~sign) == 0) return flag_z | flag_c;
    // With different signs the negative operand is the smaller one: N alone means less, C alone
    // means greater.
    if ((d ^ m) & sign) return (d & sign) ? flag_n : flag_c;
    // With equal signs the patterns order like integers, but in reverse for negative numbers,
    // hence the comparison with the sign below. For d = -2.0f (0xC0000000) and m = -1.0f
    // (0xBF800000) the integer test says "not less", the sign is set, and the result is N: less.
    const bool less = static_cast<std::make_signed_t<T>>(d) < static_cast<std::make_signed_t<T>>(m);
    return less != ((d & sign) != 0) ? flag_n : flag_c;
}

// Condition `cond` (0-13) on the flags in CPSR, for a constant condition.
[[gnu::always_inline]] inline bool holds(std::uint32_t cond, std::uint32_t cpsr) {
    // Inlined with a constant `cond`, the switch folds to a single test. Condition 14 would land
    // in the default case and be tested as 13, so callers must keep to 0-13.
    const bool n = cpsr & flag_n, z = cpsr & flag_z, c = cpsr & flag_c, v = cpsr & flag_v;
    switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    default: return z || n != v;
    }
}

std::uint32_t add_flags(std::uint32_t cpsr, std::uint32_t a, std::uint32_t b) {
    std::int32_t signed_sum;
    const bool v = __builtin_add_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &signed_sum);
    const std::uint32_t d = a + b;
    // An unsigned sum that wrapped is smaller than either operand, which gives C. 0xFFFFFFFF + 1
    // is 0 with Z and C set and V clear.
    return (cpsr & 0x0FFFFFFF) | (d & flag_n) | (d == 0 ? flag_z : 0) | (d < a ? flag_c : 0) | (v ? flag_v : 0);
}

// Micro-operation numbers.
enum : std::uint8_t {
    // The numbers index the handler table in run_arm_code and appear as plain literals in
    // `sequences`, so a number can't move without changing both. The shifted data processing block
    // takes 69 to 132: 16 opcodes times 4 shift types.
    op_general = 0, op_add_imm = 1, op_add_reg = 2, op_sub_imm = 3, op_mul = 4, op_mla = 5, op_smull = 6,
    op_sub_reg = 7, op_adc = 8, op_rsbs_lsr = 9, op_mov_imm = 10, op_mov_lsl = 11, op_mov_lsr = 12,
    op_mov_asr = 13, op_cmp_reg = 14, op_cmp_imm = 15, op_b = 16, op_ldr = 17, op_str = 18, op_ldrb = 19,
    op_strb = 20, op_ldrh = 21, op_ldrsh = 22, op_strh = 23, op_ldr_reg = 24, op_str_reg = 25, op_ldrb_post = 26,
    op_strb_post = 27, op_ldr_post = 28, op_str_post = 29, op_ldm = 30, op_stm = 31, op_bl = 32, op_bx = 33,
    op_blx = 34, op_ldr_pc_imm = 35, op_ldr_pc_reg = 36, op_and_imm = 37, op_tst_imm = 38, op_ands_imm = 39,
    op_cmp_branch = 40, op_str_pair = 41, op_vmov_to_core = 42, op_vmov_to_vfp = 43, op_vmov2_to_core = 44,
    op_vmov2_to_vfp = 45, op_vcvt = 46, op_data_processing = 47, op_vldm = 48, op_vstm = 49, op_vfp = 50,
    op_msr = 51, op_loop_head = 52, op_nop = 53, op_dual_multiply = 54, op_orr_lsl = 55, op_subs_imm = 56,
    op_ldrh_reg = 57, op_strh_reg = 58, op_ldr_pair = 59, op_seq_first = 60, op_seq_last = 66,
    op_smull_dp2 = 67, op_end_of_page = 68,
    // Register data processing shifted by an immediate, flags untouched:
    // op_dp_first + opcode * 4 + shift type, each with a handler of its own.
    op_dp_first = 69, op_uxtb = 133, op_uxth = 134, op_sxtb = 135, op_sxth = 136, op_b_cond = 137,
    op_ldr_pre = 138, op_str_pre = 139,
    // UMULL, UMLAL and SMLAL (SMULL has op_smull), ADC by an immediate, ADDS of registers.
    op_long_multiply = 140, op_adc_imm = 141, op_adds_reg = 142,
    // Checks the condition, then goes on to the operation in `then_op`.
    op_conditional = 143,
    // VMRS APSR_nzcv, FPSCR: the comparison flags into CPSR.
    op_vmrs_flags = 144,
    // VMOV.F64 and VCMP(E).F64 between registers; the word stays in `imm` for
    // the forms they leave to the VFP unit (short vectors, NaN operands).
    op_vmov_f64 = 145, op_vcmp_f64 = 146,
    // A conditional instruction whose operation may branch: when the condition
    // fails, the next record starts a block.
    op_conditional_end = 147,
    // Branches to a record of their own page, `imm` its index: B and BL, and a
    // handler per condition for B<cond> and CMP + B<cond> (first + condition).
    op_b_local = 148, op_bl_local = 149, op_b_cond_first = 150, op_cmp_branch_first = 164,
    // VMOV.F32 and VCMP(E).F32 between registers, as their double forms.
    op_vmov_f32 = 178, op_vcmp_f32 = 179, op_count = 180,
};

// The first member of each fused sequence, by number 60-67.
constexpr std::uint8_t sequence_first[8] = {op_data_processing, op_mov_lsl, op_data_processing, op_strh,
                                            op_add_reg, op_ldrh_reg, op_orr_lsl, op_smull};

// One fusible run of micro-operations: the numbers to match in order, how many of them count (the
// rest are zero padding), and the number that replaces the first one on a match.
struct sequence_row {
    std::uint8_t ops[5];
    std::uint8_t length;
    std::uint8_t number;
};
// Rows are tried from the top and the first match wins. The first entry of a row must agree with
// sequence_first[number - 60], since the handler recovers the overwritten operation from there:
// row 61 starts with 11, op_mov_lsl.
constexpr sequence_row sequences[] = {
    {{47, 47, 55, 57, 2}, 5, 60}, {{47, 55, 57, 2, 23}, 5, 62}, {{11, 57, 47, 58, 1}, 5, 61},
    {{23, 47, 47, 55, 57}, 5, 63}, {{2, 23, 47, 47, 55}, 5, 64}, {{57, 2, 23, 47, 47}, 5, 65},
    {{55, 57, 2, 23, 47}, 5, 66}, {{6, 47, 47, 0, 0}, 3, 67},
};

// Kinds that only read and write registers: they never call back, branch or
// stop the core, so the engine runs them in place and keeps going.
bool register_only(std::uint32_t kind) {
    // decode_arm_page turns this answer into `flags` = 1 on a general record, and L_op_general
    // then carries on after the instruction instead of returning. A kind that can touch R15 or
    // stop the core must therefore stay out of the list.
    switch (kind) {
    case 7: case 17: case 19: case 20: case 21: case 29: case 30: case 31: case 32: case 33: case 34: case 35:
    case 36: case 38: case 39: case 43: case 23:
        return true;
    default:
        return false;
    }
}

// Looks for a short counted loop that ends in the branch at record `i` and, if accelerate_loop can
// run it, stores a copy in the record and marks its first instruction as the head. It must be
// called while the earlier records are still unfused. An example that passes: ADD r3, r5, r4, LSL
// #2; STR r0, [r3]; ADD r4, r4, #1; CMP r4, r6; BLT back to the first ADD.
bool recognise_loop(page_record &record, std::uint32_t i) {
    arm_micro_op *ops = record.arm_code->ops.data();
    const arm_micro_op &b = ops[i];
    const std::int32_t offset = static_cast<std::int32_t>(b.imm);
    // The offset counts records from the branch itself, so -3 to -15 gives loops of 4 to 16
    // records including the compare and the branch. A target before record 0 lies in another page.
    if (offset < -15 || offset > -3 || static_cast<std::int32_t>(i) + offset < 0 || i == 0) {
        return false;
    }
    const std::uint32_t t = static_cast<std::uint32_t>(static_cast<std::int32_t>(i) + offset);
    const arm_micro_op &cmp = ops[i - 1];
    // Just two closing conditions qualify: LT (11), with the counter as the first operand of the
    // compare, and GT (12), with the counter as the second.
    if (cmp.op != op_cmp_reg || cmp.cond != 14 || (b.cond != 11 && b.cond != 12)) {
        return false;
    }
    const bool greater = b.cond == 12;
    const std::uint32_t counter = greater ? cmp.rm : cmp.rn;
    const std::uint32_t limit = greater ? cmp.rn : cmp.rm;
    // Bit masks over the registers: `written` is what the body has set so far, `live_in` what it
    // reads before setting it. The other two count the words stored and the steps of the counter
    // in one iteration.
    std::uint32_t written = 0, live_in = 0, stored = 0, increments = 0;
    auto read = [&](std::uint32_t r) {
        if (!((written >> r) & 1)) {
            live_in |= 1u << r;
        }
    };
    // False when the destination is the counter, which may change through its own increment alone.
    auto write = [&](std::uint32_t r) -> bool {
        written |= 1u << r;
        return r != counter;
    };
    // The body stops short of the compare and the branch, which were checked above.
    for (std::uint32_t k = t; k + 1 < i; k++) {
        const arm_micro_op &e = ops[k];
        // This also turns down a body that holds the head of an earlier loop, whose condition is
        // 16, so a record is the head of one loop at most.
        if (e.cond != 14) {
            return false;
        }
        switch (e.op) {
        case op_add_imm:
        case op_sub_imm:
        case op_ldr:
            read(e.rn);
            if (e.rd == counter) {
                // The counter must step by exactly one, as accelerate_loop gives it a step of 1
                // without looking at the instruction again.
                if (e.op != op_add_imm || e.rn != counter || e.imm != 1) {
                    return false;
                }
                increments++;
                written |= 1u << counter;
            } else {
                write(e.rd);
            }
            break;
        case op_add_reg:
            read(e.rn);
            read(e.rm);
            if (!write(e.rd)) return false;
            break;
        case op_mov_imm:
            if (!write(e.rd)) return false;
            break;
        case op_mov_lsl:
            read(e.rm);
            if (!write(e.rd)) return false;
            break;
        case op_str:
            read(e.rn);
            read(e.rd);
            stored++;
            break;
        case op_str_reg:
            read(e.rd);
            read(e.rn);
            read(e.rm);
            stored++;
            // `flags` means write-back here, so the base register counts as written too.
            if (e.flags && !write(e.rn)) return false;
            break;
        case op_ldm:
            // A nonzero `rm` is the write-back amount and bit 15 of the list is the PC; neither
            // form can be modelled as a repeated transfer.
            if (e.rm != 0 || (e.imm & 0x8000)) return false;
            read(e.rn);
            for (std::uint32_t r = 0; r < 16; r++) {
                if (((e.imm >> r) & 1) && !write(r)) return false;
            }
            break;
        case op_stm:
            if (e.rm != 0 || (e.imm & 0x8000)) return false;
            read(e.rn);
            for (std::uint32_t r = 0; r < 16; r++) {
                if ((e.imm >> r) & 1) read(r);
            }
            // Each register of the list becomes a store of its own, and accelerate_loop has room
            // for 16.
            stored += static_cast<std::uint32_t>(std::popcount(e.imm & 0xFFFF));
            break;
        default:
            return false;
        }
    }
    // Apart from the counter, no register may carry a value from one iteration to the next. Every
    // value is then a constant or moves by a fixed step with the counter. A pointer bumped by ADD
    // r1, r1, #4 is read before it is written, so such a loop is refused.
    if (stored < 1 || stored > 16 || increments != 1 || (written & live_in & ~(1u << counter)) || counter == limit) {
        return false;
    }
    loop_record loop;
    // The copy must be taken before the head is changed below, because accelerate_loop switches on
    // the plain operation numbers.
    for (std::uint32_t k = t; k <= i; k++) {
        loop.ops[k - t] = ops[k];
    }
    // An offset of -4 gives 5: the target, the three records after it and the branch.
    loop.count = static_cast<std::uint32_t>(1 - offset);
    loop.counter = counter;
    loop.limit = limit;
    loop.written = written;
    loop.greater_form = greater;
    record.loops.push_back(loop);
    // The head keeps its own operation for when the loop cannot be run at once;
    // condition 16 keeps it out of the fused forms until decoding ends.
    ops[t].then_op = ops[t].op;
    ops[t].op = op_loop_head;
    ops[t].cond = 16;
    ops[t].loop = static_cast<std::uint16_t>(record.loops.size() - 1);
    return true;
}

// Whether the handler of operation `op` may branch or leave the engine after
// running the record: the records after it start a new block.
bool branches(std::uint8_t op, const arm_micro_op &e) {
    // `op` is passed apart from the record because a conditional record keeps its real operation
    // in `then_op`.
    switch (op) {
    case op_b: case op_bl: case op_bx: case op_blx: case op_ldr_pc_imm: case op_ldr_pc_reg: case op_b_cond:
    case op_b_local: case op_bl_local:
        return true;
    case op_ldm:
        return (e.imm & 0x8000) != 0;
    case op_data_processing:
        return e.rd == 15;
    default:
        // Covers the conditional branches within the page. The fused compare and branch is left
        // out on purpose: the branch keeps its own record right after the compare, and that record
        // ends the block.
        return op >= op_b_cond_first && op < op_cmp_branch_first;
    }
}

// Looks through the two conditional wrappers to the operation they guard. count_blocks calls it,
// so it needs the records in their final form.
bool ends_block(const arm_micro_op &e) {
    return branches(e.op == op_conditional || e.op == op_conditional_end ? e.then_op : e.op, e);
}

// Decodes a page in passes whose order matters. Loops are recognised while records are still
// plain, then pairs and sequences are fused, then single records are specialised, and last the
// conditional wrappers go on. Sequences match op_data_processing by number, so they must come
// before that number is replaced. Fusing changes the first record of a group alone: the later ones
// stay runnable, so a branch into the middle of a group still works.
void decode_arm_page(page_record &record, const std::uint8_t *host) {
    record.arm_code = std::make_unique<arm_page_code>();
    arm_micro_op *ops = record.arm_code->ops.data();
    for (std::uint32_t i = 0; i < 1024; i++) {
        const std::uint32_t word = load_le32(host + 4 * i);
        const decoded_instruction d = decode_instruction(word, false);
        arm_micro_op e = classify_arm_micro_op(word, static_cast<std::uint8_t>(decoded_kind(d)),
                                               static_cast<std::uint8_t>(decoded_cond(d)));
        // No micro-operation fits, so the record keeps the decoder's kind and the whole word, from
        // which the handler can rebuild the decoded instruction.
        if (e.op == op_general) {
            e.kind = static_cast<std::uint8_t>(decoded_kind(d));
            e.imm = word;
            if (e.kind == 2) {
                e.op = op_data_processing;
                // Register operands shifted by an immediate, flags untouched,
                // no PC: the common form, computed in the handler itself.
                e.flags = !(word & (1u << 25)) && !(word & (1u << 20)) && !(word & 0x10) && e.rn != 15 &&
                          e.rd != 15 && e.rm != 15;
            } else if (register_only(e.kind)) {
                // On a general record this flag means "run in place and go on"; without it the
                // engine leaves after the instruction.
                e.flags = 1;
            }
        }
        ops[i] = e;
        // The recogniser looks backwards, and everything up to this branch is in `ops` by now.
        if (e.op == op_b) {
            recognise_loop(record, i);
        }
    }
    for (std::uint32_t i = 1; i < 1024; i++) {
        arm_micro_op &p = ops[i - 1];
        const arm_micro_op &e = ops[i];
        // A fused record has room for one condition test at its start, so its first member must be
        // unconditional. This also keeps loop heads, with condition 16, from starting a pair.
        if (p.cond != 14) {
            continue;
        }
        // The compare takes over the branch's condition in `flags` and its offset in `imm`. The
        // offset still counts from the branch, one record further on, and the users of `imm` add
        // that one back.
        if (p.op == op_cmp_reg && e.op == op_b && e.cond <= 13) {
            p.op = op_cmp_branch;
            p.flags = e.cond;
            p.imm = e.imm;
        } else if (p.op == op_ldr && e.op == op_ldr && e.cond == 14) {
            // No operand is moved: the handler reads the second load from the next record.
            p.op = op_ldr_pair;
        } else if (p.op == op_str_reg && e.op == op_str && e.cond == 14 && e.imm == 4 && e.rn == p.rn &&
                   e.rd != p.rn) {
            p.op = op_str_pair;
            p.imm = e.rd;
        }
    }
    // The shortest row has three members, so 1021 is the last place where one can start.
    for (std::uint32_t i = 0; i <= 1021; i++) {
        for (const sequence_row &row : sequences) {
            // A sequence may not run past the end of the page.
            if (i + row.length > 1024) {
                continue;
            }
            bool match = true;
            for (std::uint32_t k = 0; k < row.length && match; k++) {
                const arm_micro_op &e = ops[i + k];
                // A data processing member that writes R15 would branch out of the middle of the
                // sequence, so it prevents the match.
                match = e.op == row.ops[k] && e.cond == 14 && (e.op != op_data_processing || bits(e.imm, 15, 12) != 15);
            }
            if (match) {
                // Only record `i` changes, and the scan moves forward, so matches tried later
                // still see the plain numbers of the records after it.
                ops[i].op = row.number;
                break;
            }
        }
    }
    for (std::uint32_t i = 0; i < 1024; i++) {
        arm_micro_op &e = ops[i];
        if (e.op == op_data_processing && e.flags) {
            // A zero amount with LSR, ASR or ROR means 32 or RRX: the generic form.
            const std::uint32_t type = bits(e.imm, 6, 5), opcode = bits(e.imm, 24, 21);
            if ((type == 0 || e.shift != 0) && (opcode < 8 || opcode > 11)) {
                // ORR with LSR #4 has opcode 12 and type 1, so it becomes 69 + 48 + 1 = 118.
                // Compares, opcodes 8 to 11, stay with the generic handler.
                e.op = static_cast<std::uint8_t>(op_dp_first + opcode * 4 + type);
            }
        } else if (e.op == op_general && e.kind == 39 && bits(e.imm, 19, 16) == 15 && e.rd != 15 && e.rm != 15) {
            // Extends without accumulate; the rotation is taken here once.
            const std::uint32_t variant = bits(e.imm, 22, 20);
            const std::uint8_t op = variant == 6 ? op_uxtb : variant == 7 ? op_uxth : variant == 2 ? op_sxtb
                                  : variant == 3 ? op_sxth : op_general;
            if (op != op_general) {
                e.op = op;
                // The two-bit field counts bytes: a field of 2 becomes a rotation by 16.
                e.shift = static_cast<std::uint8_t>(bits(e.imm, 11, 10) * 8);
            }
        } else if (e.op == op_b && e.cond < 14) {
            // Conditional branches test their condition in their own handler.
            e.op = op_b_cond;
            // The condition moves to `flags` and `cond` becomes "always", so the last pass doesn't
            // wrap the branch in a second condition test.
            e.flags = e.cond;
            e.cond = 14;
        }
        // A branch whose target lies in the page goes straight to its record.
        const std::uint32_t target = i + e.imm + (e.op == op_cmp_branch ? 1 : 0);
        if (target < 1024 && e.cond == 14) {
            std::uint32_t local = op_general;
            switch (e.op) {
            case op_b: local = op_b_local; break;
            case op_bl: local = op_bl_local; break;
            case op_b_cond: local = op_b_cond_first + e.flags; break;
            case op_cmp_branch: local = op_cmp_branch_first + e.flags; break;
            default: break;
            }
            if (local != op_general) {
                e.op = static_cast<std::uint8_t>(local);
                // From here on `imm` is a record index and no longer an offset, which is why the
                // local forms have handlers of their own.
                e.imm = target;
            }
        }
    }
    for (std::uint32_t i = 0; i < 1024; i++) {
        arm_micro_op &e = ops[i];
        // A loop head gets its real condition back. It skips the rest because its `then_op`
        // already holds the operation to fall back on.
        if (e.cond == 16) {
            e.cond = 14;
            continue;
        }
        // Handlers shared by several operations tell them apart by `then_op`.
        e.then_op = e.op;
        if (e.cond < 14) {
            // The wrapper's kind decides what follows a failed condition: after an operation that
            // may branch, the next record begins a block that hasn't been charged yet.
            e.op = branches(e.op, e) ? op_conditional_end : op_conditional;
        }
    }
    // A sentinel after the last instruction: running off the end of the page lands on it, so the
    // handlers need no bounds check when they advance.
    ops[1024] = arm_micro_op{};
    ops[1024].op = op_end_of_page;
    ops[1024].cond = 14;
    // This must come last, as it asks ends_block about the final `op` and `then_op` of the
    // records.
    record.arm_code->count_blocks(ends_block);
}

}  // namespace

// Packs one ARM word into a micro-operation by pulling out its fields once, so that the handlers
// do no decoding. Whatever has no compact form returns as op_general. The first half deals with
// the kinds that give R15 a meaning of their own; after the PC test, neither Rd nor Rn can be R15.
arm_micro_op classify_arm_micro_op(std::uint32_t w, std::uint8_t kind, std::uint8_t cond) {
    arm_micro_op e;
    // The usual ARM field positions. Several cases below reuse these members for something else,
    // such as a VFP word index or a register count.
    e.rd = static_cast<std::uint8_t>(bits(w, 15, 12));
    e.rn = static_cast<std::uint8_t>(bits(w, 19, 16));
    e.rm = static_cast<std::uint8_t>(bits(w, 3, 0));
    e.shift = static_cast<std::uint8_t>(bits(w, 11, 7));
    e.cond = cond;
    const std::uint32_t rm = w & 0xF, rs = bits(w, 11, 8);
    auto set = [&](std::uint8_t op) {
        e.op = op;
        return e;
    };
    if (kind == 16) return set(op_nop);
    if (kind == 18 && !(w & (1u << 25)) && !(w & (1u << 17))) {
        // Builds the mask of CPSR bits to replace: bit 19 of the word selects bits 31 to 27, and
        // bit 18 selects bits 19 to 16. L_op_msr merges Rm under it.
        e.imm = ((w & (1u << 19)) ? 0xF8000000u : 0) | ((w & (1u << 18)) ? 0x000F0000u : 0);
        return set(op_msr);
    }
    if (kind == 22) {
        // The index of a 32-bit word in the VFP register file. For a double, bit 21 picks the
        // half: Vn = 3 with bit 7 set is D19, whose upper half is word 6 + 32 + 1 = 39. As a
        // single, the same fields give S7.
        e.imm = bits(w, 19, 16) * 2 + ((w & 0x100) ? bits(w, 7, 7) * 32 + bits(w, 21, 21) : bits(w, 7, 7));
        return set((w & (1u << 20)) ? op_vmov_to_core : op_vmov_to_vfp);
    }
    // Single and multiple VFP transfers share one form: `rm` is the first register word, `shift`
    // the number of words and `imm` the signed byte offset. In `flags`, bit 0 says that the
    // transfer starts at the base itself and bit 1 asks for write-back. Kind 24 leaves both clear,
    // so its address is base plus offset.
    if (kind == 24 || kind == 28) {
        const bool dbl = w & 0x100;
        const std::uint32_t vd = bits(w, 15, 12), d = bits(w, 22, 22), imm8 = w & 0xFF;
        e.rm = static_cast<std::uint8_t>(dbl ? d * 32 + vd * 2 : vd * 2 + d);
        // For doubles the lowest bit of the count is dropped, so that whole registers are moved.
        e.shift = static_cast<std::uint8_t>(kind == 24 ? (dbl ? 2 : 1) : (dbl ? (imm8 & ~1u) : imm8));
        e.imm = (w & (1u << 23)) ? imm8 * 4 : 0u - imm8 * 4;
        e.flags = kind == 24 ? 0 : static_cast<std::uint8_t>(((w >> 23) & 1) | ((w >> 21) & 1) << 1);
        return set((w & (1u << 20)) ? op_vldm : op_vstm);
    }
    if (kind == 25) {
        e.imm = bits(w, 3, 0) * 2 + ((w & 0x100) ? bits(w, 5, 5) * 32 : bits(w, 5, 5));
        return set((w & (1u << 20)) ? op_vmov2_to_core : op_vmov2_to_vfp);
    }
    if (kind == 26) {
        // The source is a single register holding an integer and the destination, in `imm`, a
        // double; both are word indices. Bit 7 of the word marks the source as signed.
        e.rm = static_cast<std::uint8_t>(bits(w, 3, 0) * 2 + bits(w, 5, 5));
        e.flags = (w & 0x80) ? 0x80 : 0;
        e.imm = bits(w, 22, 22) * 32 + bits(w, 15, 12) * 2;
        return set(op_vcvt);
    }
    if (kind == 27) {
        e.imm = w;
        // The register numbers are first worked out as doubles, then again as singles once no
        // double form has matched. Bit 7 is missing from the compare masks, so the plain and the E
        // form both match; they can differ for NaN operands alone, which the handlers pass on to
        // the VFP unit.
        e.rd = static_cast<std::uint8_t>(2 * (bits(w, 22, 22) * 16 + bits(w, 15, 12)));
        e.rm = static_cast<std::uint8_t>(2 * (bits(w, 5, 5) * 16 + bits(w, 3, 0)));
        if ((w & 0x0FBF0FD0) == 0x0EB00B40) return set(op_vmov_f64);
        if ((w & 0x0FBF0F50) == 0x0EB40B40) return set(op_vcmp_f64);
        e.rd = static_cast<std::uint8_t>(bits(w, 15, 12) * 2 + bits(w, 22, 22));
        e.rm = static_cast<std::uint8_t>(bits(w, 3, 0) * 2 + bits(w, 5, 5));
        if ((w & 0x0FBF0FD0) == 0x0EB00A40) return set(op_vmov_f32);
        if ((w & 0x0FBF0F50) == 0x0EB40A40) return set(op_vcmp_f32);
        return set(op_vfp);
    }
    if (kind == 43) {
        e.imm = w;
        return set(op_dual_multiply);
    }
    if (kind == 23 && (w & 0x0FFFFFFF) == 0x0EF1FA10) return set(op_vmrs_flags);
    if (kind == 6 && rm != 15) return set(bits(w, 5, 4) == 3 ? op_blx : op_bx);
    if ((w & 0x0F7FF000) == 0x051FF000 && cond != 15) {
        // The PC reads as the instruction's address plus 8, and that 8 is added here once. LDR PC,
        // [PC, #-4] gets 4: the word right after the instruction.
        e.imm = ((w & (1u << 23)) ? (w & 0xFFF) : 0u - (w & 0xFFF)) + 8;
        return set(op_ldr_pc_imm);
    }
    if ((w & 0x0FFFF070) == 0x079FF000 && rm != 15) {
        return set(cond == 15 ? op_general : op_ldr_pc_reg);
    }
    if (kind == 5 && cond != 15) {
        // Sign-extends the 24-bit offset and adds the two instructions by which the PC runs ahead,
        // so `imm` counts from the branch itself. The word 0xEAFFFFFE has offset -2 and becomes 0,
        // a branch to itself.
        e.imm = static_cast<std::uint32_t>((static_cast<std::int32_t>(w << 8) >> 8) + 2);
        return set((w & (1u << 24)) ? op_bl : op_b);
    }
    e.op = op_general;
    // The handlers below read and write registers without a special case for R15, and condition 15
    // isn't a condition at all, so these go to the general path.
    if (e.rn == 15 || e.rd == 15 || cond == 15) {
        return e;
    }
    const bool s = w & (1u << 20);
    switch (kind) {
    case 7:
        if (s || rm == 15 || rs == 15) return e;
        // Multiplies keep their destination where other instructions have Rn. The fields are
        // rearranged to match the handlers: `rn` and `rm` are the factors and `imm` the register
        // to add.
        e.rd = static_cast<std::uint8_t>(bits(w, 19, 16));
        e.rn = static_cast<std::uint8_t>(rs);
        e.rm = static_cast<std::uint8_t>(rm);
        e.imm = bits(w, 15, 12);
        if (w & (1u << 21)) return set(op_mla);
        return bits(w, 15, 12) == 0 ? set(op_mul) : e;
    case 19: {
        // Bits 22-20: signed, accumulate, S.
        const std::uint32_t form = bits(w, 22, 20);
        // Flag-setting forms are left out, and so is a multiply whose two halves would go to the
        // same register. RdLo stays in `rd` and RdHi in `rn`.
        if ((form & 1) || rm == 15 || bits(w, 19, 16) == bits(w, 15, 12) || rs == 15) return e;
        e.imm = rs;
        e.flags = static_cast<std::uint8_t>(form);
        return set(form == 4 ? op_smull : op_long_multiply);
    }
    case 8: {
        const bool load = w & (1u << 20);
        // The mask admits the plain [Rn, Rm] form alone: offset added, no write-back.
        if ((w & 0x01E00F60) == 0x01800020 && rm != 15) return set(load ? op_ldrh_reg : op_strh_reg);
        const std::uint32_t sh = bits(w, 6, 5);
        // The immediate form. Post-indexing with Rn equal to Rd is refused, since the loaded value
        // and the new base would compete for one register.
        if ((w & 0x00600000) == 0x00400000 && sh != 2 && (e.rn != e.rd || (w & (1u << 24)))) {
            const std::uint32_t imm8 = bits(w, 11, 8) << 4 | (w & 0xF);
            e.imm = (w & (1u << 23)) ? imm8 : 0u - imm8;
            e.flags = (w & (1u << 24)) ? 0 : 1;
            if (load) return set(sh == 1 ? op_ldrh : op_ldrsh);
            return sh == 1 ? set(op_strh) : e;
        }
        return e;
    }
    case 2: {
        const std::uint32_t op = bits(w, 24, 21);
        if (w & (1u << 25)) {
            // The eight-bit constant is rotated right by twice the four-bit field: 0xFF with a
            // field of 4 becomes 0xFF000000.
            const std::uint32_t v = std::rotr(w & 0xFF, static_cast<int>(bits(w, 11, 8) * 2));
            e.imm = v;
            if (op == 10) return set(op_cmp_imm);
            if (op == 0) {
                // Logical operations take C from the rotated constant when the rotation isn't zero
                // and leave it alone otherwise. The rotation field is kept so that the handler can
                // tell which applies.
                e.flags = static_cast<std::uint8_t>(bits(w, 11, 8));
                return set(s ? op_ands_imm : op_and_imm);
            }
            if (op == 8) {
                e.flags = static_cast<std::uint8_t>(bits(w, 11, 8));
                return set(op_tst_imm);
            }
            if (!s) {
                switch (op) {
                case 4: return set(op_add_imm);
                case 2: return set(op_sub_imm);
                case 5: return set(op_adc_imm);
                case 13: return set(op_mov_imm);
                // BIC is an AND with the inverted constant, and MVN a MOV of it, so neither needs
                // a handler.
                case 14:
                    e.imm = ~v;
                    e.flags = static_cast<std::uint8_t>(bits(w, 11, 8));
                    return set(op_and_imm);
                case 15: e.imm = ~v; return set(op_mov_imm);
                default: return e;
                }
            }
            return op == 2 ? set(op_subs_imm) : e;
        }
        // Bit 4 means a shift by a register, which has no compact form.
        if (rm == 15 || (w & 0x10)) return e;
        const std::uint32_t type = bits(w, 6, 5), n = bits(w, 11, 7);
        // An amount of zero means something else for LSR, ASR and ROR, so it isn't taken here. LSL
        // #0, a plain move, is picked up further down with `shift` at 0.
        if (op == 13 && !s && n != 0) {
            if (type == 0) return set(op_mov_lsl);
            if (type == 1) return set(op_mov_lsr);
            if (type == 2) return set(op_mov_asr);
            return e;
        }
        if (op == 3 && s && type == 1 && n != 0) return set(op_rsbs_lsr);
        // From here on the operand is shifted by LSL or not at all.
        if (type != 0) return e;
        if (op == 10 && n == 0) return set(op_cmp_reg);
        if (op == 4 && s && n == 0) return set(op_adds_reg);
        if (s) return e;
        switch (op) {
        case 4: return set(op_add_reg);
        case 2: return set(op_sub_reg);
        case 5: return n == 0 ? set(op_adc) : e;
        case 13: return set(op_mov_lsl);
        case 12: return set(op_orr_lsl);
        default: return e;
        }
    }
    case 4: {
        const std::uint32_t list = w & 0xFFFF;
        const bool wb = w & (1u << 21);
        // With write-back, a base register that is also in the list goes to the general path, so
        // the handlers can update the base after the transfer.
        if (wb && ((list >> e.rn) & 1)) return e;
        const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(list));
        e.imm = list;
        e.shift = static_cast<std::uint8_t>(n);
        std::int32_t start;
        // The offset from the base to the lowest address used, for decrement after, increment
        // after, decrement before and increment before. The handlers always walk upwards from
        // there.
        switch (bits(w, 24, 23)) {
        case 0: start = -4 * static_cast<std::int32_t>(n - 1); break;
        case 1: start = 0; break;
        case 2: start = -4 * static_cast<std::int32_t>(n); break;
        default: start = 4; break;
        }
        e.flags = static_cast<std::uint8_t>(static_cast<std::int8_t>(start));
        // The write-back amount as a signed byte, with 0 for none. STMDB of four registers with
        // write-back has start -16 and amount -16, both held as 0xF0. Sixteen registers give 64 at
        // most, so the byte can't overflow.
        e.rm = wb ? static_cast<std::uint8_t>(static_cast<std::int8_t>((w & (1u << 23)) ? 4 * n : -4 * static_cast<std::int32_t>(n))) : 0;
        return set((w & (1u << 20)) ? op_ldm : op_stm);
    }
    case 3: {
        const bool p = w & (1u << 24), wb = w & (1u << 21), byte = w & (1u << 22), load = w & (1u << 20);
        if (!(w & (1u << 25))) {
            e.imm = (w & (1u << 23)) ? (w & 0xFFF) : 0u - (w & 0xFFF);
            if (p && !wb) {
                return set(load ? (byte ? op_ldrb : op_ldr) : (byte ? op_strb : op_str));
            }
            // Post-indexing with write-back set is a different kind of access and isn't taken. Rn
            // must differ from Rd for the same reason as with halfwords.
            if (!p && !wb && e.rn != e.rd) {
                return set(load ? (byte ? op_ldrb_post : op_ldr_post) : (byte ? op_strb_post : op_str_post));
            }
            if (p && wb && e.rn != e.rd) {
                // Pre-indexed with write-back: the byte forms carry it in `flags`.
                e.flags = 1;
                // Word accesses with write-back get numbers of their own because pair fusion and
                // the loop recogniser treat op_ldr and op_str as accesses that leave the base
                // alone.
                return set(load ? (byte ? op_ldrb : op_ldr_pre) : (byte ? op_strb : op_str_pre));
            }
            return e;
        }
        // Register offsets are taken for words, added, pre-indexed and shifted by LSL; the rest is
        // left to the general path.
        if (p && (w & (1u << 23)) && !byte && bits(w, 6, 5) == 0 && rm != 15 && (!wb || e.rn != e.rd)) {
            e.flags = wb ? 1 : 0;
            return set(load ? op_ldr_reg : op_str_reg);
        }
        return e;
    }
    default:
        return e;
    }
}

// Runs many iterations of a recognised loop at once and returns how many, or 0 with registers and
// guest memory untouched. It walks the body once, tracking for each register its value in the
// first iteration and its step per iteration, and collects the loads and stores on the way.
// Budget, page ends and loop limit cap the count; stores are then written in bulk and registers
// set to their final values.
std::uint32_t accelerate_loop(const loop_record &loop, std::uint32_t *r, std::uint32_t budget, interpreter &cpu) {
    // Whole iterations that the budget covers: 100 instructions and a loop of 5 give 20. Three or
    // fewer are left to the ordinary handlers, here and after each later cap.
    std::uint32_t m = budget / loop.count;
    if (m <= 3) {
        return 0;
    }
    const std::int32_t c0 = static_cast<std::int32_t>(r[loop.counter]);
    // With a counter of zero or more, the distance to a larger signed limit can't overflow.
    if (c0 < 0) {
        return 0;
    }
    std::uint32_t value[16], step[16];
    for (int k = 0; k < 16; k++) {
        value[k] = r[k];
        step[k] = 0;
    }
    // The counter is the source of all movement: the other registers start with step 0 and gain
    // one by being computed from it.
    step[loop.counter] = 1;
    // A word written once per iteration: where the first one goes, how far apart they lie, and the
    // value, which must be the same each time.
    struct store {
        std::uint8_t *host;
        std::uint32_t stride;
        std::uint32_t value;
    };
    store stores[16];
    std::uint32_t store_count = 0;
    const std::uint8_t *loads[16];
    std::uint32_t load_count = 0;
    auto add_store = [&](std::uint32_t address, std::uint32_t stride, std::uint32_t v) -> bool {
        // The whole first word must lie in one page, because the host pointer is valid for that
        // page alone.
        std::uint8_t *h = (address & 0xFFF) <= 0xFFC ? cpu.write_host(address) : nullptr;
        if (!h || store_count >= 16) {
            return false;
        }
        stores[store_count++] = {h, stride, v};
        // Caps the iterations at the last word that still fits in the page. Offset 0xF00 with
        // stride 4 allows 0xFC / 4 + 1 = 64. A downward stride is a huge unsigned number, allows
        // one iteration and so fails the test below. Callers make sure that the stride isn't zero.
        m = std::min(m, (0xFFCu - (address & 0xFFF)) / stride + 1);
        return m > 3;
    };
    auto add_load = [&](std::uint32_t address, std::uint32_t &out) -> bool {
        const std::uint8_t *h = (address & 0xFFF) <= 0xFFC ? cpu.read_host(address) : nullptr;
        if (!h || load_count >= 16) {
            return false;
        }
        loads[load_count++] = h;
        // The address is the same in every iteration, so one read stands for all of them, provided
        // that no store hits it; that is checked before anything is written.
        out = load_le32(h);
        return true;
    };
    for (std::uint32_t k = 0; k + 2 < loop.count; k++) {
        const arm_micro_op &e = loop.ops[k];
        switch (e.op) {
        case op_add_imm:
            value[e.rd] = value[e.rn] + e.imm;
            step[e.rd] = step[e.rn];
            break;
        case op_sub_imm:
            value[e.rd] = value[e.rn] - e.imm;
            step[e.rd] = step[e.rn];
            break;
        case op_add_reg:
            value[e.rd] = value[e.rn] + (value[e.rm] << e.shift);
            // A shift multiplies by a power of two, so it applies to the step just as to the
            // value, modulo 2^32.
            step[e.rd] = step[e.rn] + (step[e.rm] << e.shift);
            break;
        case op_mov_imm:
            value[e.rd] = e.imm;
            step[e.rd] = 0;
            break;
        case op_mov_lsl:
            value[e.rd] = value[e.rm] << e.shift;
            step[e.rd] = step[e.rm] << e.shift;
            break;
        case op_ldr:
            // A load from a moving address would give a new value each time, which value and step
            // can't express.
            if (step[e.rn] != 0 || !add_load(value[e.rn] + e.imm, value[e.rd])) {
                return 0;
            }
            step[e.rd] = 0;
            break;
        case op_str:
            // The reverse of a load: the address must move and the value stay. A loop that stores
            // its own counter is refused.
            if (step[e.rn] == 0 || step[e.rd] != 0 || !add_store(value[e.rn] + e.imm, step[e.rn], value[e.rd])) {
                return 0;
            }
            break;
        case op_str_reg: {
            const std::uint32_t stride = step[e.rn] + (step[e.rm] << e.shift);
            const std::uint32_t address = value[e.rn] + (value[e.rm] << e.shift);
            if (stride == 0 || step[e.rd] != 0 || !add_store(address, stride, value[e.rd])) {
                return 0;
            }
            if (e.flags) {
                // With write-back the base itself becomes the moving address for the instructions
                // that follow.
                value[e.rn] = address;
                step[e.rn] = stride;
            }
            break;
        }
        case op_ldm: {
            if (step[e.rn] != 0) {
                return 0;
            }
            std::uint32_t address = value[e.rn] + static_cast<std::uint32_t>(static_cast<std::int8_t>(e.flags));
            for (std::uint32_t reg = 0; reg < 16; reg++) {
                if ((e.imm >> reg) & 1) {
                    if (!add_load(address, value[reg])) {
                        return 0;
                    }
                    step[reg] = 0;
                    address += 4;
                }
            }
            break;
        }
        case op_stm: {
            if (step[e.rn] == 0) {
                return 0;
            }
            std::uint32_t address = value[e.rn] + static_cast<std::uint32_t>(static_cast<std::int8_t>(e.flags));
            for (std::uint32_t reg = 0; reg < 16; reg++) {
                if ((e.imm >> reg) & 1) {
                    // Each register of the list is a separate store with the stride of the shared
                    // base.
                    if (step[reg] != 0 || !add_store(address, step[e.rn], value[reg])) {
                        return 0;
                    }
                    address += 4;
                }
            }
            break;
        }
        default:
            return 0;
        }
    }
    // The limit must be the same for every compare. If the counter has already reached it, the
    // loop would run its body once more and stop, and the ordinary handlers do that.
    if (step[loop.limit] != 0 || c0 >= static_cast<std::int32_t>(value[loop.limit])) {
        return 0;
    }
    // The distance to the limit is exactly the number of iterations left: the counter goes up by
    // one and the branch is taken while it is below.
    const std::uint32_t n =
        std::min(m, static_cast<std::uint32_t>(static_cast<std::int32_t>(value[loop.limit]) - c0));
    if (n <= 3) {
        return 0;
    }
    for (std::uint32_t s = 0; s < store_count; s++) {
        const std::uint8_t *first = stores[s].host;
        // One past the last byte this store writes in `n` iterations. If a loaded word overlaps
        // the range, a later iteration could read a changed value, so the loop is given up.
        const std::uint8_t *end = first + (n - 1) * stores[s].stride + 4;
        for (std::uint32_t l = 0; l < load_count; l++) {
            if (loads[l] < end && loads[l] + 4 > first) {
                return 0;
            }
        }
    }
    // Goes iteration by iteration and, within one, in program order, so where stores overlap the
    // last one wins just as in the guest.
    for (std::uint32_t j = 0; j < n; j++) {
        for (std::uint32_t s = 0; s < store_count; s++) {
            store_le32(stores[s].host + j * stores[s].stride, stores[s].value);
        }
    }
    for (std::uint32_t k = 0; k < 16; k++) {
        if ((loop.written >> k) & 1) {
            // `value` is what the first iteration leaves, so `n` - 1 steps remain. A counter
            // starting at 0 has value 1 after the body, and with n = 10 it ends at 10.
            r[k] = value[k] + (n - 1) * step[k];
        }
    }
    return n;
}

namespace {

// Runs ARM code from R15 until the budget is spent, the code leaves the page
// or an instruction needs the general path. Uncounted, the engine takes each
// block's instructions from the budget when it enters the block and returns
// true, before running anything of it, at a block that does not fit; counted,
// it takes them one at a time, for the rest of such a budget.
template <bool counted>
bool run_arm_code(interpreter &cpu, std::uint32_t limit) {
    // The register file through the core itself, so that the handlers need no
    // pointer of their own.
#define R (cpu.registers)
    // `executed` must not be above `limit` on entry, or the subtraction wraps to a huge budget.
    std::uint32_t left = limit - cpu.executed;
    if (left == 0) {
        return false;
    }
    const std::uint32_t page = R[15] & ~0xFFFu;
    page_record *record = &cpu.find_page_record(page >> 12, 0);
    // The page is decoded the first time it runs, and the result stays in the record for later
    // entries. Without a host address to execute from, the general path has to take over.
    if (!record->arm_code) {
        const std::uint8_t *host = cpu.exec_host(page);
        if (!host) {
            return false;
        }
        decode_arm_page(*record, host);
    }
    const arm_page_code &code = *record->arm_code;
    const arm_micro_op *ops = code.ops.data();
    // The flags live in a local while the engine runs. Code that reads or changes them through the
    // core needs them written to R[reg_cpsr] first and read back afterwards.
    std::uint32_t cpsr = R[reg_cpsr];
    bool needs_counting = false;

    // Runs one micro-operation of a fused sequence; false on a TLB miss.
    auto simple = [&](std::uint8_t op, const arm_micro_op &e, std::uint32_t a) -> bool {
        // On failure nothing has been changed, so the caller can leave in front of the instruction
        // and have it run again from the start.
        switch (op) {
        case op_data_processing: execute_data_processing(e.imm, R.data(), &cpsr, a, 4); return true;
        case op_orr_lsl: R[e.rd] = (R[e.rm] << e.shift) | R[e.rn]; return true;
        case op_add_reg: R[e.rd] = R[e.rn] + (R[e.rm] << e.shift); return true;
        case op_add_imm: R[e.rd] = R[e.rn] + e.imm; return true;
        case op_mov_lsl: R[e.rd] = R[e.rm] << e.shift; return true;
        case op_ldrh_reg: {
            std::uint32_t v;
            if (!cpu.host_read_16(R[e.rn] + R[e.rm], v)) return false;
            R[e.rd] = v;
            return true;
        }
        case op_strh_reg: return cpu.host_write_16(R[e.rn] + R[e.rm], R[e.rd]);
        case op_strh: {
            // A set flag means post-indexing: the access uses the old base, which moves only after
            // the write has succeeded.
            const std::uint32_t address = e.flags ? R[e.rn] : R[e.rn] + e.imm;
            if (!cpu.host_write_16(address, R[e.rd])) return false;
            if (e.flags) R[e.rn] += e.imm;
            return true;
        }
        case op_smull: {
            // The product is complete before either half is written, since a destination may also
            // be one of the factors.
            const std::int64_t p = static_cast<std::int64_t>(static_cast<std::int32_t>(R[e.rm])) *
                                   static_cast<std::int32_t>(R[e.imm]);
            R[e.rd] = static_cast<std::uint32_t>(p);
            R[e.rn] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
            return true;
        }
        default:
            // Later members of a sequence may have been specialised after the match. Their `imm`
            // still holds the whole word, so the generic routine can run them.
            if (op >= op_dp_first && op < op_dp_first + 64) {
                execute_data_processing(e.imm, R.data(), &cpsr, a, 4);
                return true;
            }
            return false;
        }
    };

    // The guest address of the current micro-operation.
    const arm_micro_op *e = &ops[(R[15] >> 2) & 0x3FF];
    // The address follows from the record's position, so R[15] isn't kept up to date between
    // instructions and has to be set before leaving.
    auto here = [&] { return page + static_cast<std::uint32_t>(e - ops) * 4; };
    // The instructions taken from the budget for the current block and not run yet.
    auto charged = [&] { return counted ? 0u : code.remaining[static_cast<std::uint32_t>(e - ops)]; };

#define SORAVEL_INSN_BYTES 4
#define SORAVEL_INSN_SHIFT 2
#include "cpu/soravel/soravel_dispatch.h"
    // Leaves for Thumb state at `t` after `done` more instructions.
#define SORAVEL_TO_THUMB(t, done)                                                                                    \
    do {                                                                                                             \
        if (counted) left -= (done);                                                                                 \
        cpsr |= cpsr_t;                                                                                              \
        SORAVEL_LEAVE((t) & ~1u, limit - left);                                                                      \
    } while (0)
    // Whether a fused operation must stop after its first `k` members for the budget.
#define SORAVEL_FEWER_THAN(k) (counted && left < (k))

    // One handler per micro-operation number.
#define SORAVEL_CONDITIONS(prefix)                                                                                   \
    &&prefix##0, &&prefix##1, &&prefix##2, &&prefix##3, &&prefix##4, &&prefix##5, &&prefix##6, &&prefix##7,         \
        &&prefix##8, &&prefix##9, &&prefix##10, &&prefix##11, &&prefix##12, &&prefix##13
// Four handlers per opcode, in the order of the shift type field: LSL, LSR, ASR, ROR.
#define SORAVEL_DP_ROW(o) &&L_dp_##o##_0, &&L_dp_##o##_1, &&L_dp_##o##_2, &&L_dp_##o##_3
// Opcodes 8 to 11 are never given such a number; the entries keep the table aligned with the
// enumeration.
#define SORAVEL_DP_GENERIC &&L_op_data_processing, &&L_op_data_processing, &&L_op_data_processing, &&L_op_data_processing
    // Indexed by micro-operation number, so the order must follow the enumeration exactly. A new
    // operation needs its number, its entry here and its label together.
    static void *const handlers[op_count] = {
        &&L_op_general, &&L_op_add_imm, &&L_op_add_reg, &&L_op_sub_imm,
        &&L_op_mul, &&L_op_mla, &&L_op_smull, &&L_op_sub_reg,
        &&L_op_adc, &&L_op_rsbs_lsr, &&L_op_mov_imm, &&L_op_mov_lsl,
        &&L_op_mov_lsr, &&L_op_mov_asr, &&L_op_cmp_reg, &&L_op_cmp_imm,
        &&L_op_b, &&L_op_ldr, &&L_op_str, &&L_op_ldrb,
        &&L_op_strb, &&L_op_ldrh, &&L_op_ldrsh, &&L_op_strh,
        &&L_op_ldr_reg, &&L_op_str_reg, &&L_op_ldrb_post, &&L_op_strb_post,
        &&L_op_ldr_post, &&L_op_str_post, &&L_op_ldm, &&L_op_stm,
        &&L_op_bl, &&L_op_bx, &&L_op_blx, &&L_op_ldr_pc_imm,
        &&L_op_ldr_pc_reg, &&L_op_and_imm, &&L_op_tst_imm, &&L_op_ands_imm,
        &&L_op_cmp_branch, &&L_op_str_pair, &&L_op_vmov_to_core, &&L_op_vmov_to_vfp,
        &&L_op_vmov2_to_core, &&L_op_vmov2_to_vfp, &&L_op_vcvt, &&L_op_data_processing,
        &&L_op_vldm, &&L_op_vstm, &&L_op_vfp, &&L_op_msr,
        &&L_op_loop_head, &&L_op_nop, &&L_op_dual_multiply, &&L_op_orr_lsl,
        &&L_op_subs_imm, &&L_op_ldrh_reg, &&L_op_strh_reg, &&L_op_ldr_pair,
        &&L_sequence, &&L_sequence, &&L_sequence, &&L_sequence,
        &&L_sequence, &&L_sequence, &&L_sequence, &&L_op_smull_dp2,
        &&L_op_end_of_page,
        SORAVEL_DP_ROW(0), SORAVEL_DP_ROW(1), SORAVEL_DP_ROW(2), SORAVEL_DP_ROW(3),
        SORAVEL_DP_ROW(4), SORAVEL_DP_ROW(5), SORAVEL_DP_ROW(6), SORAVEL_DP_ROW(7),
        SORAVEL_DP_GENERIC, SORAVEL_DP_GENERIC, SORAVEL_DP_GENERIC, SORAVEL_DP_GENERIC,
        SORAVEL_DP_ROW(12), SORAVEL_DP_ROW(13), SORAVEL_DP_ROW(14), SORAVEL_DP_ROW(15),
        &&L_op_uxtb, &&L_op_uxth, &&L_op_sxtb, &&L_op_sxth, &&L_op_b_cond, &&L_op_ldr_pre, &&L_op_str_pre,
        &&L_op_long_multiply, &&L_op_adc_imm, &&L_op_adds_reg, &&L_op_conditional,
        &&L_op_vmrs_flags, &&L_op_vmov_f64, &&L_op_vcmp_f64, &&L_op_conditional_end,
        &&L_op_b_local, &&L_op_bl_local, SORAVEL_CONDITIONS(L_op_b_cond_), SORAVEL_CONDITIONS(L_op_cmp_branch_),
        &&L_op_vmov_f32, &&L_op_vcmp_f32,
    };
#undef SORAVEL_CONDITIONS
#undef SORAVEL_DP_ROW
#undef SORAVEL_DP_GENERIC
    // The budget is at least one instruction here, so counted code may start with the first
    // handler at once. Uncounted code has to be charged for the block first.
    if (counted) {
        goto *handlers[e->op];
    }
    SORAVEL_ENTER();

    {
    // A conditional instruction: its operation runs only when the condition holds.
    L_op_conditional:
        // A skipped instruction still costs one from the budget. The wrapper is used for
        // operations that can't branch, so the next record belongs to the same block.
        if (!condition_passed(e->cond, cpsr)) SORAVEL_ADVANCE(1);
        goto *handlers[e->then_op];
    L_op_conditional_end:
        // Here the next record starts a new block, so it has to be entered and charged.
        if (!condition_passed(e->cond, cpsr)) SORAVEL_ADVANCE_ENTER(1);
        goto *handlers[e->then_op];
    L_op_loop_head: {
        const loop_record &loop = record->loops[e->loop];
        // What the budget allows from here: the rest of this block was taken already.
        const std::uint32_t available = left + charged();
        // Zero means that the loop couldn't be run in bulk this time; the head's own operation
        // then runs below and the loop proceeds one instruction at a time.
        const std::uint32_t n = accelerate_loop(loop, R.data(), available, cpu);
        if (n > 0) {
            // Gives back what the block had been charged and takes the cost of the iterations
            // instead. With 40 left, 5 charged and 8 iterations of 5, the result is 45 - 40 = 5.
            if (!counted) left = available - n * loop.count;
            const std::uint32_t counter = R[loop.counter], lim = R[loop.limit];
            // The flags are those of the last compare, with the operands swapped back for the form
            // that tests limit > counter.
            cpsr = loop.greater_form ? sub_flags(cpsr, lim, counter) : sub_flags(cpsr, counter, lim);
            // The loop is finished, so execution goes on after its branch. Otherwise a cap was
            // reached and it starts again at the head, where another bulk run may follow.
            if (counter == lim) {
                SORAVEL_GOTO(here() + 4 * loop.count, n * loop.count);
            }
            SORAVEL_GOTO(here(), n * loop.count);
        }
        goto *handlers[e->then_op];
    }
    // Whatever has no micro-operation. Extends are computed here, register-only kinds run through
    // the interpreter and stay in the engine, and anything else runs as the last instruction
    // before returning.
    L_op_general: {
        if (e->kind == 39 && ((e->imm >> 16) & 0xF) == 15) {
            // Extends without accumulate, the common case of kind 39.
            const std::uint32_t v = std::rotr(R[e->rm], static_cast<int>(bits(e->imm, 11, 10) * 8));
            std::uint32_t result;
            switch (bits(e->imm, 22, 20)) {
            // Sign-extends bytes 0 and 2 of the rotated value into two halfwords. Case 4 is the
            // unsigned counterpart: 0x12345678 gives 0x00340078.
            case 0: result = (static_cast<std::uint32_t>(static_cast<std::int8_t>(v >> 16)) << 16) |
                             (static_cast<std::uint32_t>(static_cast<std::int8_t>(v)) & 0xFFFF); break;
            case 2: result = static_cast<std::uint32_t>(static_cast<std::int8_t>(v)); break;
            case 3: result = static_cast<std::uint32_t>(static_cast<std::int16_t>(v)); break;
            case 4: result = v & 0x00FF00FF; break;
            case 6: result = v & 0xFF; break;
            default: result = v & 0xFFFF; break;
            }
            R[e->rd] = result;
            SORAVEL_ADVANCE(1);
        }
        if (e->flags) {
            // The interpreter works on the core's CPSR, so the local copy is written out before
            // the call and read back after it.
            R[reg_cpsr] = cpsr;
            execute_instruction(cpu, make_decoded(e->imm, e->kind, e->cond), here(), 4);
            cpsr = R[reg_cpsr];
            SORAVEL_ADVANCE(1);
        }
        // This instruction may call back, branch or stop the core, so the address, flags and count
        // must be exact before it runs.
        R[15] = here();
        R[reg_cpsr] = cpsr;
        // Takes out the part of the block that hasn't run and counts this instruction. With limit
        // 100, 60 left and 5 charged, 35 have run and the result is 36.
        cpu.executed = limit - left - charged() + 1;
        execute_instruction(cpu, make_decoded(e->imm, e->kind, e->cond), here(), 4);
        // Returns directly and not through `leave`, which would overwrite the core's CPSR with the
        // local copy from before the instruction.
        return false;
    }
    L_op_add_imm: R[e->rd] = R[e->rn] + e->imm; SORAVEL_ADVANCE(1);
    L_op_add_reg: R[e->rd] = R[e->rn] + (R[e->rm] << e->shift); SORAVEL_ADVANCE(1);
    L_op_sub_imm: R[e->rd] = R[e->rn] - e->imm; SORAVEL_ADVANCE(1);
    L_op_mul: R[e->rd] = R[e->rn] * R[e->rm]; SORAVEL_ADVANCE(1);
    L_op_mla: R[e->rd] = R[e->rn] * R[e->rm] + R[e->imm]; SORAVEL_ADVANCE(1);
    L_op_smull: simple(op_smull, *e, here()); SORAVEL_ADVANCE(1);
    L_op_sub_reg: R[e->rd] = R[e->rn] - (R[e->rm] << e->shift); SORAVEL_ADVANCE(1);
    L_op_adc: R[e->rd] = R[e->rn] + R[e->rm] + ((cpsr >> 29) & 1); SORAVEL_ADVANCE(1);
    L_op_adc_imm: R[e->rd] = R[e->rn] + e->imm + ((cpsr >> 29) & 1); SORAVEL_ADVANCE(1);
    L_op_adds_reg: {
        // Both operands are copied first, because Rd may be one of them and the flags still need
        // the old values.
        const std::uint32_t n = R[e->rn], m = R[e->rm];
        R[e->rd] = n + m;
        cpsr = add_flags(cpsr, n, m);
        SORAVEL_ADVANCE(1);
    }
    L_op_long_multiply: {
        const std::uint32_t m = R[e->rm], s = R[e->imm];
        // In `flags`, bit 2 selects signed factors and bit 1 adds the old 64-bit value held in Rn
        // (high) and Rd (low).
        std::uint64_t p = (e->flags & 4) ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m)) *
                                                                      static_cast<std::int32_t>(s))
                                         : std::uint64_t{m} * s;
        if (e->flags & 2) p += (std::uint64_t{R[e->rn]} << 32) | R[e->rd];
        R[e->rd] = static_cast<std::uint32_t>(p);
        R[e->rn] = static_cast<std::uint32_t>(p >> 32);
        SORAVEL_ADVANCE(1);
    }
    L_op_rsbs_lsr: {
        const std::uint32_t v = R[e->rm] >> e->shift, n = R[e->rn];
        R[e->rd] = v - n;
        cpsr = sub_flags(cpsr, v, n);
        SORAVEL_ADVANCE(1);
    }
    L_op_mov_imm: R[e->rd] = e->imm; SORAVEL_ADVANCE(1);
    L_op_mov_lsl: R[e->rd] = R[e->rm] << e->shift; SORAVEL_ADVANCE(1);
    L_op_mov_lsr: R[e->rd] = R[e->rm] >> e->shift; SORAVEL_ADVANCE(1);
    L_op_mov_asr:
        R[e->rd] = static_cast<std::uint32_t>(static_cast<std::int32_t>(R[e->rm]) >> e->shift);
        SORAVEL_ADVANCE(1);
    L_op_cmp_reg: cpsr = sub_flags(cpsr, R[e->rn], R[e->rm]); SORAVEL_ADVANCE(1);
    L_op_cmp_imm: cpsr = sub_flags(cpsr, R[e->rn], e->imm); SORAVEL_ADVANCE(1);
    L_op_b: SORAVEL_GOTO(here() + 4 * e->imm, 1);
    L_op_ldr: {
        std::uint32_t v;
        // A miss leaves before anything is written, so the general path can run the whole
        // instruction again. The other memory handlers keep the same rule: access first, registers
        // after.
        if (!cpu.host_read_32(R[e->rn] + e->imm, v)) SORAVEL_EXIT_BEFORE();
        R[e->rd] = v;
        SORAVEL_ADVANCE(1);
    }
    L_op_str:
        if (!cpu.host_write_32(R[e->rn] + e->imm, R[e->rd])) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_op_ldrb: {
        const std::uint32_t address = R[e->rn] + e->imm;
        const std::uint8_t *h = cpu.read_host(address);
        if (!h) SORAVEL_EXIT_BEFORE();
        R[e->rd] = *h;
        // Write-back of the pre-indexed form; classification has made sure that this isn't the
        // register just loaded.
        if (e->flags) R[e->rn] = address;
        SORAVEL_ADVANCE(1);
    }
    L_op_strb: {
        const std::uint32_t address = R[e->rn] + e->imm;
        std::uint8_t *h = cpu.write_host(address);
        if (!h) SORAVEL_EXIT_BEFORE();
        *h = static_cast<std::uint8_t>(R[e->rd]);
        if (e->flags) R[e->rn] = address;
        SORAVEL_ADVANCE(1);
    }
    L_op_ldr_pre: {
        const std::uint32_t address = R[e->rn] + e->imm;
        std::uint32_t v;
        if (!cpu.host_read_32(address, v)) SORAVEL_EXIT_BEFORE();
        R[e->rn] = address;
        R[e->rd] = v;
        SORAVEL_ADVANCE(1);
    }
    L_op_str_pre: {
        const std::uint32_t address = R[e->rn] + e->imm;
        if (!cpu.host_write_32(address, R[e->rd])) SORAVEL_EXIT_BEFORE();
        R[e->rn] = address;
        SORAVEL_ADVANCE(1);
    }
    // Both loads share the handler and are told apart by `then_op`, since `op` may hold a
    // conditional wrapper.
    L_op_ldrh:
    L_op_ldrsh: {
        std::uint32_t v;
        if (!cpu.host_read_16(e->flags ? R[e->rn] : R[e->rn] + e->imm, v)) SORAVEL_EXIT_BEFORE();
        if (e->flags) R[e->rn] += e->imm;
        R[e->rd] = e->then_op == op_ldrsh ? static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) : v;
        SORAVEL_ADVANCE(1);
    }
    L_op_strh:
        if (!simple(op_strh, *e, here())) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_op_ldr_reg: {
        const std::uint32_t address = R[e->rn] + (R[e->rm] << e->shift);
        std::uint32_t v;
        if (!cpu.host_read_32(address, v)) SORAVEL_EXIT_BEFORE();
        if (e->flags) R[e->rn] = address;
        R[e->rd] = v;
        SORAVEL_ADVANCE(1);
    }
    L_op_str_reg: {
        const std::uint32_t address = R[e->rn] + (R[e->rm] << e->shift);
        if (!cpu.host_write_32(address, R[e->rd])) SORAVEL_EXIT_BEFORE();
        if (e->flags) R[e->rn] = address;
        SORAVEL_ADVANCE(1);
    }
    L_op_ldrb_post: {
        const std::uint8_t *h = cpu.read_host(R[e->rn]);
        if (!h) SORAVEL_EXIT_BEFORE();
        R[e->rd] = *h;
        R[e->rn] += e->imm;
        SORAVEL_ADVANCE(1);
    }
    L_op_strb_post: {
        std::uint8_t *h = cpu.write_host(R[e->rn]);
        if (!h) SORAVEL_EXIT_BEFORE();
        *h = static_cast<std::uint8_t>(R[e->rd]);
        R[e->rn] += e->imm;
        SORAVEL_ADVANCE(1);
    }
    L_op_ldr_post: {
        std::uint32_t v;
        if (!cpu.host_read_32(R[e->rn], v)) SORAVEL_EXIT_BEFORE();
        R[e->rd] = v;
        R[e->rn] += e->imm;
        SORAVEL_ADVANCE(1);
    }
    L_op_str_post:
        if (!cpu.host_write_32(R[e->rn], R[e->rd])) SORAVEL_EXIT_BEFORE();
        R[e->rn] += e->imm;
        SORAVEL_ADVANCE(1);
    L_op_ldm:
    L_op_stm: {
        const std::uint32_t old = R[e->rn];
        const std::uint32_t start = old + static_cast<std::uint32_t>(static_cast<std::int8_t>(e->flags));
        const bool load = e->then_op == op_ldm;
        std::uint8_t *h = load ? cpu.read_host(start) : cpu.write_host(start);
        // The host pointer covers a single page, so the whole transfer must fit in it. Four
        // registers may start at offset 0xFF0 at the latest.
        if (!h || (start & 0xFFF) > 4096 - 4u * e->shift) SORAVEL_EXIT_BEFORE();
        std::uint32_t list = e->imm;
        if (load) {
            // The loaded PC is set aside so that the base can be written back before the jump.
            std::uint32_t pc_value = 0;
            for (std::uint32_t k = 0; list; k++, list >>= 1) {
                if (list & 1) {
                    const std::uint32_t v = load_le32(h);
                    h += 4;
                    if (k == 15) pc_value = v; else R[k] = v;
                }
            }
            if (e->rm) R[e->rn] = old + static_cast<std::uint32_t>(static_cast<std::int8_t>(e->rm));
            if (e->imm & 0x8000) {
                // Bit 0 of a loaded PC selects Thumb state, which this engine can't run, so it
                // leaves.
                if (pc_value & 1) SORAVEL_TO_THUMB(pc_value, 1);
                SORAVEL_GOTO(pc_value & ~3u, 1);
            }
        } else {
            for (std::uint32_t k = 0; list; k++, list >>= 1) {
                if (list & 1) {
                    // The PC is stored as the address of the instruction plus 8.
                    store_le32(h, k == 15 ? here() + 8 : R[k]);
                    h += 4;
                }
            }
            if (e->rm) R[e->rn] = old + static_cast<std::uint32_t>(static_cast<std::int8_t>(e->rm));
        }
        SORAVEL_ADVANCE(1);
    }
    L_op_bl: R[14] = here() + 4; SORAVEL_GOTO(here() + 4 * e->imm, 1);
    L_op_blx:
    L_op_bx:
    L_op_ldr_pc_imm:
    L_op_ldr_pc_reg: {
        std::uint32_t target;
        if (e->then_op == op_ldr_pc_imm) {
            if (!cpu.host_read_32(here() + e->imm, target)) SORAVEL_EXIT_BEFORE();
        } else if (e->then_op == op_ldr_pc_reg) {
            if (!cpu.host_read_32(here() + 8 + (R[e->rm] << e->shift), target)) SORAVEL_EXIT_BEFORE();
        } else {
            // The target is read before R14 is written, so that BLX through R14 jumps to the old
            // value.
            target = R[e->rm];
            if (e->then_op == op_blx) R[14] = here() + 4;
        }
        if (target & 1) SORAVEL_TO_THUMB(target, 1);
        SORAVEL_GOTO(target & ~3u, 1);
    }
    L_op_and_imm: R[e->rd] = R[e->rn] & e->imm; SORAVEL_ADVANCE(1);
    L_op_tst_imm:
    L_op_ands_imm: {
        const std::uint32_t v = R[e->rn] & e->imm;
        if (e->then_op == op_ands_imm) R[e->rd] = v;
        cpsr = (cpsr & ~(flag_n | flag_z)) | (v & flag_n) | (v == 0 ? flag_z : 0);
        // After a nonzero rotation the carry is bit 31 of the constant; without one it stays as it
        // was.
        if (e->flags) cpsr = (cpsr & ~flag_c) | ((e->imm >> 31) ? flag_c : 0);
        SORAVEL_ADVANCE(1);
    }
    L_op_cmp_branch:
        cpsr = sub_flags(cpsr, R[e->rn], R[e->rm]);
        // With one instruction left in the budget just the compare runs. The branch has its own
        // record, which comes next.
        if (SORAVEL_FEWER_THAN(2)) SORAVEL_ADVANCE(1);
        // The offset counts from the branch, which lies 4 bytes after this record.
        if (condition_passed(e->flags, cpsr)) SORAVEL_GOTO(here() + 4 + 4 * e->imm, 2);
        SORAVEL_ADVANCE_ENTER(2);
    L_op_str_pair: {
        const std::uint32_t y = R[e->rn] + (R[e->rm] << e->shift);
        std::uint8_t *h = (y & 0xFFF) <= 0xFF8 ? cpu.write_host(y) : nullptr;
        if (!SORAVEL_FEWER_THAN(2) && h) {
            const std::uint64_t v = static_cast<std::uint64_t>(R[e->imm]) << 32 | R[e->rd];
            std::memcpy(h, &v, 8);
            R[e->rn] = y;
            SORAVEL_ADVANCE(2);
        }
        if (!cpu.host_write_32(y, R[e->rd])) SORAVEL_EXIT_BEFORE();
        R[e->rn] = y;
        SORAVEL_ADVANCE(1);
    }
    L_op_vmov_to_core: R[e->rd] = R[reg_vfp + e->imm]; SORAVEL_ADVANCE(1);
    L_op_vmov_to_vfp: R[reg_vfp + e->imm] = R[e->rd]; SORAVEL_ADVANCE(1);
    L_op_vmov2_to_core:
        R[e->rd] = R[reg_vfp + e->imm];
        // The index wraps at 64, so the word after the last register is word 0.
        R[e->rn] = R[reg_vfp + ((e->imm + 1) & 63)];
        SORAVEL_ADVANCE(1);
    L_op_vmov2_to_vfp:
        R[reg_vfp + e->imm] = R[e->rd];
        R[reg_vfp + ((e->imm + 1) & 63)] = R[e->rn];
        SORAVEL_ADVANCE(1);
    L_op_vcvt: {
        const std::uint32_t source = R[reg_vfp + e->rm];
        // A double holds every 32-bit integer exactly, so neither the rounding mode nor the
        // exception flags come into it.
        const double v = e->flags ? static_cast<double>(static_cast<std::int32_t>(source))
                                 : static_cast<double>(source);
        std::memcpy(&R[reg_vfp + e->imm], &v, 8);
        SORAVEL_ADVANCE(1);
    }
    L_op_data_processing: {
        if (e->flags) {
            const std::uint32_t m = R[e->rm], n = e->shift, c = (cpsr >> 29) & 1;
            std::uint32_t v;
            // A zero amount is special except for LSL: LSR gives 0, ASR fills with the sign, and
            // ROR turns into a one-bit shift that brings in the carry at the top. For that last
            // case m = 3 with C set gives 0x80000001.
            switch (bits(e->imm, 6, 5)) {
            case 0: v = m << n; break;
            case 1: v = n ? m >> n : 0; break;
            case 2: v = static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> (n ? n : 31)); break;
            default: v = n ? std::rotr(m, static_cast<int>(n)) : (m >> 1) | (c << 31); break;
            }
            const std::uint32_t x = R[e->rn];
            std::uint32_t &d = R[e->rd];
            switch (bits(e->imm, 24, 21)) {
            case 0: d = x & v; break;
            case 1: d = x ^ v; break;
            case 2: d = x - v; break;
            case 3: d = v - x; break;
            case 4: d = x + v; break;
            case 5: d = x + v + c; break;
            // Subtraction with carry takes away one more when C is clear, which is what c ^ 1
            // supplies.
            case 6: d = x - v - (c ^ 1); break;
            case 7: d = v - x - (c ^ 1); break;
            case 12: d = x | v; break;
            case 13: d = v; break;
            case 14: d = x & ~v; break;
            case 15: d = ~v; break;
            default: break;  // compares always set flags, so never take this form
            }
            SORAVEL_ADVANCE(1);
        }
        const std::uint32_t next_address = execute_data_processing(e->imm, R.data(), &cpsr, here(), 4);
        // A result in R15 is a branch: the routine's return value is then the address to go on
        // from.
        if (e->rd != 15) SORAVEL_ADVANCE(1);
        SORAVEL_GOTO(next_address, 1);
    }
    L_op_vldm:
    L_op_vstm: {
        const std::uint32_t base = e->rn == 15 ? here() + 8 : R[e->rn];
        // When counting up, the transfer starts at the base and `imm` matters for write-back
        // alone. When counting down, `imm` is negative and base + `imm` is both the lowest address
        // and the new base.
        const std::uint32_t address = (e->flags & 1) ? base : base + e->imm;
        const bool load = e->then_op == op_vldm;
        std::uint8_t *h = load ? cpu.read_host(address) : cpu.write_host(address);
        if (!h || (address & 0xFFF) > 4096 - 4u * e->shift) SORAVEL_EXIT_BEFORE();
        // One single or one double register, the common lists, by a copy of
        // a constant size: a copy of a variable size costs more than the rest.
        void *registers = &R[reg_vfp + e->rm];
        void *destination = load ? registers : h;
        const void *source = load ? static_cast<const void *>(h) : registers;
        if (e->shift == 1) {
            std::memcpy(destination, source, 4);
        } else if (e->shift == 2) {
            std::memcpy(destination, source, 8);
        } else {
            std::memcpy(destination, source, 4u * e->shift);
        }
        if (e->flags & 2) R[e->rn] = base + e->imm;
        SORAVEL_ADVANCE(1);
    }
    L_op_vfp: {
        auto &vfp = *reinterpret_cast<vfp_register_file *>(&R[reg_vfp]);
        const std::uint32_t fpscr = R[reg_fpscr];
        const std::uint32_t word = (e->imm & 0x100) ? vfp_double_dispatch(vfp, e->imm, fpscr, true)
                                                   : vfp_single_dispatch(vfp, e->imm, fpscr, true);
        // A zero result means that there is nothing to merge into FPSCR.
        if (word) R[reg_fpscr] = vfp_merge_exceptions(word, e->imm, fpscr);
        SORAVEL_ADVANCE(1);
    }
    L_op_vmrs_flags: cpsr = (cpsr & 0x0FFFFFFF) | (R[reg_fpscr] & 0xF0000000); SORAVEL_ADVANCE(1);
    L_op_vmov_f64:
        // A nonzero vector length makes this a move of several registers. `imm` still holds the
        // whole word, which is what the VFP handler works from.
        if (R[reg_fpscr] & 0x70000) goto L_op_vfp;
        std::memcpy(&R[reg_vfp + e->rd], &R[reg_vfp + e->rm], 8);
        SORAVEL_ADVANCE(1);
    L_op_vcmp_f64: {
        std::uint64_t d, m;
        std::memcpy(&d, &R[reg_vfp + e->rd], 8);
        std::memcpy(&m, &R[reg_vfp + e->rm], 8);
        if (is_nan(d) || is_nan(m)) goto L_op_vfp;
        // The result goes to the top of FPSCR and reaches CPSR when the guest runs VMRS.
        R[reg_fpscr] = (R[reg_fpscr] & 0x0FFFFFFF) | ordered_compare(d, m);
        SORAVEL_ADVANCE(1);
    }
    L_op_vmov_f32:
        if (R[reg_fpscr] & 0x70000) goto L_op_vfp;
        R[reg_vfp + e->rd] = R[reg_vfp + e->rm];
        SORAVEL_ADVANCE(1);
    L_op_vcmp_f32: {
        const std::uint32_t d = R[reg_vfp + e->rd], m = R[reg_vfp + e->rm];
        if (is_nan(d) || is_nan(m)) goto L_op_vfp;
        R[reg_fpscr] = (R[reg_fpscr] & 0x0FFFFFFF) | ordered_compare(d, m);
        SORAVEL_ADVANCE(1);
    }
    L_op_msr: cpsr = (R[e->rm] & e->imm) | (cpsr & ~e->imm); SORAVEL_ADVANCE(1);
    L_op_nop: SORAVEL_ADVANCE(1);
    L_op_dual_multiply: execute_dual_multiply(e->imm, R.data(), &cpsr); SORAVEL_ADVANCE(1);
    L_op_orr_lsl: R[e->rd] = (R[e->rm] << e->shift) | R[e->rn]; SORAVEL_ADVANCE(1);
    L_op_subs_imm: {
        const std::uint32_t n = R[e->rn];
        R[e->rd] = n - e->imm;
        cpsr = sub_flags(cpsr, n, e->imm);
        SORAVEL_ADVANCE(1);
    }
    L_op_ldrh_reg:
    L_op_strh_reg:
        if (!simple(e->then_op, *e, here())) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_op_ldr_pair: {
        std::uint32_t v;
        if (!cpu.host_read_32(R[e->rn] + e->imm, v)) SORAVEL_EXIT_BEFORE();
        R[e->rd] = v;
        if (SORAVEL_FEWER_THAN(2)) SORAVEL_ADVANCE(1);
        const arm_micro_op &f = e[1];
        // The first load has been done by now. The record moves on by one, and counted code pays
        // for that load, so that the engine leaves exactly in front of the second.
        if (!cpu.host_read_32(R[f.rn] + f.imm, v)) {
            if (counted) left--;
            e++;
            SORAVEL_EXIT_BEFORE();
        }
        R[f.rd] = v;
        SORAVEL_ADVANCE(2);
    }
    L_op_smull_dp2:
        // With fewer than three left, the multiply runs alone and the two others follow from their
        // own records.
        if (SORAVEL_FEWER_THAN(3)) {
            simple(op_smull, *e, here());
            SORAVEL_ADVANCE(1);
        }
        simple(op_smull, *e, here());
        // Reads the word in `imm` and ignores `op`, which a later pass may have replaced.
        execute_data_processing(e[1].imm, R.data(), &cpsr, here() + 4, 4);
        execute_data_processing(e[2].imm, R.data(), &cpsr, here() + 8, 4);
        SORAVEL_ADVANCE(3);
    L_op_end_of_page:
        // The sentinel's address is the start of the next page, where execution goes on.
        SORAVEL_EXIT_BEFORE();
    L_op_b_cond:
        if (!condition_passed(e->flags, cpsr)) SORAVEL_ADVANCE_ENTER(1);
        SORAVEL_GOTO(here() + 4 * e->imm, 1);
    // `imm` is a record index here, so no address has to be worked out.
    L_op_b_local: SORAVEL_JUMP(e->imm, 1);
    L_op_bl_local: R[14] = here() + 4; SORAVEL_JUMP(e->imm, 1);
// Defines, for one constant condition, the handler of a branch within the page and that of a
// compare fused with one. A branch not taken enters the next block just as a taken one does.
#define SORAVEL_BRANCH_IF(k)                                                                                         \
    L_op_b_cond_##k:                                                                                                 \
        if (holds(k, cpsr)) SORAVEL_JUMP(e->imm, 1);                                                                 \
        SORAVEL_ADVANCE_ENTER(1);                                                                                    \
    L_op_cmp_branch_##k:                                                                                             \
        cpsr = sub_flags(cpsr, R[e->rn], R[e->rm]);                                                                  \
        if (SORAVEL_FEWER_THAN(2)) SORAVEL_ADVANCE(1);                                                               \
        if (holds(k, cpsr)) SORAVEL_JUMP(e->imm, 2);                                                                 \
        SORAVEL_ADVANCE_ENTER(2);
    SORAVEL_BRANCH_IF(0) SORAVEL_BRANCH_IF(1) SORAVEL_BRANCH_IF(2) SORAVEL_BRANCH_IF(3) SORAVEL_BRANCH_IF(4)
    SORAVEL_BRANCH_IF(5) SORAVEL_BRANCH_IF(6) SORAVEL_BRANCH_IF(7) SORAVEL_BRANCH_IF(8) SORAVEL_BRANCH_IF(9)
    SORAVEL_BRANCH_IF(10) SORAVEL_BRANCH_IF(11) SORAVEL_BRANCH_IF(12) SORAVEL_BRANCH_IF(13)
#undef SORAVEL_BRANCH_IF
    L_op_uxtb: R[e->rd] = std::rotr(R[e->rm], e->shift) & 0xFF; SORAVEL_ADVANCE(1);
    L_op_uxth: R[e->rd] = std::rotr(R[e->rm], e->shift) & 0xFFFF; SORAVEL_ADVANCE(1);
    
    L_op_sxtb:
        R[e->rd] = static_cast<std::uint32_t>(static_cast<std::int8_t>(std::rotr(R[e->rm], e->shift)));
        SORAVEL_ADVANCE(1);
    L_op_sxth:
        R[e->rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(std::rotr(R[e->rm], e->shift)));
        SORAVEL_ADVANCE(1);
// One expression per shift type. The three below are reached with a nonzero amount alone, as
// decoding leaves zero to the generic handler.
#define SORAVEL_DP_SHIFT_0 (m << n)
#define SORAVEL_DP_SHIFT_1 (m >> n)
#define SORAVEL_DP_SHIFT_2 static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> n)
#define SORAVEL_DP_SHIFT_3 std::rotr(m, static_cast<int>(n))
// Both operands and the carry are copied before the write, so Rd may be the same register as
// either source.
#define SORAVEL_DP(o, type, expression)                                                                              \
    L_dp_##o##_##type: {                                                                                             \
        const std::uint32_t m = R[e->rm], n = e->shift;                                                              \
        const std::uint32_t v = SORAVEL_DP_SHIFT_##type;                                                             \
        [[maybe_unused]] const std::uint32_t x = R[e->rn], c = (cpsr >> 29) & 1;                                     \
        R[e->rd] = (expression);                                                                                     \
        SORAVEL_ADVANCE(1);                                                                                          \
    }
#define SORAVEL_DP_ALL(o, expression)                                                                                \
    SORAVEL_DP(o, 0, expression) SORAVEL_DP(o, 1, expression) SORAVEL_DP(o, 2, expression)                          \
    SORAVEL_DP(o, 3, expression)
    // Opcodes 8 to 11 are missing because they only set flags and never take this form.
    SORAVEL_DP_ALL(0, x & v)
    SORAVEL_DP_ALL(1, x ^ v)
    SORAVEL_DP_ALL(2, x - v)
    SORAVEL_DP_ALL(3, v - x)
    SORAVEL_DP_ALL(4, x + v)
    SORAVEL_DP_ALL(5, x + v + c)
    SORAVEL_DP_ALL(6, x - v - (c ^ 1))
    SORAVEL_DP_ALL(7, v - x - (c ^ 1))
    SORAVEL_DP_ALL(12, x | v)
    SORAVEL_DP_ALL(13, v)
    SORAVEL_DP_ALL(14, x & ~v)
    SORAVEL_DP_ALL(15, ~v)
#undef SORAVEL_DP_ALL
#undef SORAVEL_DP
#undef SORAVEL_DP_SHIFT_0
#undef SORAVEL_DP_SHIFT_1
#undef SORAVEL_DP_SHIFT_2
#undef SORAVEL_DP_SHIFT_3
    L_sequence: {
        // The fused five-instruction sequences.
        const std::uint32_t length = SORAVEL_FEWER_THAN(5) ? 1 : 5;
        for (std::uint32_t k = 0; k < length; k++) {
            const arm_micro_op &f = e[k];
            // The first record's number was replaced by that of the sequence, so its own operation
            // comes from the table: 63 gives op_strh. The others still have theirs in `op`.
            const std::uint8_t op = k == 0 ? sequence_first[e->op - op_seq_first] : f.op;
            if (!simple(op, f, here() + 4 * k)) {
                // The `k` members before this one are done. Counted code pays for them here, and
                // the record moves on, so that the engine leaves at the member that failed.
                if (counted) left -= k;
                e += k;
                SORAVEL_EXIT_BEFORE();
            }
        }
        SORAVEL_ADVANCE(length);
    }
    }
leave:
    // The local flags go back to the core, which the handlers have left out of date.
    R[reg_cpsr] = cpsr;
    return needs_counting;
#include "cpu/soravel/soravel_dispatch_end.h"
#undef SORAVEL_TO_THUMB
#undef SORAVEL_FEWER_THAN
#undef R
}

}  // namespace

// Runs whole blocks for as long as they fit in the budget. When the next one doesn't, the counted
// version continues from the same place and spends the rest one instruction at a time. In the
// other cases the first run has gone as far as the engine can.
void run_arm_page(interpreter &cpu, std::uint32_t limit) {
    if (run_arm_code<false>(cpu, limit)) {
        run_arm_code<true>(cpu, limit);
    }
}

}  // namespace ulmaro::arm::soravel
