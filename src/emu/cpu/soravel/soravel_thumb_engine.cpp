// The Thumb page engine of the soravel core: a whole 4 KiB page of Thumb code
// decoded into 4-byte micro-operations with fused pairs, run against the TLB
// alone with N and Z kept lazily. Anything else ends the chunk in front of
// the instruction for the general path.

#include <bit>

#include "cpu/soravel/soravel_interpreter.h"

namespace ulmaro::arm::soravel {

namespace {

// Turns a guest page into 2048 records and runs them by jumping from handler to handler through a
// table of label addresses. classify_thumb gives a halfword its operation and operand bytes, fuse
// renames a record that can run together with its successor, and a second pass in
// decode_thumb_page turns branch offsets into record indices before the blocks are counted.
// run_thumb_code decodes a page that has no records yet, keeps the flags in locals while it runs
// and folds them into the CPSR on leaving. run_thumb_page starts it uncounted and repeats it
// counted when a block does not fit the budget.
constexpr std::uint32_t bits(std::uint32_t w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// The values are not free to change. classify_thumb adds instruction fields to t_lsls, t_adds_reg,
// t_ands and t_str_reg, so the operations after those must stay in encoding order, and
// run_thumb_code uses the number as the index into its handler table. A new operation needs an
// entry at the same position there.
enum : std::uint8_t {
    t_none = 0, t_lsls = 1, t_lsrs = 2, t_asrs = 3, t_adds_reg = 4, t_subs_reg = 5, t_adds_imm = 6,
    t_subs_imm = 7, t_movs_imm = 8, t_cmp_imm = 9, t_ands = 10, t_eors = 11, t_lsls_reg = 12, t_lsrs_reg = 13,
    t_asrs_reg = 14, t_adcs = 15, t_sbcs = 16, t_rors_reg = 17, t_tst = 18, t_negs = 19, t_cmp_reg = 20,
    t_cmn = 21, t_orrs = 22, t_muls = 23, t_bics = 24, t_mvns = 25, t_mov_high = 26, t_add_high = 27,
    t_cmp_high = 28, t_add_pc_sp = 29, t_add_sp = 30, t_sub_sp = 31, t_ldr_pc = 32, t_str_imm = 33,
    t_ldr_imm = 34, t_strb_imm = 35, t_ldrb_imm = 36, t_strh_imm = 37, t_ldrh_imm = 38, t_str_reg = 39,
    t_strh_reg = 40, t_strb_reg = 41, t_ldrsb_reg = 42, t_ldr_reg = 43, t_ldrh_reg = 44, t_ldrb_reg = 45,
    t_ldrsh_reg = 46, t_b = 47, t_bcond = 48, t_bl_first = 49, t_bl_second = 50, t_stm = 51, t_ldm = 52,
    t_cmp_bcond = 53, t_movs_lsls = 54, t_bx = 55, t_blx = 56, t_blx_second = 57, t_ldr_movs = 58,
    t_ldr_ldr = 59, t_lsls_ldrh = 60, t_str_adds = 61, t_push_run = 62, t_pop_run = 63, t_bl_pair = 64,
    t_blx_pair = 65, t_nop = 66,
    // CMP of a register with an immediate fused with the conditional branch after it.
    t_cmp_imm_bcond = 67,
    // The conditional branches to a record of their page and the compares
    // fused with one, a handler per condition: first + condition. The branch
    // keeps its target's index as src * 256 + arg.
    t_bcond_first = 68, t_cmp_bcond_first = 82, t_cmp_imm_bcond_first = 96,
    // B to a record of its page, the index kept the same way, and B<cond> out of it.
    t_b_local = 110, t_bcond_far = 111, t_op_count = 112,
};

// Operands are cut to a byte, so wider fields are split: an 11-bit branch offset travels as its
// top 3 bits in `src` and its low 8 bits in `arg`, and the handlers join them as src * 256 + arg.
thumb_micro_op make(std::uint8_t op, std::uint32_t dest, std::uint32_t src, std::uint32_t arg) {
    return {op, static_cast<std::uint8_t>(dest), static_cast<std::uint8_t>(src), static_cast<std::uint8_t>(arg)};
}

// The tests depend on their order, since several rely on lower encodings having returned already.
// What no test accepts falls through to t_none, which makes the engine stop in front of the
// instruction.
thumb_micro_op classify_thumb(std::uint32_t h) {
    const std::uint32_t d = h & 7, s = bits(h, 5, 3), imm5 = bits(h, 10, 6);
    if (h < 0x1800) return make(static_cast<std::uint8_t>(t_lsls + (h >> 11)), d, s, imm5);
    // Bits 10 and 9 choose among register add, register subtract, immediate add and immediate
    // subtract, so `arg` is a register number for the first two and a 3-bit constant for the
    // others.
    if (h < 0x2000) return make(static_cast<std::uint8_t>(t_adds_reg + bits(h, 10, 9)), d, s, bits(h, 8, 6));
    if (h < 0x4000) {
        static constexpr std::uint8_t ops[4] = {t_movs_imm, t_cmp_imm, t_adds_imm, t_subs_imm};
        const std::uint32_t r = bits(h, 10, 8);
        return make(ops[bits(h, 12, 11)], r, r, h & 0xFF);
    }
    // The two-operand group names its destination as first source too, hence `d` twice. NEGS and
    // MVNS have one source, which their handlers take from `arg`.
    if (h < 0x4400) return make(static_cast<std::uint8_t>(t_ands + bits(h, 9, 6)), d, d, s);
    if (h < 0x4700) {
        const std::uint32_t rd = (bits(h, 7, 7) << 3) | d, rm = bits(h, 6, 3);
        // R15 is not kept up to date while the engine runs, so high-register forms that read or
        // write it are left to the general path.
        if (rd == 15 || rm == 15) return make(t_none, 0, 0, 0);
        static constexpr std::uint8_t ops[3] = {t_add_high, t_cmp_high, t_mov_high};
        return make(ops[bits(h, 9, 8)], rd, rd, rm);
    }
    if ((h & 0xFF07) == 0x4700) {
        const std::uint32_t rm = bits(h, 6, 3);
        if (rm == 15) return make(t_none, 0, 0, 0);
        return make((h & 0x80) ? t_blx : t_bx, 0, rm, 0);
    }
    if ((h & 0xF801) == 0xE800) return make(t_blx_second, 0, bits(h, 10, 8), h & 0xFF);
    if (h >> 11 == 9) return make(t_ldr_pc, bits(h, 10, 8), 0, h & 0xFF);
    if (h >> 12 == 5) return make(static_cast<std::uint8_t>(t_str_reg + bits(h, 11, 9)), d, s, bits(h, 8, 6));
    if (h >= 0x6000 && h < 0x9000) {
        static constexpr std::uint8_t ops[6] = {t_str_imm, t_ldr_imm, t_strb_imm, t_ldrb_imm, t_strh_imm, t_ldrh_imm};
        return make(ops[(h - 0x6000) >> 11], d, s, imm5);
    }
    // SP-relative loads and stores reuse the immediate handlers with R13 as the base, because both
    // scale by 4. For example 0x9902 becomes t_ldr_imm with dest 1, src 13 and arg 2, a load of R1
    // from SP + 8.
    if (h >> 12 == 9) return make((h & 0x800) ? t_ldr_imm : t_str_imm, bits(h, 10, 8), 13, h & 0xFF);
    if (h >> 12 == 10) return make(t_add_pc_sp, bits(h, 10, 8), (h & 0x800) ? 13 : 15, h & 0xFF);
    if (h >> 8 == 0xB0) return make((h & 0x80) ? t_sub_sp : t_add_sp, 13, 13, h & 0x7F);
    if ((h & 0xF600) == 0xB400 && (h & 0x1FF) != 0) {
        const std::uint32_t list = h & 0xFF, r = bits(h, 8, 8);
        const bool pop = h & 0x800;
        const std::uint32_t low = list ? static_cast<std::uint32_t>(std::countr_zero(list)) : 0;
        // Shifted down to its lowest set bit, an unbroken list is a row of ones, and adding 1 to
        // that leaves no bit in common. 0x70 shifts to 7, and 7 & 8 is 0; 0x11 gives 0x11 & 0x12 =
        // 0x10 and takes the general list form.
        const bool contiguous = list == 0 || ((list >> low) & ((list >> low) + 1)) == 0;
        if (contiguous) {
            // The count goes in the high nibble and the first register in the low one. PUSH
            // {R4-R6, LR} is 0xB570: list 0x70, low 4, three registers, so arg is 3 * 16 + 4 = 52
            // and dest is 1 for LR. Eight registers give 128, which still fits the byte.
            return make(pop ? t_pop_run : t_push_run, r, 13, static_cast<std::uint32_t>(std::popcount(list)) * 16 + low);
        }
        return make(pop ? t_ldm : t_stm, r, 13, list);
    }
    if ((h & 0xFF0F) == 0xBF00 && h <= 0xBF40) return make(t_nop, 0, 0, 0);
    if (h >> 12 == 12) {
        const std::uint32_t rn = bits(h, 10, 8), list = h & 0xFF;
        // The block handler writes the base back before it moves any register, so a list that
        // contains the base would store the updated value. Such lists and empty ones are refused
        // here.
        if (list != 0 && !((list >> rn) & 1)) return make((h & 0x800) ? t_ldm : t_stm, 0, rn, list);
        return make(t_none, 0, 0, 0);
    }
    if (h >> 11 == 0x1E) return make(t_bl_first, 0, bits(h, 10, 8), h & 0xFF);
    if (h >> 11 == 0x1F) return make(t_bl_second, 0, bits(h, 10, 8), h & 0xFF);
    // The range stops at condition 13. The encodings from 0xDE00 to 0xDFFF are not conditional
    // branches and end up as t_none.
    if (h >= 0xD000 && h < 0xDE00) return make(t_bcond, bits(h, 11, 8), 0, h & 0xFF);
    if (h >> 11 == 0x1C) return make(t_b, 0, bits(h, 10, 8), h & 0xFF);
    return make(t_none, 0, 0, 0);
}

// Changes only the operation of the first record. The operands of both stay in place, so the
// pair's handler can read the second from e[1], and a branch that lands on the second instruction
// still finds a complete record there.
void fuse(thumb_micro_op &p, const thumb_micro_op &e) {
    switch (p.op) {
    case t_bl_first:
        if (e.op == t_bl_second) p.op = t_bl_pair;
        else if (e.op == t_blx_second) p.op = t_blx_pair;
        break;
    case t_cmp_reg:
    case t_cmp_high:
        if (e.op == t_bcond) p.op = t_cmp_bcond;
        break;
    case t_cmp_imm:
        if (e.op == t_bcond) p.op = t_cmp_imm_bcond;
        break;
    case t_lsls:
        // The shift must read and overwrite the register just moved, since the handler shifts
        // straight from the original source and never stores the intermediate value. The nonzero
        // amount also keeps its 32 - n below 32.
        if (p.arg == 0 && e.op == t_lsls && e.arg != 0 && e.src == p.dest && e.dest == p.dest) p.op = t_movs_lsls;
        else if (p.arg != 0 && e.op == t_ldrh_reg) p.op = t_lsls_ldrh;
        break;
    case t_ldr_imm:
        if (e.op == t_lsls && e.arg == 0) p.op = t_ldr_movs;
        else if (e.op == t_ldr_imm) p.op = t_ldr_ldr;
        break;
    case t_str_imm:
        if (e.op == t_adds_reg) p.op = t_str_adds;
        break;
    default:
        break;
    }
}

std::int32_t sign_extend(std::uint32_t v, int width) {
    // Moves the field's top bit to bit 31, then shifts back arithmetically. With width 8, 0xFE
    // becomes -2, which as a branch offset leads back to the branch itself, because offsets count
    // from two halfwords ahead.
    return static_cast<std::int32_t>(v << (32 - width)) >> (32 - width);
}

// Whether the handler of a record may branch or leave the engine: the records
// after it start a new block.
bool ends_block(const thumb_micro_op &e) {
    switch (e.op) {
    case t_none: case t_b: case t_bl_second: case t_blx_second: case t_bx: case t_blx: case t_b_local:
    case t_bcond_far:
        return true;
    case t_ldm: case t_pop_run:
        return e.dest != 0;  // with the PC
    default:
        // Fused compares and BL pairs are left out on purpose: the branch half still has its own
        // record right after them, and that record ends the block. Both halves are counted this
        // way.
        return e.op >= t_bcond_first && e.op < t_cmp_bcond_first;
    }
}

void decode_thumb_page(page_record &record, const std::uint8_t *host) {
    record.thumb_code = std::make_unique<thumb_page_code>();
    thumb_micro_op *ops = record.thumb_code->ops.data();
    for (std::uint32_t i = 0; i < 2048; i++) {
        ops[i] = classify_thumb(load_le16(host + 2 * i));
        if (i > 0) {
            // Runs once the successor is classified but before it may be fused itself, so fuse
            // sees plain operations as `e`. The last record has no successor within the page and
            // stays single, which keeps e[1] inside the array.
            fuse(ops[i - 1], ops[i]);
        }
    }
    // The index of the record a branch at `i` reaches, 2048 or more when it
    // lies outside the page.
    auto target = [](std::uint32_t i, std::int32_t offset) { return static_cast<std::uint32_t>(i + 2 + offset); };
    // An index below 2048 needs 11 bits, so it fits the two bytes: 1500 is kept as src 5 and arg
    // 220.
    auto keep_target = [](thumb_micro_op &e, std::uint32_t t) {
        e.src = static_cast<std::uint8_t>(t >> 8);
        e.arg = static_cast<std::uint8_t>(t);
    };
    // Forwards, so that a fused compare sees its branch before the branch is rewritten.
    for (std::uint32_t i = 0; i < 2048; i++) {
        thumb_micro_op &e = ops[i];
        if (e.op == t_bcond) {
            const std::uint32_t t = target(i, sign_extend(e.arg, 8));
            // One unsigned comparison covers both ends of the page. Offset -3 in record 0 gives 0
            // + 2 - 3, which wraps to 0xFFFFFFFF and counts as outside.
            if (t < 2048) {
                e.op = static_cast<std::uint8_t>(t_bcond_first + e.dest);
                keep_target(e, t);
            } else {
                e.op = t_bcond_far;
            }
        } else if (e.op == t_b) {
            const std::uint32_t t = target(i, sign_extend(e.src * 256u + e.arg, 11));
            if (t < 2048) {
                e.op = t_b_local;
                keep_target(e, t);
            }
        } else if (e.op == t_cmp_bcond || e.op == t_cmp_imm_bcond) {
            const thumb_micro_op &b = ops[i + 1];
            // The offset counts from the branch, not from the compare, hence i + 1. The compare's
            // own operands stay untouched; its handler takes the target from the branch record,
            // which the next turn of the loop rewrites with the same index.
            if (target(i + 1, sign_extend(b.arg, 8)) < 2048) {
                const std::uint32_t first = e.op == t_cmp_bcond ? t_cmp_bcond_first : t_cmp_imm_bcond_first;
                e.op = static_cast<std::uint8_t>(first + b.dest);
            } else {
                // With the target outside the page the pair is split again. A high-register
                // compare comes back as t_cmp_reg, which makes no difference because both share
                // one handler.
                e.op = e.op == t_cmp_bcond ? t_cmp_reg : t_cmp_imm;
            }
        }
    }
    record.thumb_code->count_blocks(ends_block);
}

// Condition `cond` on flags kept as N and Z of `result`, and C and V.
[[gnu::always_inline]] inline bool holds(std::uint32_t cond, std::int64_t result, std::uint32_t c, std::uint32_t v) {
    // Z looks at the low word alone and N at the sign of all 64 bits, so the two can be set
    // together, as a CPSR written by other code may have them.
    const bool n = result < 0, z = static_cast<std::uint32_t>(result) == 0;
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
    case 10: return n == (v != 0);
    case 11: return n != (v != 0);
    case 12: return !z && n == (v != 0);
    default: return z || n != (v != 0);
    }
}

// Runs Thumb code from R15 until the budget is spent, the code leaves the page
// or an instruction needs the general path. Uncounted, the engine takes each
// block's instructions from the budget when it enters the block and returns
// true, before running anything of it, at a block that does not fit; counted,
// it takes them one at a time, for the rest of such a budget.
template <bool counted>
bool run_thumb_code(interpreter &cpu, std::uint32_t limit) {
#define R (cpu.registers)
    std::uint32_t left = limit - cpu.executed;
    if (left == 0) {
        return false;
    }
    const std::uint32_t page = R[15] & ~0xFFFu;
    page_record *record = &cpu.find_page_record(page >> 12, 1);
    if (!record->thumb_code) {
        // No records exist for this page yet. If the page has no host pointer to fetch from, the
        // engine returns without having changed a register or the instruction count, and without
        // asking for a counted run.
        const std::uint8_t *host = cpu.exec_host(page);
        if (!host) {
            return false;
        }
        decode_thumb_page(*record, host);
    }
    const thumb_page_code &code = *record->thumb_code;
    const thumb_micro_op *ops = code.ops.data();
    const std::uint32_t cpsr_in = R[reg_cpsr];
    // N and Z as the sign and the low word of `result`.
    std::int64_t result = ((cpsr_in >> 30) & 1 ? 0 : 1) - (((cpsr_in >> 31) & 1) ? (std::int64_t{1} << 32) : 0);
    std::uint32_t carry = (cpsr_in >> 29) & 1, overflow = (cpsr_in >> 28) & 1;
    const thumb_micro_op *e = &ops[(R[15] >> 1) & 0x7FF];
    bool needs_counting = false;
    // The guest address of the current micro-operation.
    auto here = [&] { return page + static_cast<std::uint32_t>(e - ops) * 2; };
    // The instructions taken from the budget for the current block and not run yet.
    auto charged = [&] { return counted ? 0u : code.remaining[static_cast<std::uint32_t>(e - ops)]; };

    // The cast to signed before widening matters: 0x80000000 must become a negative 64-bit value,
    // or N would be lost.
    auto set_nz = [&](std::uint32_t v) { result = static_cast<std::int32_t>(v); };
    auto add = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        const std::uint64_t sum = static_cast<std::uint64_t>(x) + y + c;
        const std::uint32_t v = static_cast<std::uint32_t>(sum);
        carry = static_cast<std::uint32_t>(sum >> 32);
        // Signed overflow happens when both inputs have the same sign and the sum has the other
        // one. 0x7FFFFFFF + 1 gives 0x80000000, so V is 1.
        overflow = ((~(x ^ y) & (x ^ v)) >> 31) & 1;
        set_nz(v);
        return v;
    };
    // Without a carry in, the host's own overflow tests give C and V.
    auto add2 = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t v;
        std::int32_t signed_sum;
        carry = __builtin_add_overflow(x, y, &v);
        overflow = __builtin_add_overflow(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), &signed_sum);
        set_nz(v);
        return v;
    };
    auto sub = [&](std::uint32_t x, std::uint32_t y) {
        std::int32_t signed_difference;
        // C means "no borrow" on ARM. Comparing 5 with 5 sets it, comparing 4 with 5 clears it.
        carry = x >= y;
        overflow = __builtin_sub_overflow(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), &signed_difference);
        set_nz(x - y);
        return x - y;
    };

