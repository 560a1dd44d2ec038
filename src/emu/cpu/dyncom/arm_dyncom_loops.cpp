// Short Thumb loops recognised at translation and run in bulk: a copy and
// fill loop counted down to zero, and a counted loop up to a limit register.

#include "cpu/dyncom/arm_dyncom_loops.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ulmaro::arm {

namespace {

// The halfword at the address, read without reporting a fault: the recognisers read ahead of
// what runs, and give up where the code cannot be read.
bool fetch_halfword(armstate &s, std::uint32_t address, std::uint32_t &halfword) {
    std::uint32_t word = 0;
    // Code is peeked as an aligned word and the wanted half picked out: for 0x1002 the word at
    // 0x1000 is read and its upper 16 bits are returned. On failure halfword is left as it was.
    if (!s.peek_code(address & ~3u, word))
        return false;
    halfword = (address & 2) ? word >> 16 : word & 0xFFFF;
    return true;
}

// Operation codes for the chain applied to a loaded element before it is stored. The counted loop
// numbers its operations separately, so the two sets must not be mixed.
enum micro_opcode : std::uint8_t {
    op_lsl = 0,
    op_lsr = 1,
    op_asr = 2,
    op_and = 3,
    op_orr = 4,
    op_eor = 5,
    op_add = 6,
    op_sub = 7,
    op_sign_extend_byte = 8,
    op_sign_extend_half = 9,
};

// Used both to fold constants during recognition and to transform elements during the bulk run, so
// the two stages agree. C++ leaves shifts by 32 or more undefined, hence the explicit zero for
// logical shifts. An arithmetic shift is capped at 31, which gives the same all-sign-bits result
// as 32.
std::uint32_t apply_micro_op(std::uint32_t value, const micro_op &op) {
    switch (op.opcode) {
    case op_lsl:
        return op.operand >= 32 ? 0 : value << op.operand;
    case op_lsr:
        return op.operand >= 32 ? 0 : value >> op.operand;
    case op_asr:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> std::min<std::uint32_t>(op.operand, 31));
    case op_and:
        return value & op.operand;
    case op_orr:
        return value | op.operand;
    case op_eor:
        return value ^ op.operand;
    case op_add:
        return value + op.operand;
    case op_sub:
        return value - op.operand;
    case op_sign_extend_byte:
        return static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
    case op_sign_extend_half:
        return static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
    default:
        return value;
    }
}

// How much is known about a register partway through an iteration: a fixed number, the
// start-of-iteration value of a register plus a constant, the loaded element after a chain of
// operations, or nothing usable.
enum value_kind : std::uint8_t { kind_constant = 0, kind_register_plus = 1, kind_loaded = 2, kind_untracked = 3 };

// Symbolic contents of one register while the recogniser walks a single iteration. constant holds
// the number itself for kind_constant and the displacement from base for kind_register_plus; ops
// and op_count matter for kind_loaded.
struct abstract_value {
    std::uint8_t kind = kind_untracked;
    std::uint8_t base = 0;
    std::uint8_t op_count = 0;
    std::uint32_t constant = 0;
    micro_op ops[8] = {};

    bool is_constant() const { return kind == kind_constant; }
    bool can_append() const { return kind == kind_loaded && op_count < 8; }
    // Does not check for room in ops, so callers test can_append first. The sign extension added
    // right after a load is the exception, as its chain is still empty.
    abstract_value appended(std::uint8_t opcode, std::uint32_t operand) const {
        abstract_value v = *this;
        v.ops[v.op_count++] = {opcode, operand};
        return v;
    }
    static abstract_value constant_of(std::uint32_t c) {
        abstract_value v;
        v.kind = kind_constant;
        v.constant = c;
        return v;
    }
    static abstract_value untracked() { return abstract_value{}; }
};

// offset is relative to what base held when the iteration began, so pointer bumps made earlier in
// the body are already included.
struct recorded_store {
    std::uint8_t base;
    std::int32_t offset;
    std::uint8_t size;
    abstract_value value;
};

} // namespace

// Executes one iteration symbolically, from start to a BNE back to start, then checks that the net
// effect is a regular fill or copy governed by a counter that drops by one. A form it cannot model
// makes it return false, and no record is created before the final checks have passed.
bool recognize_copy_fill_loop(armstate &s, std::uint32_t start) {
    abstract_value values[8];
    // 0 means untouched, 1 read before being written, 2 written first. The first access decides
    // and later ones leave it alone. Class 1 registers carry a value from one iteration to the
    // next; class 2 registers are temporaries.
    std::uint8_t usage[8] = {};
    for (std::uint8_t r = 0; r < 8; r++) {
        values[r].kind = kind_register_plus;
        values[r].base = r;
    }
    // Tracks what the condition flags reflect at this point: 1 is a compare of counter with zero,
    // 2 is a subtraction of one from counter, 0 is anything else. Loads and stores leave it alone
    // because they do not change the flags.
    int flag_state = 0;
    int counter = -1;
    bool has_load = false;
    std::uint8_t load_size = 0, load_base = 0;
    bool load_signed = false;
    std::int32_t load_offset = 0;
    recorded_store stores[4];
    int store_count = 0;
    auto mark_read = [&](std::uint32_t r) {
        if (usage[r] == 0)
            usage[r] = 1;
    };
    auto mark_written = [&](std::uint32_t r) {
        if (usage[r] == 0)
            usage[r] = 2;
    };
    // Kind 0 and kind 1 values fold a constant; loaded values take one more operation.
    auto add_constant = [](const abstract_value &v, std::uint32_t c, bool subtract) {
        // The arithmetic wraps at 32 bits, so subtracting one from an untouched register gives a
        // displacement of 0xFFFFFFFF, the form the counter check looks for later.
        if (v.kind == kind_constant || v.kind == kind_register_plus) {
            abstract_value r = v;
            r.constant = subtract ? v.constant - c : v.constant + c;
            return r;
        }
        if (v.can_append())
            return v.appended(subtract ? op_sub : op_add, c);
        return abstract_value::untracked();
    };

    const std::uint32_t page = start & ~s.page_mask;
    int examined = 0;
    for (;;) {
        const std::uint32_t address = start + 2 * examined;
        std::uint32_t h = 0;
        // The closing branch has to be among the first 24 halfwords and in the same page as start,
        // which bounds the walk even if no branch turns up.
        if (examined == 24 || (address & ~s.page_mask) != page || !fetch_halfword(s, address, h))
            return false;
        examined++;
        if ((h >> 12) == 0xD) {
            const std::uint32_t cond = (h >> 8) & 0xF;
            // The branch offset counts halfwords from the branch address plus 4. With start 0x1000
            // and a branch at 0x1006, an offset byte of 0xFB is -5, giving 0x1006 + 4 - 10 =
            // 0x1000.
            const std::uint32_t target =
                address + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(h & 0xFF)) * 2);
            // Condition 1 is NE. Any other conditional branch, or a BNE to somewhere else, means
            // the body is not one straight line and cannot be modelled.
            if (cond == 1 && target == start)
                break;
            return false;
        }
        if (h >= 0x4000 && h <= 0x43FF) {
            const std::uint32_t op = (h >> 6) & 0xF, rd = h & 7, rm = (h >> 3) & 7;
            // Both operands are copied before the result is written, since rd and rm may be the
            // same register.
            const abstract_value a = values[rd], b = values[rm];
            mark_read(rm);
            // MVN and NEG overwrite rd without reading it. Because rm was marked first, MVN r0, r0
            // still counts r0 as read first.
            if (op == 15 || op == 9)
                mark_written(rd);
            else
                mark_read(rd);
            switch (op) {
            case 0:
            case 1:
            case 12: {
                const std::uint8_t code = op == 0 ? op_and : (op == 1 ? op_eor : op_orr);
                auto fold = [&](std::uint32_t x, std::uint32_t y) {
                    return op == 0 ? (x & y) : (op == 1 ? (x ^ y) : (x | y));
                };
                // The three operations are commutative, so a constant on either side can be folded
                // into the chain of a loaded value. Combining two values that are both
                // non-constant has no representation.
                if (a.is_constant() && b.is_constant())
                    values[rd] = abstract_value::constant_of(fold(a.constant, b.constant));
                else if (b.is_constant() && a.can_append())
                    values[rd] = a.appended(code, b.constant);
                else if (b.can_append() && a.is_constant())
                    values[rd] = b.appended(code, a.constant);
                else
                    values[rd] = abstract_value::untracked();
                break;
            }
            case 2:
            case 3:
            case 4: {
                const std::uint8_t code = op == 2 ? op_lsl : (op == 3 ? op_lsr : op_asr);
                // A register shift uses the low byte of the amount register, so 0x102 shifts by 2.
                // Amounts of 32 and above are not tracked.
                if (b.is_constant() && (b.constant & 0xFF) < 32) {
                    const std::uint32_t amount = b.constant & 0xFF;
                    if (a.is_constant())
                        values[rd] = abstract_value::constant_of(apply_micro_op(a.constant, {code, amount}));
                    else if (a.can_append())
                        values[rd] = a.appended(code, amount);
                    else
                        values[rd] = abstract_value::untracked();
                } else {
                    values[rd] = abstract_value::untracked();
                }
                break;
            }
            case 14:
                // BIC becomes an AND with the inverted constant: clearing 0xFF is stored as an AND
                // with 0xFFFFFF00.
                if (b.is_constant() && a.is_constant())
                    values[rd] = abstract_value::constant_of(a.constant & ~b.constant);
                else if (b.is_constant() && a.can_append())
                    values[rd] = a.appended(op_and, ~b.constant);
                else
                    values[rd] = abstract_value::untracked();
                break;
            case 15:
                // MVN of a loaded value is expressed as an exclusive or with all ones, so it needs
                // no operation code of its own.
                if (b.is_constant())
                    values[rd] = abstract_value::constant_of(~b.constant);
                else if (b.can_append())
                    values[rd] = b.appended(op_eor, 0xFFFFFFFF);
                else
                    values[rd] = abstract_value::untracked();
                break;
            case 9:
                values[rd] = b.is_constant() ? abstract_value::constant_of(0u - b.constant) : abstract_value::untracked();
                break;
            case 13:
                values[rd] = (a.is_constant() && b.is_constant()) ? abstract_value::constant_of(a.constant * b.constant)
                                                                  : abstract_value::untracked();
                break;
            // TST, CMP and CMN write no register; they just fall through to the flag reset below.
            case 8:
            case 10:
            case 11:
                break;
            // ADC, SBC and ROR end up here. The first two also take the carry flag as input, which
            // the walk does not track.
            default:
                return false;
            }
            // These instructions set the flags from something other than the counter, so an
            // earlier counter test no longer decides the branch.
            flag_state = 0;
            continue;
        }
        // High register operations, BX and PC-relative loads fall in this range.
        if (h >= 0x4400 && h <= 0x4FFF)
            return false;
        if (h <= 0x17FF) {
            const std::uint32_t kind = h >> 11, rd = h & 7, rm = (h >> 3) & 7;
            std::uint32_t amount = (h >> 6) & 0x1F;
            // For LSR and ASR an encoded amount of 0 means 32, while LSL #0 is a plain move with
            // no shift.
            if (kind != 0 && amount == 0)
                amount = 32;
            const std::uint8_t code = kind == 0 ? op_lsl : (kind == 1 ? op_lsr : op_asr);
            mark_read(rm);
            mark_written(rd);
            const abstract_value b = values[rm];
            if (b.is_constant())
                values[rd] = abstract_value::constant_of(apply_micro_op(b.constant, {code, amount}));
            else if (b.can_append())
                values[rd] = b.appended(code, amount);
            else
                values[rd] = abstract_value::untracked();
            flag_state = 0;
            continue;
        }
        if (h <= 0x1FFF) {
            const std::uint32_t opc = (h >> 9) & 3, rd = h & 7, rn = (h >> 3) & 7, field = (h >> 6) & 7;
            const bool subtract = opc & 1;
            const bool immediate = opc & 2;
            mark_read(rn);
            if (!immediate)
                mark_read(field);
            mark_written(rd);
            const abstract_value a = values[rn];
            const abstract_value second = immediate ? abstract_value::constant_of(field) : values[field];
            // A constant minus a register cannot be written as register plus constant, so a
            // constant first operand is accepted for additions alone.
            if (second.is_constant())
                values[rd] = add_constant(a, second.constant, subtract);
            else if (!subtract && a.is_constant())
                values[rd] = add_constant(second, a.constant, false);
            else
                values[rd] = abstract_value::untracked();
            // The flags of SUBS rd, rd, #1 show whether the new count is zero, which is what the
            // closing BNE needs. If another flag-setting instruction follows, the state is
            // replaced.
            if (immediate && subtract && field == 1 && rd == rn) {
                flag_state = 2;
                counter = static_cast<int>(rd);
            } else {
                flag_state = 0;
            }
            continue;
        }
        if (h <= 0x3FFF) {
            const std::uint32_t op = (h >> 11) & 3, rd = (h >> 8) & 7, imm = h & 0xFF;
            if (op == 0) {
                mark_written(rd);
                values[rd] = abstract_value::constant_of(imm);
                flag_state = 0;
            } else if (op == 1) {
                mark_read(rd);
                // The compare counts while the register still holds its own starting value plus a
                // displacement. Whether that displacement is exactly minus one is checked after
                // the walk.
                if (imm == 0 && values[rd].kind == kind_register_plus && values[rd].base == rd) {
                    flag_state = 1;
                    counter = static_cast<int>(rd);
                } else {
                    flag_state = 0;
                }
            } else {
                mark_read(rd);
                values[rd] = add_constant(values[rd], imm, op == 3);
                if (op == 3 && imm == 1) {
                    flag_state = 2;
                    counter = static_cast<int>(rd);
                } else {
                    flag_state = 0;
                }
            }
            continue;
        }
        if (h <= 0x8FFF) {
            std::uint32_t rt = h & 7, rn = (h >> 3) & 7;
            std::uint8_t size;
            bool load, sign = false;
            abstract_value address_base;
            std::int32_t extra = 0;
            if (h <= 0x5FFF) {
                const std::uint32_t op = (h >> 9) & 7, rm = (h >> 6) & 7;
                // Access widths indexed by the three operation bits: STR, STRH, STRB, LDRSB, LDR,
                // LDRH, LDRB, LDRSH. This order is why loads start at 3 and the signed ones are 3
                // and 7.
                static constexpr std::uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
                size = sizes[op];
                load = op >= 3;
                sign = op == 3 || op == 7;
                mark_read(rn);
                mark_read(rm);
                // One of the two address registers has to be a known constant, as the bulk run
                // steps through memory from a single base register with a fixed displacement.
                if (values[rn].kind == kind_register_plus && values[rm].is_constant()) {
                    address_base = values[rn];
                    extra = static_cast<std::int32_t>(values[rm].constant);
                } else if (values[rm].kind == kind_register_plus && values[rn].is_constant()) {
                    address_base = values[rm];
                    extra = static_cast<std::int32_t>(values[rn].constant);
                } else {
                    return false;
                }
            } else {
                if (h <= 0x6FFF)
                    size = 4;
                else if (h <= 0x7FFF)
                    size = 1;
                else
                    size = 2;
                load = (h >> 11) & 1;
                mark_read(rn);
                if (values[rn].kind != kind_register_plus)
                    return false;
                address_base = values[rn];
                // The immediate is scaled by the access size: a halfword access with field 3 is 6
                // bytes from the base.
                extra = static_cast<std::int32_t>(((h >> 6) & 0x1F) * size);
            }
            // Includes any bump already made in the body: after ADDS r1, #4, a store to [r1, #0]
            // is recorded as offset 4 from the starting r1.
            const std::int32_t offset = static_cast<std::int32_t>(address_base.constant) + extra;
            if (load) {
                // One load is allowed and it must come before the stores. The bulk run reads the
                // element first and then performs the stores, so a load placed after a store could
                // see different memory there.
                if (has_load || store_count > 0)
                    return false;
                mark_written(rt);
                has_load = true;
                load_size = size;
                load_signed = sign;
                load_base = address_base.base;
                load_offset = offset;
                abstract_value v;
                v.kind = kind_loaded;
                // The element is later read zero-extended, so a signed load puts its extension at
                // the head of the chain, ahead of whatever the body does with the value.
                if (sign)
                    v = v.appended(size == 1 ? op_sign_extend_byte : op_sign_extend_half, 0);
                values[rt] = v;
            } else {
                mark_read(rt);
                // Four is the capacity of stores. An untracked value could not be reproduced by
                // the bulk run, so storing one refuses the loop.
                if (store_count == 4 || values[rt].kind == kind_untracked)
                    return false;
                stores[store_count++] = {address_base.base, offset, size, values[rt]};
            }
            continue;
        }
        return false;
    }

    // Acceptance.
    if (store_count == 0 || (flag_state != 1 && flag_state != 2) || counter < 0)
        return false;
    // The flags must come from a register whose net change is exactly minus one. A count of c then
    // means c iterations.
    const abstract_value &cv = values[counter];
    if (cv.kind != kind_register_plus || cv.base != counter || cv.constant != 0xFFFFFFFFu)
        return false;
    std::int32_t increment[8] = {};
    for (int r = 0; r < 8; r++) {
        // Temporaries are skipped, since each iteration rebuilds them. A register carried between
        // iterations must end as itself plus a constant; otherwise its value after many iterations
        // could not be computed with one multiplication.
        if (usage[r] != 1)
            continue;
        if (values[r].kind != kind_register_plus || values[r].base != r)
            return false;
        increment[r] = static_cast<std::int32_t>(values[r].constant);
    }
    const std::uint8_t base = stores[0].base;
    if (usage[base] != 1)
        return false;
    std::int32_t lowest = stores[0].offset;
    for (int i = 0; i < store_count; i++) {
        if (stores[i].base != base)
            return false;
        lowest = std::min(lowest, stores[i].offset);
    }
    // One bit per byte written in an iteration, counted from the lowest offset. A halfword at 0
    // and bytes at 2 and 3 give masks 0x3, 0x4 and 0x8, so covered is 0xF and span is 4.
    std::uint32_t covered = 0;
    std::int32_t span = 0;
    for (int i = 0; i < store_count; i++) {
        const std::int32_t end = stores[i].offset + stores[i].size - lowest;
        // Keeps the shift below within the 32-bit mask.
        if (end > 32)
            return false;
        const std::uint32_t mask = (stores[i].size == 4 ? 0xFu : (stores[i].size == 2 ? 0x3u : 0x1u))
                                   << (stores[i].offset - lowest);
        // Two stores to the same byte would make the result depend on their order, so overlaps are
        // refused.
        if (covered & mask)
            return false;
        covered |= mask;
        span = std::max(span, end);
    }
    // The bytes must form one block of at most 8 without holes, and the pointer must move up by at
    // least that much so that iterations do not write over each other. Testing span first also
    // keeps the shift in range.
    if (span > 8 || covered != (1u << span) - 1 || increment[base] < span)
        return false;
    // The bulk run divides by the source stride, so it must be at least 1; a source pointer that
    // stands still or moves down is refused.
    if (has_load && (usage[load_base] != 1 || increment[load_base] < 1))
        return false;
    for (int i = 0; i < store_count; i++) {
        const abstract_value &v = stores[i].value;
        // Register values to be stored are read once before the bulk run, so their base must not
        // change from one iteration to the next. Storing the counter, for example, is refused
        // because its increment is -1.
        if (v.kind == kind_register_plus && increment[v.base] != 0)
            return false;
        if (v.kind == kind_loaded && !has_load)
            return false;
    }

    auto *r = new_record<copy_fill_inst>(s, kind_copy_fill_loop, 14, non_branch, 2);
    r->address = start;
    r->has_source = has_load;
    r->source_size = load_size;
    r->source_signed = load_signed;
    r->source_base = load_base;
    r->source_offset = load_offset;
    r->source_stride = has_load ? increment[load_base] : 0;
    r->destination_base = base;
    r->destination_offset = lowest;
    r->destination_stride = increment[base];
    r->destination_span = static_cast<std::uint8_t>(span);
    r->store_count = static_cast<std::uint8_t>(store_count);
    for (int i = 0; i < store_count; i++) {
        copy_store &st = r->stores[i];
        const abstract_value &v = stores[i].value;
        st.store_offset = stores[i].offset;
        st.store_size = stores[i].size;
        if (v.kind == kind_constant) {
            st.value_kind = value_constant;
            st.constant = v.constant;
        } else if (v.kind == kind_register_plus) {
            st.value_kind = value_register;
            st.value_register = v.base;
            st.constant = v.constant;
        } else {
            st.value_kind = value_loaded;
            st.op_count = v.op_count;
            std::copy(v.ops, v.ops + 8, st.ops);
        }
    }
    // Includes the counter with its step of -1. Temporaries are left out, so the bulk run does not
    // bring them up to date.
    for (std::uint8_t reg = 0; reg < 8; reg++) {
        if (usage[reg] == 1 && increment[reg] != 0)
            r->updates[r->update_count++] = {reg, increment[reg]};
    }
    r->counter_register = static_cast<std::uint8_t>(counter);
    // examined includes the closing branch, so the budget is charged for it as well.
    r->instructions_per_iteration = static_cast<std::uint16_t>(examined);
    return true;
}