#define SORAVEL_INSN_BYTES 2
#define SORAVEL_INSN_SHIFT 1
#include "cpu/soravel/soravel_dispatch.h"
    // Leaves for ARM state at `t` after `done` more instructions.
#define SORAVEL_TO_ARM(t, done)                                                                                      \
    do {                                                                                                             \
        if (counted) left -= (done);                                                                                 \
        R[reg_cpsr] &= ~cpsr_t;                                                                                      \
        SORAVEL_LEAVE((t) & ~3u, limit - left);                                                                      \
    } while (0)
    // A branch to `t` that may change state by bit 0.
#define SORAVEL_INTERWORK(t, done)                                                                                   \
    do {                                                                                                             \
        const std::uint32_t to_ = (t);                                                                               \
        if (to_ & 1) SORAVEL_GOTO(to_ & ~1u, done);                                                                  \
        SORAVEL_TO_ARM(to_, done);                                                                                   \
    } while (0)
    // Whether a fused pair must stop after its first member for the budget.
#define SORAVEL_ONLY_ONE() (counted && left < 2)

    // One handler per micro-operation number; the unfused conditional branches
    // and compares never stay in a page's records.
#define SORAVEL_CONDITIONS(prefix)                                                                                   \
    &&prefix##0, &&prefix##1, &&prefix##2, &&prefix##3, &&prefix##4, &&prefix##5, &&prefix##6, &&prefix##7,         \
        &&prefix##8, &&prefix##9, &&prefix##10, &&prefix##11, &&prefix##12, &&prefix##13
    // Indexed directly by the operation number, so the entries must follow the enum's order
    // exactly. Numbers that decoding leaves in no record lead to the handler that exits before the
    // instruction.
    static void *const handlers[t_op_count] = {
        &&L_t_none, &&L_t_lsls, &&L_t_lsrs, &&L_t_asrs,
        &&L_t_adds_reg, &&L_t_subs_reg, &&L_t_adds_imm, &&L_t_subs_imm,
        &&L_t_movs_imm, &&L_t_cmp_imm, &&L_t_ands, &&L_t_eors,
        &&L_t_lsls_reg, &&L_t_lsrs_reg, &&L_t_asrs_reg, &&L_t_adcs,
        &&L_t_sbcs, &&L_t_rors_reg, &&L_t_tst, &&L_t_negs,
        &&L_t_cmp_reg, &&L_t_cmn, &&L_t_orrs, &&L_t_muls,
        &&L_t_bics, &&L_t_mvns, &&L_t_mov_high, &&L_t_add_high,
        &&L_t_cmp_high, &&L_t_add_pc_sp, &&L_t_add_sp, &&L_t_sub_sp,
        &&L_t_ldr_pc, &&L_t_str_imm, &&L_t_ldr_imm, &&L_t_strb_imm,
        &&L_t_ldrb_imm, &&L_t_strh_imm, &&L_t_ldrh_imm, &&L_t_str_reg,
        &&L_t_strh_reg, &&L_t_strb_reg, &&L_t_ldrsb_reg, &&L_t_ldr_reg,
        &&L_t_ldrh_reg, &&L_t_ldrb_reg, &&L_t_ldrsh_reg, &&L_t_b,
        &&L_t_none, &&L_t_bl_first, &&L_t_bl_second, &&L_t_stm,
        &&L_t_ldm, &&L_t_none, &&L_t_movs_lsls, &&L_t_bx,
        &&L_t_blx, &&L_t_blx_second, &&L_t_ldr_movs, &&L_t_ldr_ldr,
        &&L_t_lsls_ldrh, &&L_t_str_adds, &&L_t_push_run, &&L_t_pop_run,
        &&L_t_bl_pair, &&L_t_blx_pair, &&L_t_nop, &&L_t_none,
        SORAVEL_CONDITIONS(L_t_bcond_), SORAVEL_CONDITIONS(L_t_cmp_bcond_), SORAVEL_CONDITIONS(L_t_cmp_imm_bcond_),
        &&L_t_b_local, &&L_t_bcond_far,
    };