// Returns the number of instructions accounted for, or 0 with registers and memory unchanged.
// Works through the loop in page-sized chunks and may stop early; the iterations already done
// still count.
std::uint32_t run_copy_fill_loop(armstate &s, const copy_fill_inst &r, std::uint32_t executed) {
    const std::uint32_t c = s.reg[r.counter_register];
    // At least one iteration is left to the ordinary records, which set the temporaries and flags
    // and let the branch fall through. A count of 0 would wrap on the first decrement, and it is
    // left to them too.
    if (c < 2)
        return 0;
    // Whole iterations that fit in the budget; the ordinary records run the
    // rest, so that a budget ending inside an iteration stops where it ends.
    const std::uint64_t budget = s.budget.load(std::memory_order_relaxed);
    const std::uint64_t left = executed < budget ? budget - executed : 0;
    // With c = 100, 5 instructions per iteration and 203 left in the budget, n is min(99, 40) =
    // 40.
    const std::uint64_t n = std::min<std::uint64_t>(c - 1, left / r.instructions_per_iteration);
    if (n == 0)
        return 0;
    std::uint32_t fixed[4] = {};
    for (int i = 0; i < r.store_count; i++) {
        const copy_store &st = r.stores[i];
        if (st.value_kind == value_constant)
            fixed[i] = st.constant;
        else if (st.value_kind == value_register)
            fixed[i] = s.reg[st.value_register] + st.constant;
    }
    std::uint32_t source = s.reg[r.source_base] + static_cast<std::uint32_t>(r.source_offset);
    std::uint32_t destination = s.reg[r.destination_base] + static_cast<std::uint32_t>(r.destination_offset);
    const std::uint32_t page_size = s.page_mask + 1;
    std::uint64_t done = 0;
    // Each pass takes as many iterations as fit in both the current source page and the current
    // destination page, then looks up the pointers again.
    while (done < n) {
        std::uint64_t m = n - done;
        const std::uint8_t *src = nullptr;
        if (r.has_source) {
            const std::uint32_t left = page_size - (source & s.page_mask);
            std::uint8_t *p = s.tlb_read_pointer(source & ~s.page_mask, 1);
            // An inaccessible page or an element crossing the page end stops the bulk run here,
            // and the ordinary records carry on from the registers as updated below.
            if (!p || left < r.source_size)
                break;
            src = p + (source & s.page_mask);
            // With 10 bytes left, size 4 and stride 4 this gives (10 - 4) / 4 + 1 = 2: the
            // elements at 0 and 4 fit, the one at 8 would cross the end.
            m = std::min<std::uint64_t>(m, (left - r.source_size) / static_cast<std::uint32_t>(r.source_stride) + 1);
        }
        const std::uint32_t left = page_size - (destination & s.page_mask);
        std::uint8_t *p = s.tlb_write_pointer(destination & ~s.page_mask, 1);
        if (!p || left < r.destination_span)
            break;
        std::uint8_t *dst = p + (destination & s.page_mask);
        m = std::min<std::uint64_t>(m, (left - r.destination_span) / static_cast<std::uint32_t>(r.destination_stride) + 1);
        if (m == 0)
            break;
        // Iterations run strictly one after another. If source and destination overlap, a later
        // load sees the bytes stored by earlier iterations, as in the guest loop, which a single
        // block copy would not guarantee.
        for (std::uint64_t i = 0; i < m; i++) {
            std::uint32_t element = 0;
            if (src) {
                if (r.source_size == 1) {
                    element = *src;
                } else if (r.source_size == 2) {
                    std::uint16_t v;
                    std::memcpy(&v, src, 2);
                    element = v;
                } else {
                    std::memcpy(&element, src, 4);
                }
                src += r.source_stride;
            }
            for (int k = 0; k < r.store_count; k++) {
                const copy_store &st = r.stores[k];
                std::uint32_t value = fixed[k];
                if (st.value_kind == value_loaded) {
                    value = element;
                    for (int o = 0; o < st.op_count; o++)
                        value = apply_micro_op(value, st.ops[o]);
                }
                // dst corresponds to the lowest store offset, so this difference is not negative
                // and stays below the span.
                std::uint8_t *at = dst + (st.store_offset - r.destination_offset);
                const std::uint32_t bytes = st.store_size == 1 ? 1 : (st.store_size == 2 ? 2 : 4);
                std::memcpy(at, &value, bytes);
            }
            dst += r.destination_stride;
        }
        done += m;
        source += static_cast<std::uint32_t>(m * static_cast<std::uint32_t>(r.source_stride));
        destination += static_cast<std::uint32_t>(m * static_cast<std::uint32_t>(r.destination_stride));
    }
    if (done == 0)
        return 0;
    // Registers change once, after the memory work: 40 iterations take a counter of 100 to 60 and
    // move a pointer with stride 4 by 160. The product is formed in 64 bits and then wraps to the
    // register width.
    for (int i = 0; i < r.update_count; i++)
        s.reg[r.updates[i].reg] += static_cast<std::uint32_t>(r.updates[i].increment * static_cast<std::int64_t>(done));
    return static_cast<std::uint32_t>(r.instructions_per_iteration * done);
}