#undef SORAVEL_CONDITIONS
    // The check for an empty budget above guarantees at least one instruction here, so counted
    // execution can start at once. Uncounted execution has to pay for its first block before it
    // runs.
    if (counted) {
        goto *handlers[e->op];
    }
    SORAVEL_ENTER();

    {
#define Rd R[e->dest]
#define Rs R[e->src]
#define Ra R[e->arg]
    L_t_none: SORAVEL_EXIT_BEFORE();
    L_t_lsls:
        // C takes the last bit shifted out. For an amount of 0 it must keep its value, and the
        // test also avoids a shift by 32, which C++ leaves undefined.
        if (e->arg) carry = (Rs >> (32 - e->arg)) & 1;
        Rd = Rs << e->arg;
        set_nz(Rd);
        SORAVEL_ADVANCE(1);
    L_t_lsrs:
    L_t_asrs:
        Rd = barrel_shift(Rs, e->op == t_lsrs ? 1 : 2, e->arg, true, &carry);
        set_nz(Rd);
        SORAVEL_ADVANCE(1);
    L_t_adds_reg: Rd = add2(Rs, Ra); SORAVEL_ADVANCE(1);
    L_t_subs_reg: Rd = sub(Rs, Ra); SORAVEL_ADVANCE(1);
    L_t_adds_imm: Rd = add2(Rs, e->arg); SORAVEL_ADVANCE(1);
    L_t_subs_imm: Rd = sub(Rs, e->arg); SORAVEL_ADVANCE(1);
    L_t_movs_imm: Rd = e->arg; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_cmp_imm: sub(Rs, e->arg); SORAVEL_ADVANCE(1);
    L_t_ands: Rd = Rs & Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_eors: Rd = Rs ^ Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_orrs: Rd = Rs | Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_bics: Rd = Rs & ~Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_lsls_reg:
    L_t_lsrs_reg:
    L_t_asrs_reg:
    L_t_rors_reg: {
        static constexpr std::uint8_t types[4] = {0, 1, 2, 3};
        // ADCS and SBCS sit between the first three register shifts and RORS in the numbering, so
        // the rotate cannot be reached by subtraction and is picked separately.
        const std::uint32_t type = e->op == t_rors_reg ? 3 : types[e->op - t_lsls_reg];
        Rd = barrel_shift(Rs, type, Ra & 0xFF, false, &carry);
        set_nz(Rd);
        SORAVEL_ADVANCE(1);
    }
    L_t_adcs: Rd = add(Rs, Ra, carry); SORAVEL_ADVANCE(1);
    // Subtraction with borrow as an addition: x + ~y + C equals x - y - 1 + C. With 5, 3 and C
    // clear the result is 1, and the carry out of bit 31 is again "no borrow".
    L_t_sbcs: Rd = add(Rs, ~Ra, carry); SORAVEL_ADVANCE(1);
    L_t_tst: set_nz(Rs & Ra); SORAVEL_ADVANCE(1);
    L_t_negs: Rd = sub(0, Ra); SORAVEL_ADVANCE(1);
    L_t_cmp_reg:
    L_t_cmp_high: sub(Rs, Ra); SORAVEL_ADVANCE(1);
    L_t_cmn: add2(Rs, Ra); SORAVEL_ADVANCE(1);
    L_t_muls: Rd = Rs * Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_mvns: Rd = ~Ra; set_nz(Rd); SORAVEL_ADVANCE(1);
    L_t_mov_high: Rd = Ra; SORAVEL_ADVANCE(1);
    L_t_add_high: Rd = Rd + Ra; SORAVEL_ADVANCE(1);
    // The PC reads as the instruction's address plus 4, rounded down to a word. At 0x1002 that is
    // 0x1006 & ~3 = 0x1004.
    L_t_add_pc_sp: Rd = (e->src == 15 ? ((here() + 4) & ~3u) : R[13]) + e->arg * 4u; SORAVEL_ADVANCE(1);
    L_t_add_sp: R[13] += e->arg * 4u; SORAVEL_ADVANCE(1);
    L_t_sub_sp: R[13] -= e->arg * 4u; SORAVEL_ADVANCE(1);
    L_t_ldr_pc: {
        std::uint32_t v;
        // The value goes through a local so that the register changes only after a successful
        // read. On failure the engine stops with the instruction not yet begun, and the general
        // path can run it from the start.
        if (!cpu.host_read_32(((here() + 4) & ~3u) + e->arg * 4u, v)) SORAVEL_EXIT_BEFORE();
        Rd = v;
        SORAVEL_ADVANCE(1);
    }
    L_t_str_imm:
        if (!cpu.host_write_32(Rs + e->arg * 4u, Rd)) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_t_ldr_imm: {
        std::uint32_t v;
        if (!cpu.host_read_32(Rs + e->arg * 4u, v)) SORAVEL_EXIT_BEFORE();
        Rd = v;
        SORAVEL_ADVANCE(1);
    }
    L_t_strb_imm:
    L_t_strb_reg: {
        std::uint8_t *h = cpu.write_host(Rs + (e->op == t_strb_imm ? e->arg : Ra));
        if (!h) SORAVEL_EXIT_BEFORE();
        *h = static_cast<std::uint8_t>(Rd);
        SORAVEL_ADVANCE(1);
    }
    L_t_ldrb_imm:
    L_t_ldrb_reg:
    L_t_ldrsb_reg: {
        const std::uint8_t *h = cpu.read_host(Rs + (e->op == t_ldrb_imm ? e->arg : Ra));
        if (!h) SORAVEL_EXIT_BEFORE();
        Rd = e->op == t_ldrsb_reg ? static_cast<std::uint32_t>(static_cast<std::int8_t>(*h)) : *h;
        SORAVEL_ADVANCE(1);
    }
    L_t_strh_imm:
    L_t_strh_reg:
        if (!cpu.host_write_16(Rs + (e->op == t_strh_imm ? e->arg * 2u : Ra), Rd)) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_t_ldrh_imm:
    L_t_ldrh_reg:
    L_t_ldrsh_reg: {
        std::uint32_t v;
        if (!cpu.host_read_16(Rs + (e->op == t_ldrh_imm ? e->arg * 2u : Ra), v)) SORAVEL_EXIT_BEFORE();
        Rd = e->op == t_ldrsh_reg ? static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) : v;
        SORAVEL_ADVANCE(1);
    }
    L_t_str_reg:
        if (!cpu.host_write_32(Rs + Ra, Rd)) SORAVEL_EXIT_BEFORE();
        SORAVEL_ADVANCE(1);
    L_t_ldr_reg: {
        std::uint32_t v;
        if (!cpu.host_read_32(Rs + Ra, v)) SORAVEL_EXIT_BEFORE();
        Rd = v;
        SORAVEL_ADVANCE(1);
    }
    L_t_b:
        SORAVEL_GOTO(here() + 4 + static_cast<std::uint32_t>(sign_extend(e->src * 256u + e->arg, 11) * 2), 1);
    L_t_b_local: SORAVEL_JUMP(e->src * 256u + e->arg, 1);
    L_t_bcond_far:
        if (holds(e->dest, result, carry, overflow))
            SORAVEL_GOTO(here() + 4 + static_cast<std::uint32_t>(sign_extend(e->arg, 8) * 2), 1);
        // A branch not taken still ends its block, so going on means entering the next one, with
        // its own charge on the budget.
        SORAVEL_ADVANCE_ENTER(1);