// Recognises a straight body ending in a compare of counter with limit and a BLT back to start.
// Unlike the copy and fill case it does not reduce the body to a formula: it translates each
// instruction into a small operation that is replayed on the real registers, and just the memory
// addresses have to be predictable.
bool recognize_counted_loop(armstate &s, std::uint32_t start) {
    loop_micro_op ops[40];
    int op_count = 0;
    loop_stream streams[8];
    int stream_count = 0;
    // While known[r] holds, register r equals its start-of-iteration value plus amount[r], for r0
    // to r14. Amounts are bytes, so steps are upward and at most 255.
    bool known[15];
    std::uint8_t amount[15] = {};
    bool stream_base[15] = {};
    bool stores = false;
    std::fill(known, known + 15, true);
    auto forget = [&](std::uint32_t r) {
        if (r < 15)
            known[r] = false;
    };
    auto add_amount = [&](std::uint32_t r, std::uint32_t imm) {
        // A sum above 255 does not fit the byte, so 200 + 100 makes the register unknown rather
        // than wrapping.
        if (known[r] && amount[r] + imm <= 0xFF)
            amount[r] = static_cast<std::uint8_t>(amount[r] + imm);
        else
            known[r] = false;
    };
    auto emit = [&](std::uint8_t op, std::uint32_t d, std::uint32_t a, std::uint32_t b) {
        ops[op_count++] = {op, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
    };
    const std::uint32_t page = start & ~s.page_mask;
    std::uint32_t address = start;
    int counter = -1, limit = -1;
    for (;; address += 2) {
        std::uint32_t h = 0;
        // One instruction can emit two operations, so starting with at most 38 keeps the total
        // within the 40 entries of ops.
        if ((address & ~s.page_mask) != page || op_count > 38 || !fetch_halfword(s, address, h))
            return false;
        const std::uint32_t rd = h & 7;
        // From here on, emit uses its own codes: 0 move, 1 constant, 2 add, 3 add immediate, 4
        // subtract, 5 multiply, 6 to 8 and, or, exclusive or, 9 to 11 shifts, 12 load, 13 store.
        // run_counted_loop must use the same numbers.
        if (h >= 0x2000 && h <= 0x27FF) {
            emit(1, (h >> 8) & 7, 0, h & 0xFF);
            forget((h >> 8) & 7);
        } else if (h >= 0x3000 && h <= 0x37FF) {
            const std::uint32_t r = (h >> 8) & 7;
            emit(3, r, r, h & 0xFF);
            add_amount(r, h & 0xFF);
        } else if (h >= 0x4000 && h <= 0x43FF) {
            const std::uint32_t op = (h >> 6) & 0xF, rm = (h >> 3) & 7;
            std::uint8_t code;
            if (op == 0)
                code = 6;
            else if (op == 1)
                code = 8;
            else if (op == 12)
                code = 7;
            else if (op == 13)
                code = 5;
            else if (op == 10) {
                // The break leaves the for loop before address advances, so address stays on the
                // compare; the branch lookup and the instruction count both rely on that.
                counter = static_cast<int>(rd);
                limit = static_cast<int>(rm);
                break;
            } else
                return false;
            emit(code, rd, rd, rm);
            forget(rd);
        } else if ((h >= 0x4400 && h <= 0x44FF) || (h >= 0x4600 && h <= 0x46FF)) {
            const std::uint32_t d = rd | ((h >> 4) & 8), m = (h >> 3) & 0xF;
            // Writing SP or PC, or reading PC as an ordinary operand, is refused. SP therefore
            // stays fixed for the whole body.
            if (d == 13 || d == 15 || m == 15)
                return false;
            if (h <= 0x44FF)
                emit(2, d, d, m);
            else
                emit(0, d, 0, m);
            forget(d);
        } else if (h >= 0x4500 && h <= 0x45FF) {
            counter = static_cast<int>(rd | ((h >> 4) & 8));
            limit = static_cast<int>((h >> 3) & 0xF);
            break;
        } else if (h >= 0x4800 && h <= 0x4FFF) {
            if (stream_count == 8)
                return false;
            // The literal address is absolute, marked by base 15. At 0x1006 with field 2 it is
            // 0x1004 + 4 + 8 = 0x1010.
            streams[stream_count] = {static_cast<std::int32_t>((address & ~3u) + 4 + (h & 0xFF) * 4), 15, 0};
            emit(12, (h >> 8) & 7, static_cast<std::uint32_t>(stream_count), 0);
            stream_count++;
            forget((h >> 8) & 7);
        } else if (h >= 0x6000 && h <= 0x6FFF) {
            const std::uint32_t rn = (h >> 3) & 7;
            const bool load = (h >> 11) & 1;
            if (!known[rn] || stream_count == 8)
                return false;
            // The offset is taken from the base as it was at the start of the iteration: after
            // ADDS r1, #4, a load from [r1, #8] is stored as offset 12.
            streams[stream_count] = {static_cast<std::int32_t>(amount[rn] + ((h >> 6) & 0x1F) * 4),
                                     static_cast<std::uint8_t>(rn), static_cast<std::uint8_t>(!load)};
            emit(load ? 12 : 13, rd, static_cast<std::uint32_t>(stream_count), 0);
            stream_count++;
            stream_base[rn] = true;
            if (load)
                forget(rd);
            else
                stores = true;
        } else if (h >= 0x9000 && h <= 0x9FFF) {
            const bool load = (h >> 11) & 1;
            if (!known[13] || stream_count == 8)
                return false;
            streams[stream_count] = {static_cast<std::int32_t>((h & 0xFF) * 4), 13, static_cast<std::uint8_t>(!load)};
            emit(load ? 12 : 13, (h >> 8) & 7, static_cast<std::uint32_t>(stream_count), 0);
            stream_count++;
            stream_base[13] = true;
            if (load)
                forget((h >> 8) & 7);
            else
                stores = true;
        } else if (h >= 0xC000 && h <= 0xC7FF) {
            const std::uint32_t rn = (h >> 8) & 7, list = h & 0xFF;
            // Accepts a store-multiple of exactly one register other than the base, which is then
            // a word store followed by adding 4 to the base.
            if (std::popcount(list) != 1 || (list & (1u << rn)) || !known[rn] || stream_count == 8)
                return false;
            const std::uint32_t rt = static_cast<std::uint32_t>(std::countr_zero(list));
            streams[stream_count] = {static_cast<std::int32_t>(amount[rn]), static_cast<std::uint8_t>(rn), 1};
            emit(13, rt, static_cast<std::uint32_t>(stream_count), 0);
            // The base register itself must advance too, since later operations may read it; the
            // stream pointer is computed separately from the iteration number.
            emit(3, rn, rn, 4);
            stream_count++;
            stream_base[rn] = true;
            stores = true;
            if (amount[rn] < 252)
                amount[rn] = static_cast<std::uint8_t>(amount[rn] + 4);
            else
                known[rn] = false;
        } else if (h >= 0x1800 && h <= 0x1BFF) {
            emit((h & 0x200) ? 4 : 2, rd, (h >> 3) & 7, (h >> 6) & 7);
            forget(rd);
        } else if (h >= 0x1C00 && h <= 0x1DFF) {
            // An addition into a different register, including the form with 0 that acts as a
            // move, refuses the loop.
            if (((h >> 3) & 7) != rd)
                return false;
            emit(3, rd, rd, (h >> 6) & 7);
            add_amount(rd, (h >> 6) & 7);
        } else if (h <= 0x17FF) {
            const std::uint32_t kind = h >> 11;
            std::uint32_t imm = (h >> 6) & 0x1F;
            if (kind != 0 && imm == 0)
                imm = 32;
            emit(static_cast<std::uint8_t>(9 + kind), rd, (h >> 3) & 7, imm);
            forget(rd);
        } else {
            return false;
        }
    }
    const std::uint32_t branch_address = address + 2;
    std::uint32_t b = 0;
    if ((branch_address & ~s.page_mask) != page || !fetch_halfword(s, branch_address, b))
        return false;
    const std::uint32_t target =
        branch_address + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b & 0xFF)) * 2);
    // 0xDB is BLT with its offset byte, so the loop continues while counter is below limit as
    // signed numbers.
    if ((b >> 8) != 0xDB || target != start)
        return false;
    // A register number of 15 has to be excluded before the lookups below, because known and
    // amount end at 14.
    if (counter == 15 || limit == 15 || counter == limit || !stores || op_count == 0)
        return false;
    // The counter must rise by exactly one and the limit stay unchanged, so the remaining
    // iterations follow from their difference.
    if (!known[counter] || !known[limit] || amount[counter] != 1 || amount[limit] != 0)
        return false;
    // A base may be changed by other means after its access. It must still be known at the end,
    // since its amount then serves as the stride from one iteration to the next.
    for (int r = 0; r < 15; r++)
        if (stream_base[r] && !known[r])
            return false;

    auto *rec = new_record<counted_loop_inst>(s, kind_counted_loop, 14, non_branch, 2);
    rec->address = start;
    std::copy(ops, ops + op_count, rec->micro_ops);
    std::copy(streams, streams + stream_count, rec->streams);
    // Amounts of registers that became unknown may be stale, but the runner reads just those of
    // stream bases, which were checked above.
    std::copy(amount, amount + 15, rec->increments);
    rec->micro_op_count = static_cast<std::uint8_t>(op_count);
    rec->stream_count = static_cast<std::uint8_t>(stream_count);
    rec->counter_register = static_cast<std::uint8_t>(counter);
    rec->limit_register = static_cast<std::uint8_t>(limit);
    // With start at 0x1000 and the compare at 0x100A, five body instructions plus the compare and
    // the branch make 7.
    rec->instructions_per_iteration = static_cast<std::uint8_t>((address - start) / 2 + 2);
    return true;
}