// Generates the branch and both fused compares for one condition. When counting allows just one
// more instruction, the compare finishes alone and execution moves on to the branch's own record;
// otherwise the target index is read from that record and two instructions are done.
#define SORAVEL_BRANCH_IF(k)                                                                                         \
    L_t_bcond_##k:                                                                                                   \
        if (holds(k, result, carry, overflow)) SORAVEL_JUMP(e->src * 256u + e->arg, 1);                             \
        SORAVEL_ADVANCE_ENTER(1);                                                                                    \
    L_t_cmp_bcond_##k:                                                                                               \
        sub(Rs, Ra);                                                                                                 \
        goto L_t_compared_##k;                                                                                       \
    L_t_cmp_imm_bcond_##k:                                                                                           \
        sub(Rs, e->arg);                                                                                             \
    L_t_compared_##k:                                                                                                \
        if (SORAVEL_ONLY_ONE()) SORAVEL_ADVANCE(1);                                                                  \
        if (holds(k, result, carry, overflow)) SORAVEL_JUMP(e[1].src * 256u + e[1].arg, 2);                         \
        SORAVEL_ADVANCE_ENTER(2);
    SORAVEL_BRANCH_IF(0) SORAVEL_BRANCH_IF(1) SORAVEL_BRANCH_IF(2) SORAVEL_BRANCH_IF(3) SORAVEL_BRANCH_IF(4)
    SORAVEL_BRANCH_IF(5) SORAVEL_BRANCH_IF(6) SORAVEL_BRANCH_IF(7) SORAVEL_BRANCH_IF(8) SORAVEL_BRANCH_IF(9)
    SORAVEL_BRANCH_IF(10) SORAVEL_BRANCH_IF(11) SORAVEL_BRANCH_IF(12) SORAVEL_BRANCH_IF(13)