// All conditions are checked before the first operation runs, so a return of 0 leaves registers,
// flags and memory unchanged. Otherwise it returns the number of instructions accounted for.
std::uint32_t run_counted_loop(armstate &s, const counted_loop_inst &r, std::uint32_t executed) {
    const std::uint32_t c = s.reg[r.counter_register];
    const std::uint32_t l = s.reg[r.limit_register];
    // Widened to 64 bits because the signed difference can exceed 32: from -2147483648 to
    // 2147483647 it is 4294967295.
    const std::int64_t distance = std::int64_t{static_cast<std::int32_t>(l)} - static_cast<std::int32_t>(c);
    const std::uint64_t budget = s.budget.load(std::memory_order_relaxed);
    const std::uint64_t left = executed >= budget ? 0 : budget - executed;
    const std::uint32_t ipi = r.instructions_per_iteration;
    // Interrupts are enabled while CPSR bit 0x80 is clear, and a line value of 0 means one is
    // being requested. The bulk run then stands aside so that it does not delay it.
    const bool interrupt_pending = !(s.cpsr & 0x80) && s.irq_line.load(std::memory_order_relaxed) == 0;
    if (distance <= 1 || left < 2ull * ipi || s.big_endian() || interrupt_pending)
        return 0;
    // One iteration is left over: with counter 0 and limit 10, nine iterations end at 9, the
    // compare still says less, and the tenth goes through the ordinary records.
    std::uint64_t n = std::min<std::uint64_t>(left / ipi, static_cast<std::uint64_t>(distance - 1));
    std::uint8_t *host[8];
    std::uint32_t stride[8];
    for (int i = 0; i < r.stream_count; i++) {
        const loop_stream &st = r.streams[i];
        const std::uint32_t address =
            (st.stream_base == 15 ? 0 : s.reg[st.stream_base]) + static_cast<std::uint32_t>(st.stream_offset);
        const std::uint32_t in_page = address & s.page_mask;
        if ((address & 3) || in_page > s.page_mask - 3)
            return 0;
        std::uint8_t *p = st.stream_is_store ? s.tlb_write_pointer(address, 4) : s.tlb_read_pointer(address, 4);
        if (!p)
            return 0;
        host[i] = p;
        stride[i] = st.stream_base == 15 ? 0 : r.increments[st.stream_base];
        // The first address is word aligned; a stride that is a multiple of 4 keeps all later ones
        // aligned too.
        if (stride[i] % 4)
            return 0;
        // No stream may leave its page, as its pointer is looked up once. With 4096-byte pages,
        // position 4080 and stride 4, the limit is (4092 - 4080) / 4 + 1 = 4. A stride of 0 sets
        // no limit.
        if (stride[i])
            n = std::min<std::uint64_t>(n, (s.page_mask - 3 - in_page) / stride[i] + 1);
    }
    if (n < 2)
        return 0;
    std::uint32_t *R = s.reg;
    for (std::uint64_t it = 0; it < n; it++) {
        for (int k = 0; k < r.micro_op_count; k++) {
            const loop_micro_op &op = r.micro_ops[k];
            // For loads and stores first_operand is a stream index, so this value goes unused
            // there. Reading it before the switch also lets the destination be the same register
            // as the first operand.
            const std::uint32_t a = R[op.first_operand & 0xF];
            const std::uint32_t b = op.second_operand;
            switch (op.operation) {
            case 0:
                R[op.destination_register] = R[b];
                break;
            case 1:
                R[op.destination_register] = b;
                break;
            case 2:
                R[op.destination_register] = a + R[b];
                break;
            case 3:
                R[op.destination_register] = a + b;
                break;
            case 4:
                R[op.destination_register] = a - R[b];
                break;
            case 5:
                R[op.destination_register] = a * R[b];
                break;
            case 6:
                R[op.destination_register] = a & R[b];
                break;
            case 7:
                R[op.destination_register] = a | R[b];
                break;
            case 8:
                R[op.destination_register] = a ^ R[b];
                break;
            case 9:
                R[op.destination_register] = a << (b & 31);
                break;
            case 10:
                R[op.destination_register] = b >= 32 ? 0 : a >> b;
                break;
            case 11:
                R[op.destination_register] =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> std::min<std::uint32_t>(b, 31));
                break;
            case 12:
                // The address comes from the iteration number, not from the live base register, so
                // additions to the base elsewhere in the body do not shift it twice.
                std::memcpy(&R[op.destination_register], host[op.first_operand] + it * stride[op.first_operand], 4);
                break;
            default:
                std::memcpy(host[op.first_operand] + it * stride[op.first_operand], &R[op.destination_register], 4);
                break;
            }
        }
    }
    // The compare is counted but not among the operations, so its flags are rebuilt here from the
    // final registers. N, Z, C and V take bits 3 to 0, and C means no borrow. With 9 against 10,
    // diff is 0xFFFFFFFF and nzcv is 8: N differs from V, so a BLT is still taken.
    const std::uint32_t x = R[r.counter_register], y = R[r.limit_register];
    const std::uint32_t diff = x - y;
    s.nzcv = (diff >> 31) << 3 | std::uint32_t{diff == 0} << 2 | std::uint32_t{x >= y} << 1 | ((x ^ y) & (x ^ diff)) >> 31;
    return static_cast<std::uint32_t>(n * ipi);
}

} // namespace ulmaro::arm