#undef SORAVEL_BRANCH_IF
    L_t_bl_first:
        // The first half of BL only parks the high part of the target in R14. The second half may
        // run separately, for instance after the budget ends in between, and picks it up there.
        R[14] = here() + 4 + (static_cast<std::uint32_t>(sign_extend(e->src * 256u + e->arg, 11)) << 12);
        SORAVEL_ADVANCE(1);
    L_t_bl_second: {
        // The target has to be computed before the next line replaces R14 with the return address,
        // whose bit 0 marks Thumb state.
        const std::uint32_t target = R[14] + (e->src * 256u + e->arg) * 2;
        R[14] = (here() + 2) | 1;
        SORAVEL_GOTO(target & ~1u, 1);
    }
    L_t_blx_second: {
        const std::uint32_t target = R[14] + (e->src * 256u + e->arg) * 2;
        R[14] = (here() + 2) | 1;
        SORAVEL_TO_ARM(target, 1);
    }
    L_t_stm:
    L_t_ldm: {
        // The store-multiple encodings have a low register as base, so base 13 identifies a PUSH,
        // the form that works downwards.
        const bool push = e->op == t_stm && e->src == 13;
        const std::uint32_t list = e->arg | (e->dest ? (e->op == t_stm ? 0x4000u : 0x8000u) : 0);
        const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(list));
        const std::uint32_t start = push ? R[13] - 4 * n : R[e->src];
        std::uint8_t *h = e->op == t_stm ? cpu.write_host(start) : cpu.read_host(start);
        // The host pointer is used for one page only, so a transfer that crosses its end is left
        // to the general path. With start offset 0xFF8, two words end exactly at 4096 and pass,
        // three reach 4104 and exit. This has to precede the write to the base register.
        if (!h || (start & 0xFFF) + 4 * n > 4096) SORAVEL_EXIT_BEFORE();
        if (push) {
            R[13] = start;
        } else {
            R[e->src] += 4 * n;
        }
        // A loaded PC is held back until the loop is over, then used as a branch whose bit 0
        // selects the state.
        std::uint32_t pc_value = 0;
        for (std::uint32_t k = 0, l = list; l; k++, l >>= 1) {
            if (l & 1) {
                if (e->op == t_stm) {
                    store_le32(h, R[k]);
                } else if (k == 15) {
                    pc_value = load_le32(h);
                } else {
                    R[k] = load_le32(h);
                }
                h += 4;
            }
        }
        if (list & 0x8000) SORAVEL_INTERWORK(pc_value, 1);
        SORAVEL_ADVANCE(1);
    }
    L_t_movs_lsls: {
        if (SORAVEL_ONLY_ONE()) {
            Rd = Rs;
            set_nz(Rd);
            SORAVEL_ADVANCE(1);
        }
        const std::uint32_t n = e[1].arg;
        carry = (Rs >> (32 - n)) & 1;
        Rd = Rs << n;
        set_nz(Rd);
        SORAVEL_ADVANCE(2);
    }
    L_t_bx:
    L_t_blx: {
        // Copied before R14 is written, because BLX may take its target from R14 itself.
        const std::uint32_t target = Rs;
        if (e->op == t_blx) R[14] = (here() + 2) | 1;
        SORAVEL_INTERWORK(target, 1);
    }
    L_t_ldr_movs: {
        std::uint32_t v;
        if (!cpu.host_read_32(Rs + e->arg * 4u, v)) SORAVEL_EXIT_BEFORE();
        Rd = v;
        if (SORAVEL_ONLY_ONE()) SORAVEL_ADVANCE(1);
        const thumb_micro_op &f = e[1];
        // The source is read after the load has been stored, so moving the register just loaded
        // yields the new value, as it would one instruction at a time.
        R[f.dest] = R[f.src];
        set_nz(R[f.dest]);
        SORAVEL_ADVANCE(2);
    }
    L_t_ldr_ldr: {
        std::uint32_t v;
        if (!cpu.host_read_32(Rs + e->arg * 4u, v)) SORAVEL_EXIT_BEFORE();
        Rd = v;
        if (SORAVEL_ONLY_ONE()) SORAVEL_ADVANCE(1);
        const thumb_micro_op &f = e[1];
        if (!cpu.host_read_32(R[f.src] + f.arg * 4u, v)) {
            // The first load is complete and must not run again. Stepping `e` forward makes here()
            // and charged() refer to the second load, and the counted form also pays for the first
            // by hand.
            if (counted) left--;
            e++;
            SORAVEL_EXIT_BEFORE();
        }
        R[f.dest] = v;
        SORAVEL_ADVANCE(2);
    }
    L_t_lsls_ldrh: {
        carry = (Rs >> (32 - e->arg)) & 1;
        Rd = Rs << e->arg;
        set_nz(Rd);
        if (SORAVEL_ONLY_ONE()) SORAVEL_ADVANCE(1);
        const thumb_micro_op &f = e[1];
        std::uint32_t v;
        if (!cpu.host_read_16(R[f.src] + R[f.arg], v)) {
            if (counted) left--;
            e++;
            SORAVEL_EXIT_BEFORE();
        }
        R[f.dest] = v;
        SORAVEL_ADVANCE(2);
    }
    L_t_str_adds: {
        if (!cpu.host_write_32(Rs + e->arg * 4u, Rd)) SORAVEL_EXIT_BEFORE();
        if (SORAVEL_ONLY_ONE()) SORAVEL_ADVANCE(1);
        const thumb_micro_op &f = e[1];
        R[f.dest] = add2(R[f.src], R[f.arg]);
        SORAVEL_ADVANCE(2);
    }
    L_t_push_run: {
        // Undoes the decoder's packing: arg 52 with dest 1 gives n = 3, first = 4 and total = 16,
        // so R4 to R6 go to SP - 16 onwards and LR to SP - 4.
        const std::uint32_t n = e->arg >> 4, first = e->arg & 7, total = 4 * (n + e->dest);
        const std::uint32_t start = R[13] - total;
        std::uint8_t *h = cpu.write_host(start);
        if (!h || (start & 0xFFF) + total > 4096) SORAVEL_EXIT_BEFORE();
        R[13] = start;
        for (std::uint32_t k = 0; k < n; k++) {
            store_le32(h + 4 * k, R[first + k]);
        }
        if (e->dest) store_le32(h + 4 * n, R[14]);
        SORAVEL_ADVANCE(1);
    }
    L_t_pop_run: {
        const std::uint32_t n = e->arg >> 4, first = e->arg & 7, total = 4 * (n + e->dest);
        const std::uint32_t start = R[13];
        const std::uint8_t *h = cpu.read_host(start);
        if (!h || (start & 0xFFF) + total > 4096) SORAVEL_EXIT_BEFORE();
        // SP must be final before a popped PC is used, since the interworking branch below does
        // not come back to this handler.
        R[13] = start + total;
        for (std::uint32_t k = 0; k < n; k++) {
            R[first + k] = load_le32(h + 4 * k);
        }
        if (e->dest) SORAVEL_INTERWORK(load_le32(h + 4 * n), 1);
        SORAVEL_ADVANCE(1);
    }
    L_t_bl_pair:
    L_t_blx_pair: {
        // Kept in a local, since R14 needs this intermediate value only if the pair is cut after
        // its first half. At 0x8000 with high part 0 and low field 4, `lr` is 0x8004, the target
        // 0x800C and the return address 0x8005.
        const std::uint32_t lr = here() + 4 + (static_cast<std::uint32_t>(sign_extend(e->src * 256u + e->arg, 11)) << 12);
        if (SORAVEL_ONLY_ONE()) {
            R[14] = lr;
            SORAVEL_ADVANCE(1);
        }
        const thumb_micro_op &f = e[1];
        const std::uint32_t target = lr + (f.src * 256u + f.arg) * 2;
        R[14] = (here() + 4) | 1;
        if (e->op == t_blx_pair) SORAVEL_TO_ARM(target, 2);
        SORAVEL_GOTO(target & ~1u, 2);
    }
    L_t_nop: SORAVEL_ADVANCE(1);
#undef Rd
#undef Rs
#undef Ra
    }
leave:
    // Replaces just the four flag bits, and in the CPSR as it is now rather than as it was on
    // entry, so that a T bit cleared by a switch to ARM state stays cleared.
    R[reg_cpsr] = (R[reg_cpsr] & 0x0FFFFFFF) | (result < 0 ? 1u << 31 : 0) |
                  (static_cast<std::uint32_t>(result) == 0 ? 1u << 30 : 0) | carry << 29 | overflow << 28;
    return needs_counting;
#include "cpu/soravel/soravel_dispatch_end.h"
#undef SORAVEL_TO_ARM
#undef SORAVEL_INTERWORK
#undef SORAVEL_ONLY_ONE
#undef R
}

}  // namespace

void run_thumb_page(interpreter &cpu, std::uint32_t limit) {
    // The two runs share no locals: the second starts again from the registers and the executed
    // count in `cpu`. Its own result is ignored, as counted execution has no further mode to fall
    // back on.
    if (run_thumb_code<false>(cpu, limit)) {
        run_thumb_code<true>(cpu, limit);
    }
}

}  // namespace ulmaro::arm::soravel
