// The execution loop of the dyncom interpreter and the handlers of every
// record kind: one switch dispatch per record, blocks joined through the
// link slots of their branch records.

#include "cpu/dyncom/arm_dyncom_interpreter.h"

#include <bit>
#include <optional>

#include "common/log.h"
#include "cpu/dyncom/arm_dyncom_loops.h"
#include "cpu/dyncom/arm_dyncom_trans.h"
#include "cpu/dyncom/dyncom_core.h"
#include "cpu/dyncom/vfp/vfp.h"

namespace ulmaro::arm {

namespace {

// One row per condition code, one bit per value of the packed flags (N is 8, Z 4, C 2, V 1): the
// condition holds when bit nzcv of its row is set. Code 12 needs Z clear and N equal to V, so its
// row 0x0A05 has bits 0, 2, 9 and 11. Rows 14 and 15 are all ones, so both pass.
constexpr std::uint16_t condition_masks[16] = {0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
                                               0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0xFFFF};

// The common unconditional case returns before the table is read. cond must be below 16 and nzcv
// must fit in four bits. With cond 0 and nzcv 4 (only Z set), 0xF0F0 shifted right by 4 is 0xF0F,
// whose low bit is 1, so the condition passes.
[[gnu::always_inline]] inline bool condition_passed(const armstate &s, std::uint32_t cond) {
    if (cond == 14)
        return true;
    return (condition_masks[cond] >> s.nzcv) & 1;
}

inline void fold_flags(armstate &s) {
    s.cpsr = (s.cpsr & 0x0FFFFFDF) | s.nzcv << 28 | s.t_flag << 5;
}

// The inverse of fold_flags, needed after anything that may have replaced s.cpsr: without it the
// loop would go on with the old flags and the old instruction set state.
inline void load_flags(armstate &s) {
    s.nzcv = s.cpsr >> 28;
    s.t_flag = (s.cpsr >> 5) & 1;
}

// C is bit 1 of the packed flags, returned as 0 or 1 so that it can be added or shifted directly.
[[gnu::always_inline]] inline std::uint32_t carry_flag(const armstate &s) { return (s.nzcv >> 1) & 1; }

// N and Z of the result, and the given C and V.
[[gnu::always_inline]] inline void set_flags(armstate &s, std::uint32_t result, std::uint32_t carry,
                                             std::uint32_t overflow) {
    // Bit 31 of the result lands on the N position, 8. carry and overflow must be exactly 0 or 1,
    // since they are or-ed in unmasked: result 0 with carry 1 and overflow 0 gives 6, that is Z
    // and C.
    s.nzcv = ((result >> 28) & 8) | std::uint32_t{result == 0} << 2 | carry << 1 | overflow;
}

// N and Z of the result and the given C; V stays.
[[gnu::always_inline]] inline void set_nzc(armstate &s, std::uint32_t result, std::uint32_t carry) {
    s.nzcv = ((result >> 28) & 8) | std::uint32_t{result == 0} << 2 | carry << 1 | (s.nzcv & 1);
}

// N and Z of the result; C and V stay.
[[gnu::always_inline]] inline void set_nz(armstate &s, std::uint32_t result) {
    s.nzcv = ((result >> 28) & 8) | std::uint32_t{result == 0} << 2 | (s.nzcv & 3);
}

// CPSR := SPSR with the mode switch, outside User and System mode.
inline void exception_return(armstate &s) {
    // These two modes have no SPSR, so state and flags stay as they are and a flag-setting write
    // to R15 acts as a plain branch.
    if (s.mode == user_mode || s.mode == system_mode)
        return;
    s.cpsr = s.spsr_current;
    // The mode comes from the low five bits of the restored value. load_flags then takes over its
    // flags and T, which decides how lookup aligns R15.
    s.change_mode(s.cpsr & 0x1F);
    load_flags(s);
}

// R15 reads as the instruction's address plus two instruction sizes: 0x1000 gives 0x1008 in ARM
// state (size 4) and 0x1004 in Thumb (size 2). This relies on s.reg[15] holding the address of the
// current record, so a handler must set it before it reads an operand that may be R15.
inline std::uint32_t shifter_register_value(const armstate &s, std::uint32_t r, std::uint32_t size) {
    return r == 15 ? (s.reg[15] & ~1u) + 2 * size : s.reg[r];
}

// As an address base or index R15 is also rounded down to a word: a Thumb instruction at 0x1002
// sees 0x1004, where shifter_register_value would give 0x1006.
inline std::uint32_t address_register_value(const armstate &s, std::uint32_t r, std::uint32_t size) {
    return r == 15 ? (s.reg[15] & ~3u) + 2 * size : s.reg[r];
}

// Evaluates any shifter form, returns the operand and leaves the shifter's carry in
// s.shifter_carry_out, which the logical operations use for C. When nothing is shifted the carry
// out is the current C, so set_nzc then leaves C unchanged. shifter_operand handles the commonest
// forms itself and comes here for the rest.
[[gnu::noinline]] std::uint32_t shifter_value(armstate &s, std::uint8_t kind, std::uint32_t op, std::uint32_t size) {
    const std::uint32_t rm = op & 0xF;
    const std::uint32_t imm = (op >> 7) & 0x1F;
    std::uint32_t v;
    std::uint32_t amount;
    switch (kind) {
    case shifter_immediate: {
        // An eight-bit value rotated right by twice a four-bit field: op 0x4FF rotates 0xFF by 8
        // and gives 0xFF000000 with carry 1. A zero rotation leaves C alone.
        const std::uint32_t rotate = ((op >> 8) & 0xF) * 2;
        v = std::rotr(op & 0xFF, static_cast<int>(rotate));
        s.shifter_carry_out = rotate ? v >> 31 : carry_flag(s);
        return v;
    }
    case shifter_register:
        s.shifter_carry_out = carry_flag(s);
        return shifter_register_value(s, rm, size);
    case shifter_lsl_immediate:
        v = shifter_register_value(s, rm, size);
        if (imm == 0) {
            s.shifter_carry_out = carry_flag(s);
            return v;
        }
        // The last bit pushed out is bit 32 - imm. The zero case returned above because this shift
        // would then be by 32, which C++ leaves undefined.
        s.shifter_carry_out = (v >> (32 - imm)) & 1;
        return v << imm;
    case shifter_lsr_immediate:
        v = shifter_register_value(s, rm, size);
        // An encoded amount of 0 means a shift by 32: the result is 0 and the carry is the old bit
        // 31.
        if (imm == 0) {
            s.shifter_carry_out = v >> 31;
            return 0;
        }
        s.shifter_carry_out = (v >> (imm - 1)) & 1;
        return v >> imm;
    case shifter_asr_immediate:
        v = shifter_register_value(s, rm, size);
        if (imm == 0) {
            // Amount 0 again stands for 32, where only copies of the sign remain: 0x80000000 gives
            // 0xFFFFFFFF with carry 1.
            s.shifter_carry_out = v >> 31;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
        }
        s.shifter_carry_out = (v >> (imm - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> imm);
    case shifter_ror_immediate:
        v = shifter_register_value(s, rm, size);
        // Rotation by 0 encodes RRX, a 33-bit rotation by one through C: the old C enters at bit
        // 31 and bit 0 becomes the carry. With C set, 3 becomes 0x80000001 with carry 1.
        if (imm == 0) {
            s.shifter_carry_out = v & 1;
            return carry_flag(s) << 31 | v >> 1;
        }
        s.shifter_carry_out = (v >> (imm - 1)) & 1;
        return std::rotr(v, static_cast<int>(imm));
    default:
        break;
    }
    // The forms left take their amount from the low byte of a register, so it ranges from 0 to 255
    // and the shifts have to treat 32 and more apart. An amount of 0, which a register value of
    // 256 also gives, changes neither the value nor C.
    v = shifter_register_value(s, rm, size);
    amount = shifter_register_value(s, (op >> 8) & 0xF, size) & 0xFF;
    if (amount == 0) {
        s.shifter_carry_out = carry_flag(s);
        return v;
    }
    switch (kind) {
    case shifter_lsl_register:
        if (amount < 32) {
            s.shifter_carry_out = (v >> (32 - amount)) & 1;
            return v << amount;
        }
        // At exactly 32 the last bit out is the old bit 0; beyond that only zeros leave the
        // register and the carry is 0.
        s.shifter_carry_out = amount == 32 ? (v & 1) : 0;
        return 0;
    case shifter_lsr_register:
        if (amount < 32) {
            s.shifter_carry_out = (v >> (amount - 1)) & 1;
            return v >> amount;
        }
        s.shifter_carry_out = amount == 32 ? (v >> 31) : 0;
        return 0;
    case shifter_asr_register:
        if (amount < 32) {
            s.shifter_carry_out = (v >> (amount - 1)) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
        }
        // From 32 on the bits shifted in and out are copies of the sign, so result and carry no
        // longer depend on the amount.
        s.shifter_carry_out = v >> 31;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
    default: {
        // Only the amount modulo 32 matters for the value, so 33 acts as 1. A nonzero multiple of
        // 32 gives the value back but still sets the carry from bit 31, unlike the amount 0
        // handled above.
        const std::uint32_t r = amount & 31;
        if (r == 0) {
            s.shifter_carry_out = v >> 31;
            return v;
        }
        s.shifter_carry_out = (v >> (r - 1)) & 1;
        return std::rotr(v, static_cast<int>(r));
    }
    }
}

// The scaled register index of a load or store. Amount 0 has the same special meanings as in the
// shifter (32 for LSR and ASR, RRX for ROR), but no carry is produced, so addressing leaves the
// flags alone.
[[gnu::always_inline]] inline std::uint32_t scaled_index(const armstate &s, std::uint32_t w, std::uint32_t size) {
    const std::uint32_t rm = address_register_value(s, w & 0xF, size);
    const std::uint32_t amount = (w >> 7) & 0x1F;
    switch ((w >> 5) & 3) {
    case 0:
        return rm << amount;
    case 1:
        return amount == 0 ? 0 : rm >> amount;
    case 2:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> (amount == 0 ? 31 : amount));
    default:
        return amount == 0 ? (carry_flag(s) << 31 | rm >> 1) : std::rotr(rm, static_cast<int>(amount));
    }
}

// Returns the address of the first access and, in the pre, post and writeback forms, updates the
// base register at once, before the caller touches memory. A load into the base register therefore
// ends with the loaded value, and a base register read after the call has its new value. words is
// used only by the block forms.
[[gnu::always_inline]] inline std::uint32_t compute_address(armstate &s, std::uint8_t mode, std::uint32_t w,
                                                            std::uint32_t size, std::uint32_t words) {
    const std::uint32_t rn = (w >> 16) & 0xF;
    const bool up = (w >> 23) & 1;
    const std::uint32_t base = address_register_value(s, rn, size);
// Bit 23 chooses whether the offset is added or subtracted, and the unsigned arithmetic wraps at
// 2^32. base is read once, before any write, so the post forms can still return it after updating
// the register.
#define offset_by(offset) (up ? base + (offset) : base - (offset))
    const std::uint32_t imm12 = w & 0xFFF;
    // The halfword and doubleword forms split their offset into two nibbles, at bits 11..8 and
    // 3..0: 0xA05 in the low bits means 0xA5.
    const std::uint32_t imm8 = ((w >> 8) & 0xF) << 4 | (w & 0xF);
    std::uint32_t address;
    switch (mode) {
    case address_immediate_offset:
        return offset_by(imm12);
    case address_immediate_pre:
        address = offset_by(imm12);
        s.reg[rn] = address;
        return address;
    case address_immediate_post:
        s.reg[rn] = offset_by(imm12);
        return base;
    case address_register_offset:
    case address_half_register_offset:
        return offset_by(address_register_value(s, w & 0xF, size));
    case address_register_pre:
    case address_half_register_pre:
        address = offset_by(address_register_value(s, w & 0xF, size));
        s.reg[rn] = address;
        return address;
    case address_register_post:
    case address_half_register_post:
        s.reg[rn] = offset_by(address_register_value(s, w & 0xF, size));
        return base;
    case address_scaled_offset:
        return offset_by(scaled_index(s, w, size));
    case address_scaled_pre:
        address = offset_by(scaled_index(s, w, size));
        s.reg[rn] = address;
        return address;
    case address_scaled_post:
        s.reg[rn] = offset_by(scaled_index(s, w, size));
        return base;
    case address_half_immediate_offset:
        return offset_by(imm8);
    case address_half_immediate_pre:
        address = offset_by(imm8);
        s.reg[rn] = address;
        return address;
    case address_half_immediate_post:
        s.reg[rn] = offset_by(imm8);
        return base;
    default:
        break;
    }
#undef offset_by
    // What is left are the block transfers. They all return the lowest address, because the
    // callers move registers upward from there. For base 0x1000 and 3 words, increment before
    // starts at 0x1004, decrement after at 0xFF8 and decrement before at 0xFF4; writeback leaves
    // 0x100C when incrementing and 0xFF4 when decrementing.
    const bool writeback = (w >> 21) & 1;
    switch (mode) {
    case address_increment_after:
        address = base;
        if (writeback)
            s.reg[rn] = base + 4 * words;
        return address;
    case address_increment_before:
        address = base + 4;
        if (writeback)
            s.reg[rn] = base + 4 * words;
        return address;
    case address_decrement_after:
        address = base - 4 * words + 4;
        if (writeback)
            s.reg[rn] = base - 4 * words;
        return address;
    default:
        address = base - 4 * words;
        if (writeback)
            s.reg[rn] = base - 4 * words;
        return address;
    }
}

// The address of a single load or store, its commonest forms inline.
[[gnu::always_inline]] inline std::uint32_t single_address(armstate &s, const ldst_inst *r);


// A sum or difference with its carry and signed overflow, each 0 or 1 as set_flags expects. For a
// subtraction carry is 1 when no borrow occurred.
struct add_result {
    std::uint32_t value, carry, overflow;
};

// Computes in 64 bits, so bit 32 is the carry out; overflow is set when both operands differ in
// sign from the result. The subtractions with carry pass the inverted subtrahend: 5 - 3 with C
// clear is 5 + 0xFFFFFFFC + 0, which gives 1 with carry 1.
inline add_result add_with_carry(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in) {
    const std::uint64_t sum = std::uint64_t{a} + b + carry_in;
    const std::uint32_t r = static_cast<std::uint32_t>(sum);
    return {r, static_cast<std::uint32_t>(sum >> 32), ((a ^ r) & (b ^ r)) >> 31};
}

// a + b and a - b without a carry in: the host's own overflow tests give C and V.
inline add_result add_plain(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r;
    std::int32_t signed_sum;
    const bool carry = __builtin_add_overflow(a, b, &r);
    const bool overflow = __builtin_add_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &signed_sum);
    return {r, carry, overflow};
}

inline add_result subtract(std::uint32_t a, std::uint32_t b) {
    std::int32_t signed_difference;
    const bool overflow =
        __builtin_sub_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &signed_difference);
    // C after a subtraction means no borrow: 3 - 5 gives 0xFFFFFFFE with carry 0, and 5 - 5 gives
    // carry 1.
    return {a - b, a >= b, overflow};
}

// Only the low half counts, so callers select the upper one by shifting it down first.
inline std::int32_t sext16(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }

// Clamps to the signed 32-bit range. saturated is set but never reset here, so one flag can gather
// the outcome of two steps, as the doubling forms need.
inline std::uint32_t signed_saturate_32(std::int64_t v, bool &saturated) {
    if (v > 0x7FFFFFFF) {
        saturated = true;
        return 0x7FFFFFFF;
    }
    if (v < -0x80000000ll) {
        saturated = true;
        return 0x80000000u;
    }
    return static_cast<std::uint32_t>(v);
}

// SADD16 and relatives: the signed, unsigned, saturating and halving forms.
std::uint32_t parallel_add_subtract(armstate &s, std::uint32_t w, std::uint32_t rn, std::uint32_t rm) {
    // Bits 22..20 hold signedness and form, bits 7..5 the operation. Operations 4 and 7 work on
    // four bytes, the others on two halfwords; 3 and 7 are the subtractions that the default case
    // below handles.
    const std::uint32_t prefix = (w >> 20) & 7;
    const std::uint32_t op = (w >> 5) & 7;
    const bool is_unsigned = prefix & 4;
    const std::uint32_t form = prefix & 3; // 1 plain, 2 saturating, 3 halving
    const bool bytes = op == 4 || op == 7;
    const int lanes = bytes ? 4 : 2;
    const int bits = bytes ? 8 : 16;
    const std::uint32_t lane_mask = bytes ? 0xFF : 0xFFFF;
    std::uint32_t result = 0;
    std::uint32_t ge = 0;
    for (int i = 0; i < lanes; i++) {
        // Lanes are widened to 32 bits before the arithmetic, so a sum or difference cannot
        // overflow and the range checks below see its true value.
        auto lane = [&](std::uint32_t v, int index) -> std::int32_t {
            const std::uint32_t x = (v >> (index * bits)) & lane_mask;
            if (is_unsigned)
                return static_cast<std::int32_t>(x);
            return bytes ? static_cast<std::int8_t>(x) : static_cast<std::int16_t>(x);
        };
        std::int32_t value;
        bool subtract;
        switch (op) {
        case 0:
        case 4:
            value = lane(rn, i) + lane(rm, i);
            subtract = false;
            break;
        case 1: // ASX: low lane subtracts the high half of Rm, high lane adds the low half
            value = i == 0 ? lane(rn, 0) - lane(rm, 1) : lane(rn, 1) + lane(rm, 0);
            subtract = i == 0;
            break;
        case 2: // SAX
            value = i == 0 ? lane(rn, 0) + lane(rm, 1) : lane(rn, 1) - lane(rm, 0);
            subtract = i == 1;
            break;
        default:
            value = lane(rn, i) - lane(rm, i);
            subtract = true;
            break;
        }
        std::uint32_t out;
        if (form == 2) {
            // The limits of the lane's type: -128 to 127 for signed bytes, 0 to 255 for unsigned
            // ones. Signed bytes 100 + 100 thus give 127, and unsigned 10 - 20 gives 0.
            const std::int32_t lo = is_unsigned ? 0 : -(1 << (bits - 1));
            const std::int32_t hi = is_unsigned ? (1 << bits) - 1 : (1 << (bits - 1)) - 1;
            out = static_cast<std::uint32_t>(value < lo ? lo : (value > hi ? hi : value));
        } else if (form == 3) {
            // Halving drops the lowest bit of the wide result, so that a sum fits its lane again:
            // unsigned bytes 255 + 255 give 255.
            out = static_cast<std::uint32_t>(value >> 1);
        } else {
            // The plain forms wrap within the lane and record in GE whether the true result was
            // nonnegative (signed forms and unsigned subtraction) or carried out of the lane
            // (unsigned addition). Unsigned bytes 200 + 100 leave 44 with the lane's GE bit set.
            out = static_cast<std::uint32_t>(value);
            bool set;
            if (is_unsigned)
                set = subtract ? value >= 0 : value >= (1 << bits);
            else
                set = value >= 0;
            // There is one GE bit per byte, so a halfword lane sets two: lane 1 contributes 0xC.
            if (set)
                ge |= (bytes ? 1u : 3u) << (i * (bytes ? 1 : 2));
        }
        result |= (out & lane_mask) << (i * bits);
    }
    // The saturating and halving forms leave GE as it was. SEL later reads these bits straight
    // from s.cpsr, where they live even while N, Z, C and V are cached apart.
    if (form == 1)
        s.cpsr = (s.cpsr & ~0xF0000u) | ge << 16;
    return result;
}


// The shifter operand with its two commonest forms inline.
[[gnu::always_inline]] inline std::uint32_t shifter_operand(armstate &s, const dp_inst *r) {
    const std::uint32_t op = r->shifter_operand;
    if (r->shifter == shifter_immediate) {
        // Shifting by 7 instead of 8 and masking with 0x1E yields twice the rotation field in one
        // step: op 0x4FF gives 8.
        const std::uint32_t rotate = (op >> 7) & 0x1E;
        const std::uint32_t v = std::rotr(op & 0xFF, static_cast<int>(rotate));
        s.shifter_carry_out = rotate ? v >> 31 : carry_flag(s);
        return v;
    }
    if (r->shifter == shifter_register) {
        s.shifter_carry_out = carry_flag(s);
        return shifter_register_value(s, op & 0xF, r->inst_size);
    }
    if (r->shifter == shifter_lsl_immediate) {
        const std::uint32_t v = shifter_register_value(s, op & 0xF, r->inst_size);
        const std::uint32_t amount = (op >> 7) & 0x1F;
        if (amount == 0) {
            s.shifter_carry_out = carry_flag(s);
            return v;
        }
        s.shifter_carry_out = (v >> (32 - amount)) & 1;
        return v << amount;
    }
    if (r->shifter == shifter_lsr_immediate) {
        const std::uint32_t v = shifter_register_value(s, op & 0xF, r->inst_size);
        const std::uint32_t amount = (op >> 7) & 0x1F;
        if (amount == 0) {
            s.shifter_carry_out = v >> 31;
            return 0;
        }
        s.shifter_carry_out = (v >> (amount - 1)) & 1;
        return v >> amount;
    }
    return shifter_value(s, r->shifter, op, r->inst_size);
}

// One data-processing operation; true when it wrote R15.
template <std::uint32_t K>
[[gnu::always_inline]] inline bool data_processing(armstate &s, const dp_inst *r) {
    // The caller has settled the condition and set R15 to the record's address, from which reads
    // of R15 as an operand are derived. On true R15 holds the branch target and the block must be
    // left; on false R15 is untouched.
    std::uint32_t &pc = s.reg[15];
    const std::uint32_t size = r->inst_size;
    // Evaluated before any register or flag is written, since it may read C and leaves the shifter
    // carry for set_nzc.
    const std::uint32_t op2 = shifter_operand(s, r);
    std::uint32_t rn = 0;
    if constexpr (K != kind_mov && K != kind_mvn && K != kind_cpy) {
        // As first operand R15 is rounded down to a word only when the record asks for it. A Thumb
        // instruction at 0x1002 reads 0x1004 with the rounding and 0x1006 without.
        if (r->Rn == 15)
            rn = r->rn_pc_aligned ? (pc & ~3u) + 2 * size : pc + 2 * size;
        else
            rn = s.reg[r->Rn];
    }
    constexpr bool logical = K == kind_and || K == kind_bic || K == kind_eor || K == kind_orr || K == kind_mov ||
                             K == kind_mvn || K == kind_tst || K == kind_teq;
    constexpr bool writes = K != kind_tst && K != kind_teq && K != kind_cmp && K != kind_cmn;
    std::uint32_t result = 0;
    add_result arith{};
    if constexpr (K == kind_and || K == kind_tst)
        result = rn & op2;
    else if constexpr (K == kind_bic)
        result = rn & ~op2;
    else if constexpr (K == kind_eor || K == kind_teq)
        result = rn ^ op2;
    else if constexpr (K == kind_orr)
        result = rn | op2;
    else if constexpr (K == kind_mov || K == kind_cpy)
        result = op2;
    else if constexpr (K == kind_mvn)
        result = ~op2;
    else if constexpr (K == kind_add || K == kind_cmn)
        arith = add_plain(rn, op2);
    else if constexpr (K == kind_adc)
        arith = add_with_carry(rn, op2, carry_flag(s));
    else if constexpr (K == kind_sub || K == kind_cmp)
        arith = subtract(rn, op2);
    else if constexpr (K == kind_sbc)
        arith = add_with_carry(rn, ~op2, carry_flag(s));
    else if constexpr (K == kind_rsb)
        arith = subtract(op2, rn);
    else
        arith = add_with_carry(op2, ~rn, carry_flag(s));
    if constexpr (!logical && K != kind_cpy)
        result = arith.value;
    // A bare move, which leaves the flags alone whatever the S bit says.
    if constexpr (K == kind_cpy) {
        if (r->Rd == 15) {
            pc = result;
            return true;
        }
        s.reg[r->Rd] = result;
        return false;
    } else {
        if (writes && r->Rd == 15) {
            // With S set a write to R15 is an exception return, which restores the CPSR instead of
            // setting flags from the result. The raw result may have low bits set; lookup clears
            // them according to the T flag in force by then.
            pc = result;
            if (r->S)
                exception_return(s);
            return true;
        }
        if constexpr (writes)
            s.reg[r->Rd] = result;
        // The comparisons set flags without regard to S. Logical results take C from the shifter
        // and keep V; arithmetic ones replace all four flags.
        if (!writes || r->S) {
            if constexpr (logical)
                set_nzc(s, result, s.shifter_carry_out);
            else
                set_flags(s, result, arith.carry, arith.overflow);
        }
        return false;
    }
}

// The multiplies: MUL, MLA and the long forms, whose registers are never R15
// (UNPREDICTABLE), so that they run without R15 and, through the
// conditional record, without checking the condition.
template <std::uint32_t K>
[[gnu::always_inline]] inline void multiply(armstate &s, std::uint32_t w) {
    // Operands are copied before any result is stored, so a destination may also be a source. hi
    // and lo are the high and low result registers of the long forms; in MUL and MLA hi is the
    // destination and lo the register MLA adds.
    const std::uint32_t rm = s.reg[w & 0xF];
    const std::uint32_t rs = s.reg[(w >> 8) & 0xF];
    const std::uint32_t hi = (w >> 16) & 0xF;
    const std::uint32_t lo = (w >> 12) & 0xF;
    if constexpr (K == 69) { // umaal
        // The sum cannot overflow 64 bits: the largest product plus two values of 0xFFFFFFFF is
        // exactly 2^64 - 1.
        const std::uint64_t result = std::uint64_t{rm} * rs + s.reg[hi] + s.reg[lo];
        s.reg[lo] = static_cast<std::uint32_t>(result);
        s.reg[hi] = static_cast<std::uint32_t>(result >> 32);
    } else if constexpr (K == 138 || K == 139) { // mul, mla
        std::uint32_t result = rm * rs;
        if constexpr (K == 139)
            result += s.reg[lo];
        s.reg[hi] = result;
        if (w & (1u << 20))
            set_nz(s, result);
    } else { // smull, umull, umlal, smlal
        // The signed forms multiply in signed 64-bit arithmetic and then hold the product
        // unsigned, so that the accumulation below wraps instead of overflowing. 0xFFFFFFFF times
        // 2 is -2 when signed and 0x1FFFFFFFE when unsigned.
        std::uint64_t result;
        if constexpr (K == 134 || K == 137)
            result = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rm)) *
                                                static_cast<std::int32_t>(rs));
        else
            result = std::uint64_t{rm} * rs;
        if constexpr (K == 136 || K == 137)
            result += (std::uint64_t{s.reg[hi]} << 32) | s.reg[lo];
        s.reg[lo] = static_cast<std::uint32_t>(result);
        s.reg[hi] = static_cast<std::uint32_t>(result >> 32);
        if (w & (1u << 20)) {
            // N is bit 63 and Z covers all 64 bits, while C and V keep their values.
            s.nzcv = static_cast<std::uint32_t>(result >> 63) << 3 | std::uint32_t{result == 0} << 2 | (s.nzcv & 3);
        }
    }
}

// Data processing whose registers are not R15, its shifter form (the index in
// plain_dp_shifters) and S bit decided at translation.
template <std::uint32_t K, std::uint32_t SH, std::uint32_t S>
[[gnu::always_inline]] inline void plain_data_processing(armstate &s, const dp_inst *r) {
    // The handlers do not set R15 before calling this, so no operand may name it. Operation,
    // shifter form and S are template constants, so each instance holds only the code of one
    // combination. Its results must match those of data_processing, which serves the records that
    // do use R15.
    constexpr bool logical = K == kind_and || K == kind_bic || K == kind_eor || K == kind_orr || K == kind_mov ||
                             K == kind_mvn || K == kind_tst || K == kind_teq;
    constexpr bool writes = K != kind_tst && K != kind_teq && K != kind_cmp && K != kind_cmn;
    constexpr bool sets_flags = !writes || S;
    const std::uint32_t op = r->shifter_operand;
    std::uint32_t op2;
    // Starts as the current C, the right carry out for an unshifted operand. Only logical
    // operations that set flags replace it; the arithmetic ones take C from their own result.
    std::uint32_t carry = carry_flag(s);
    if constexpr (SH == 0) {
        const std::uint32_t rotate = (op >> 7) & 0x1E;
        op2 = std::rotr(op & 0xFF, static_cast<int>(rotate));
        if (logical && sets_flags && rotate)
            carry = op2 >> 31;
    } else if constexpr (SH == 1) {
        op2 = s.reg[op & 0xF];
    } else if constexpr (SH == 2) {
        const std::uint32_t v = s.reg[op & 0xF];
        const std::uint32_t amount = (op >> 7) & 0x1F;
        // A shift by 0 returns the register as it is, and the test of amount below keeps the carry
        // extraction from shifting by 32.
        op2 = v << amount;
        if (logical && sets_flags && amount)
            carry = (v >> (32 - amount)) & 1;
    } else if constexpr (SH == 3) {
        const std::uint32_t v = s.reg[op & 0xF];
        const std::uint32_t amount = (op >> 7) & 0x1F;
        if (amount == 0) {
            op2 = 0;
            if (logical && sets_flags)
                carry = v >> 31;
        } else {
            op2 = v >> amount;
            if (logical && sets_flags)
                carry = (v >> (amount - 1)) & 1;
        }
    } else if constexpr (SH == 4) {
        // ASR #0 stands for ASR #32.
        const std::uint32_t v = s.reg[op & 0xF];
        const std::uint32_t amount = (op >> 7) & 0x1F;
        op2 = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (amount == 0 ? 31 : amount));
        if (logical && sets_flags)
            carry = amount == 0 ? v >> 31 : (v >> (amount - 1)) & 1;
    } else {
        // ROR #0 stands for RRX.
        const std::uint32_t v = s.reg[op & 0xF];
        const std::uint32_t amount = (op >> 7) & 0x1F;
        if (amount == 0) {
            op2 = carry_flag(s) << 31 | v >> 1;
            if (logical && sets_flags)
                carry = v & 1;
        } else {
            op2 = std::rotr(v, static_cast<int>(amount));
            if (logical && sets_flags)
                carry = (v >> (amount - 1)) & 1;
        }
    }
    std::uint32_t rn = 0;
    if constexpr (K != kind_mov && K != kind_mvn)
        rn = s.reg[r->Rn];
    std::uint32_t result = 0;
    add_result arith{};
    if constexpr (K == kind_and || K == kind_tst)
        result = rn & op2;
    else if constexpr (K == kind_bic)
        result = rn & ~op2;
    else if constexpr (K == kind_eor || K == kind_teq)
        result = rn ^ op2;
    else if constexpr (K == kind_orr)
        result = rn | op2;
    else if constexpr (K == kind_mov)
        result = op2;
    else if constexpr (K == kind_mvn)
        result = ~op2;
    else if constexpr (K == kind_add || K == kind_cmn)
        arith = add_plain(rn, op2);
    else if constexpr (K == kind_adc)
        arith = add_with_carry(rn, op2, carry_flag(s));
    else if constexpr (K == kind_sub || K == kind_cmp)
        arith = subtract(rn, op2);
    else if constexpr (K == kind_sbc)
        arith = add_with_carry(rn, ~op2, carry_flag(s));
    else if constexpr (K == kind_rsb)
        arith = subtract(op2, rn);
    else
        arith = add_with_carry(op2, ~rn, carry_flag(s));
    if constexpr (!logical)
        result = arith.value;
    if constexpr (writes)
        s.reg[r->Rd] = result;
    // The flags are written last, since ADC, SBC, RSC and RRX read the old C above.
    if constexpr (sets_flags) {
        if constexpr (logical)
            set_nzc(s, result, carry);
        else
            set_flags(s, result, arith.carry, arith.overflow);
    }
}

[[gnu::always_inline]] inline std::uint32_t single_address(armstate &s, const ldst_inst *r) {
    // Handles the forms that translation marked as quick: an immediate whose sign is already
    // applied in r->offset, or a register shifted left. Anything else decodes the instruction word
    // in compute_address, which may read R15, so the caller must have set it.
    const std::uint32_t base = s.reg[r->rn];
    switch (r->quick) {
    case quick_immediate_offset:
        return base + static_cast<std::uint32_t>(r->offset);
    case quick_immediate_post:
        s.reg[r->rn] = base + static_cast<std::uint32_t>(r->offset);
        return base;
    case quick_immediate_pre:
        s.reg[r->rn] = base + static_cast<std::uint32_t>(r->offset);
        return base + static_cast<std::uint32_t>(r->offset);
    case quick_register_offset: {
        const std::uint32_t index = s.reg[r->rm] << r->shift;
        return r->subtract ? base - index : base + index;
    }
    default:
        return compute_address(s, r->address_routine, r->inst, r->inst_size, 0);
    }
}

// One of single_address's inline forms, chosen at translation.
template <std::uint8_t Q>
[[gnu::always_inline]] inline std::uint32_t quick_single_address(armstate &s, const ldst_inst *r) {
    // The handlers using this leave s.reg[15] behind, so their records must not have R15 as base
    // or index. The last branch covers the register offset form.
    const std::uint32_t base = s.reg[r->rn];
    if constexpr (Q == quick_immediate_offset) {
        return base + static_cast<std::uint32_t>(r->offset);
    } else if constexpr (Q == quick_immediate_post) {
        s.reg[r->rn] = base + static_cast<std::uint32_t>(r->offset);
        return base;
    } else if constexpr (Q == quick_immediate_pre) {
        s.reg[r->rn] = base + static_cast<std::uint32_t>(r->offset);
        return base + static_cast<std::uint32_t>(r->offset);
    } else {
        const std::uint32_t index = s.reg[r->rm] << r->shift;
        return r->subtract ? base - index : base + index;
    }
}

void undefined_addressing(armstate &s, std::uint32_t inst) {
    // Reports a load or store whose addressing bits match no mode. The flags are folded first so
    // that the exception handler sees a complete CPSR. The callers then leave through exit, which
    // counts the instruction as run.
    LOG_ERROR(cpu_dyncom, "Undefined load/store addressing mode (instruction 0x{:08X}) at 0x{:08X}", inst,
              s.reg[15]);
    fold_flags(s);
    s.raise_exception(exception_type::undefined_instruction, s.reg[15]);
}

void vfp_load_store(armstate &s, std::uint32_t kind, std::uint32_t w, std::uint32_t size) {
    // The general form of the VFP loads and stores. ext_reg is a file of 32-bit words in which
    // double register n occupies words 2n and 2n + 1, and single register n is word n.
    const bool single = ((w >> 8) & 1) == 0;
    // Bit 22 is the lowest bit of a single register's number but the highest of a double's: field
    // 3 with bit 22 set is s7 or d19.
    const std::uint32_t d = single ? (((w >> 12) & 0xF) << 1 | ((w >> 22) & 1)) : (((w >> 22) & 1) << 4 | ((w >> 12) & 0xF));
    const std::uint32_t n = (w >> 16) & 0xF;
    const std::uint32_t imm32 = (w & 0xFF) << 2;
    const bool add = (w >> 23) & 1;
    const bool be = s.big_endian();
    auto load_word = [&](std::uint32_t address, std::uint32_t index) {
        s.ext_reg[index] = mem_read<std::uint32_t>(s, address);
    };
    auto store_word = [&](std::uint32_t address, std::uint32_t index) {
        mem_write<std::uint32_t>(s, address, s.ext_reg[index]);
    };
    // A double moves its low word first, or its high word first when big-endian.
    auto transfer = [&](std::uint32_t address, std::uint32_t reg, bool load) {
        // A register list running past the file is unpredictable; it stops there.
        if ((single && reg >= 64) || (!single && reg >= 32))
            return 0u;
        // The lambda returns the number of bytes it moved, which the loops below add to the
        // address; a register past the file returns 0 and moves nothing.
        if (single) {
            load ? load_word(address, reg) : store_word(address, reg);
            return 4u;
        }
        const std::uint32_t first = be ? 2 * reg + 1 : 2 * reg;
        const std::uint32_t second = be ? 2 * reg : 2 * reg + 1;
        if (load) {
            load_word(address, first);
            load_word(address + 4, second);
        } else {
            store_word(address, first);
            store_word(address + 4, second);
        }
        return 8u;
    };
    const std::uint32_t base = n == 15 ? (s.reg[15] & ~3u) + 2 * size : s.reg[n];
    if (kind == kind_vstr || kind == kind_vldr) {
        transfer(add ? base + imm32 : base - imm32, d, kind == kind_vldr);
        return;
    }
    // The immediate counts words, so a double list has half as many registers. An odd count leaves
    // a word that no register uses but that imm32 still includes, so the base moves past it: 5
    // means two doubles and 20 bytes.
    const std::uint32_t regs = single ? (w & 0xFF) : ((w >> 1) & 0x7F);
    if (kind == kind_vpush) {
        // Registers go upward from the new stack pointer, so the lowest one ends at the lowest
        // address. R13 is written only after the stores and holds the old value while they run.
        std::uint32_t address = s.reg[13] - imm32;
        const std::uint32_t new_sp = address;
        for (std::uint32_t i = 0; i < regs; i++)
            address += transfer(address, d + i, false);
        s.reg[13] = new_sp;
        return;
    }
    if (kind == kind_vpop) {
        std::uint32_t address = s.reg[13];
        for (std::uint32_t i = 0; i < regs; i++)
            address += transfer(address, d + i, true);
        s.reg[13] += imm32;
        return;
    }
    const bool wback = (w >> 21) & 1;
    // The decrementing form starts imm32 below the base and still transfers upward.
    std::uint32_t address = add ? base : base - imm32;
    for (std::uint32_t i = 0; i < regs; i++)
        address += transfer(address, d + i, kind == kind_vldm);
    if (wback)
        s.reg[n] = add ? base + imm32 : base - imm32;
}

} // namespace

// Never inlined or cloned: the dispatch table it keeps in the state holds its labels' addresses.
#if defined(__clang__)
#define ULMARO_DYNCOM_LOOP_ATTRIBUTES __attribute__((noinline))
#else
// Clang does not know the noclone attribute, so only the other compilers are given it.
#define ULMARO_DYNCOM_LOOP_ATTRIBUTES __attribute__((noinline, noclone))
#endif
// Runs guest code until the budget is used up, an interrupt is pending, a block cannot be
// translated or an exception ends the run. Control goes from lookup, which finds or translates the
// block at R15, through enter, which sets how far the budget lets it run, into the handlers, and
// from a branch back through chain or leave. executed carries the count in and out; the count is
// also returned, and the budget is left at 0.
ULMARO_DYNCOM_LOOP_ATTRIBUTES std::uint32_t dyncom_main_loop(armstate &s, std::uint32_t *executed) {
    load_flags(s);
    std::uint32_t &pc = s.reg[15];
    // The link slot of the branch that ended the last block, or null when that way out has none.
    // It lies inside a record of that block, so it may be filled only while s.generation still
    // equals saved_generation, the code generation at block entry.
    link_slot *named = nullptr;
    std::uint32_t saved_generation = 0;
    inst_base *rec = nullptr;
    // Instructions executed in the run. While a block runs it already holds
    // the count at the block's end; a block left early takes back the
    // remaining count of the record it left at.
    std::uint64_t count = *executed;
    // The record that leaves budget - instructions_run instructions of the
    // block to run, from the block's record at, which has the given count.
    auto record_after = [](inst_base *at, std::uint64_t instructions) {
        // remaining counts the instructions from a record to the block's end, itself included.
        // From a record with 5 left, 2 instructions lead to the first record with at most 3 left.
        // instructions must not exceed at->remaining, or the subtraction would wrap.
        const std::uint32_t left = at->remaining - static_cast<std::uint32_t>(instructions);
        while (at->remaining > left)
            at = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(at) + at->size);
        return at;
    };

    // Threaded dispatch: the common kinds have handlers of their own that
    // dispatch the next record themselves; every other kind goes through the
    // switch below.
    // Filled at the first entry of the state's loop: the labels' addresses are the same in every
    // call, and filling the table costs more than a short run does.
    if (s.dispatch.empty()) {
        // Each entry starts out at the slow switch, so a handler number without a label of its own
        // still runs there.
        s.dispatch.assign(handler_count, &&slow);
        const void **table = s.dispatch.data();
// These handlers do not test the condition in general, so a conditional record has to reach them
// through f_conditional. Only the conditional branches and the fused compares test it themselves.
#define FAST(k, label) table[k] = &&label;
        FAST(kind_and, f_and) FAST(kind_bic, f_bic) FAST(kind_eor, f_eor) FAST(kind_orr, f_orr) FAST(kind_add, f_add)
        FAST(kind_adc, f_adc) FAST(kind_sub, f_sub) FAST(kind_sbc, f_sbc) FAST(kind_rsb, f_rsb) FAST(kind_rsc, f_rsc)
        FAST(kind_tst, f_tst) FAST(kind_teq, f_teq) FAST(kind_cmp, f_cmp) FAST(kind_cmn, f_cmn) FAST(kind_mov, f_mov)
        FAST(kind_mvn, f_mvn) FAST(kind_cpy, f_cpy) FAST(kind_ldr, f_ldr) FAST(kind_ldrcond, f_ldr) FAST(182, f_str)
        FAST(178, f_ldrb) FAST(179, f_strb) FAST(164, f_ldrh) FAST(165, f_strh) FAST(kind_bbl, f_bbl)
        FAST(kind_thumb_b, f_thumb_b) FAST(kind_thumb_bcond, f_thumb_bcond) FAST(kind_cmp_bbl, f_cmp_bbl)
        FAST(kind_cmp_thumb_bcond, f_cmp_thumb_bcond) FAST(42, f_sxtb) FAST(43, f_uxtb) FAST(44, f_sxth) FAST(46, f_uxth)
        FAST(kind_vldr, f_vldr) FAST(kind_vstr, f_vstr) FAST(kind_vldm, f_vldm) FAST(kind_vpop, f_vldm)
        FAST(kind_vstm, f_vstm) FAST(kind_vpush, f_vstm) FAST(138, f_mul) FAST(139, f_mla) FAST(134, f_smull)
        FAST(135, f_umull) FAST(136, f_umlal) FAST(137, f_smlal) FAST(69, f_umaal)
        for (std::uint32_t k : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u, 12u, 13u, 14u, 15u, 16u, 18u})
            table[k] = &&f_vfp;
#undef FAST
// One label per operation, shifter form and S bit. The letter gives the form, in the numbering
// plain_data_processing uses: i immediate, r register, l LSL, s LSR, a ASR, o ROR. The digit is S.
#define PLAIN_ENTRIES(slot, name)                                                                                      \
        table[plain_dp_handler(slot, 0, 0)] = &&name##_i0;                                                                 \
        table[plain_dp_handler(slot, 0, 1)] = &&name##_i1;                                                                 \
        table[plain_dp_handler(slot, 1, 0)] = &&name##_r0;                                                                 \
        table[plain_dp_handler(slot, 1, 1)] = &&name##_r1;                                                                 \
        table[plain_dp_handler(slot, 2, 0)] = &&name##_l0;                                                                 \
        table[plain_dp_handler(slot, 2, 1)] = &&name##_l1;                                                                 \
        table[plain_dp_handler(slot, 3, 0)] = &&name##_s0;                                                                 \
        table[plain_dp_handler(slot, 3, 1)] = &&name##_s1;                                                                 \
        table[plain_dp_handler(slot, 4, 0)] = &&name##_a0;                                                                 \
        table[plain_dp_handler(slot, 4, 1)] = &&name##_a1;                                                                 \
        table[plain_dp_handler(slot, 5, 0)] = &&name##_o0;                                                                 \
        table[plain_dp_handler(slot, 5, 1)] = &&name##_o1;
        // The slot numbers must agree with those used to give the records their handler numbers; a
        // mismatch would run another operation for a record.
        PLAIN_ENTRIES(0, p_and) PLAIN_ENTRIES(1, p_bic) PLAIN_ENTRIES(2, p_eor) PLAIN_ENTRIES(3, p_orr)
        PLAIN_ENTRIES(4, p_add) PLAIN_ENTRIES(5, p_adc) PLAIN_ENTRIES(6, p_sub) PLAIN_ENTRIES(7, p_sbc)
        PLAIN_ENTRIES(8, p_rsb) PLAIN_ENTRIES(9, p_rsc) PLAIN_ENTRIES(10, p_tst) PLAIN_ENTRIES(11, p_teq)
        PLAIN_ENTRIES(12, p_cmp) PLAIN_ENTRIES(13, p_cmn) PLAIN_ENTRIES(14, p_mov) PLAIN_ENTRIES(15, p_mvn)
#undef PLAIN_ENTRIES
#define PLAIN_ENTRIES(slot, name)                                                                                      \
        table[plain_ldst_handler(slot, quick_immediate_offset)] = &&name##_offset;                                         \
        table[plain_ldst_handler(slot, quick_immediate_post)] = &&name##_post;                                             \
        table[plain_ldst_handler(slot, quick_immediate_pre)] = &&name##_pre;                                               \
        table[plain_ldst_handler(slot, quick_register_offset)] = &&name##_register;
        PLAIN_ENTRIES(0, p_ldr) PLAIN_ENTRIES(1, p_ldrb) PLAIN_ENTRIES(2, p_ldrh)
        PLAIN_ENTRIES(3, p_str) PLAIN_ENTRIES(4, p_strb) PLAIN_ENTRIES(5, p_strh)
#undef PLAIN_ENTRIES
        table[plain_fused_base + 0] = &&p_cmp_bbl_i;
        table[plain_fused_base + 1] = &&p_cmp_bbl_r;
        table[plain_fused_base + 2] = &&p_cmp_thumb_bcond_i;
        table[plain_fused_base + 3] = &&p_cmp_thumb_bcond_r;
        // Two entries that execute no guest instruction themselves: the condition test in front of
        // another handler, and the marker at the end of a block.
        table[handler_conditional] = &&f_conditional;
        table[kind_block_end] = &&f_block_end;
    }
    const void *const *const table = s.dispatch.data();

// The budget was checked for the whole block when it was entered: on to the
// next record unless the block stops before it. The handlers of one record
// type step over it by the type's constant size, so that the next record's
// address does not wait on a load.
#define DISPATCH_AFTER(bytes)                                                                                          \
    do {                                                                                                               \
        rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + (bytes));                          \
        if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)                                                     \
            goto exit_before_record;                                                                                   \
        goto *table[rec->handler];                                                                                     \
    } while (0)
// R15 is left behind while the block runs: handlers that read it or may
// report it set it first, and so does every way out of the block.
#define FAST_NEXT(type) DISPATCH_AFTER(record_bytes<type>)
// R15 is set first because the operands may read it. A true result means R15 was written: the
// block is left there and, the target being computed, no link slot is named.
#define FAST_DP(k, label)                                                                                              \
    label : {                                                                                                          \
        auto *r = static_cast<dp_inst *>(rec);                                                                         \
        pc = r->address;                                                                                               \
        if (data_processing<k>(s, r)) {                                                                                \
            named = nullptr;                                                                                           \
            goto leave;                                                                                                \
        }                                                                                                              \
        FAST_NEXT(dp_inst);                                                                                            \
    }
// A record without a valid addressing mode goes to the slow switch, which reports it. The value is
// written after the base register's update, so it wins when both are the same register. A load
// into R15 is a branch whose bit 0 becomes the T flag: loading 0x2001 continues at 0x2000 in Thumb
// state.
#define FAST_LOAD(type, label, extend)                                                                                 \
    label : {                                                                                                          \
        auto *r = static_cast<ldst_inst *>(rec);                                                                       \
        pc = r->address;                                                                                               \
        {                                                                                                              \
            if (r->address_routine == address_none)                                                                    \
                goto slow;                                                                                             \
            const std::uint32_t rd = r->rd;                                                                            \
            const std::uint32_t address = single_address(s, r);                                                        \
            const std::uint32_t value = extend(mem_read<type>(s, address));                                            \
            if (rd == 15) {                                                                                            \
                s.t_flag = value & 1;                                                                                  \
                pc = value & ~1u;                                                                                      \
                named = nullptr;                                                                                       \
                goto leave;                                                                                            \
            }                                                                                                          \
            s.reg[rd] = value;                                                                                         \
        }                                                                                                              \
        FAST_NEXT(ldst_inst);                                                                                          \
    }
// The value is read before the address is formed, because the pre and post forms change the base:
// storing the base register itself writes its old value. R15 is stored as the instruction's
// address plus 8 in ARM state and plus 4 in Thumb.
#define FAST_STORE(type, label)                                                                                        \
    label : {                                                                                                          \
        auto *r = static_cast<ldst_inst *>(rec);                                                                       \
        pc = r->address;                                                                                               \
        {                                                                                                              \
            if (r->address_routine == address_none)                                                                    \
                goto slow;                                                                                             \
            const std::uint32_t rd = r->rd;                                                                            \
            const std::uint32_t value = rd == 15 ? pc + 2 * r->inst_size : s.reg[rd];                                  \
            const std::uint32_t address = single_address(s, r);                                                        \
            mem_write<type>(s, address, static_cast<type>(value));                                                     \
        }                                                                                                              \
        FAST_NEXT(ldst_inst);                                                                                          \
    }

    // No block is current yet, so the first one is looked up without a link slot.
    goto lookup;

// A direct branch ran: on to the block its link slot names when the slot is
// current and no interrupt is pending, else through the lookup.
chain:
    // Since enter counted the whole block in advance, the instructions after this record are given
    // back. A block of 6 entered at count 10 sets 16; leaving at its fifth instruction, whose
    // record has 2 remaining, gives 15.
    count -= rec->remaining - 1u;
    // The slot must have been filled for this target and in the present code generation, which
    // must also be the one the block was entered in; otherwise its offset could point into
    // discarded code. irq_line at 0 means that an interrupt is asserted, and bit 7 of the CPSR
    // masks it.
    if (named->target == pc && named->generation == s.generation && saved_generation == s.generation &&
        (s.irq_line.load(std::memory_order_relaxed) != 0 || (s.cpsr & 0x80))) {
        rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + named->block_offset);
        named = nullptr;
        goto enter;
    }
    goto lookup;

// Left the record after it ran, for the block at R15.
leave:
    // The same correction of the count as in chain. A slot named on the way here is still used and
    // refilled by lookup.
    count -= rec->remaining - 1u;
// With count exact, on to the block at R15.
lookup:
    // An unmasked interrupt ends the run here, between blocks, with R15 at the next instruction to
    // execute.
    if (s.irq_line.load(std::memory_order_relaxed) == 0 && !(s.cpsr & 0x80))
        goto finish;
    // Targets may arrive with low bits set, for example from a data-processing write to R15.
    // Clearing them gives each instruction address a single lookup key.
    pc &= s.t_flag ? ~1u : ~3u;
    if (s.step_apart) {
        // A step's instruction, translated for it alone.
        std::uint64_t offset = 0;
        // Goes past the link slot, fast_lookup and block_map, so that a step does not pick up a
        // cached block that may hold several instructions.
        if (count >= s.budget.load(std::memory_order_relaxed) || !translate_block(s, pc, offset))
            goto finish;
        rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + offset);
        saved_generation = s.generation;
        named = nullptr;
        goto enter;
    }
    {
        std::uint64_t offset = 0;
        // The slot lives in the code of the block just left, so its contents count only if that
        // code is still of the current generation.
        const bool usable = named && saved_generation == s.generation;
        if (usable && named->generation == s.generation && named->target == pc) {
            offset = named->block_offset;
        } else {
            // The address space id in the upper half keeps equal addresses of different spaces
            // apart.
            const std::uint64_t key = (static_cast<std::uint64_t>(s.asid) << 32) | pc;
            // A direct-mapped cache in front of block_map. Bit 0 of an instruction address is 0,
            // so it is shifted out before the mask, which needs fast_lookup_size to be a power of
            // two. Blocks that share an index replace one another, and the full key tells them
            // apart.
            fast_lookup_entry &entry = s.fast_lookup[((pc ^ s.asid) >> 1) & (fast_lookup_size - 1)];
            if (entry.key == key) {
                offset = entry.offset;
            } else {
                auto it = s.block_map.find(key);
                if (it != s.block_map.end()) {
                    offset = it->second;
                } else {
                    // With no budget left the block could not run, so its translation is put off
                    // to a run that needs it.
                    if (count >= s.budget.load(std::memory_order_relaxed))
                        goto finish;
                    // When translation fails the run ends with nothing counted for the block.
                    if (!translate_block(s, pc, offset))
                        goto finish;
                }
                entry = {key, offset};
            }
            // Tested again because translate_block may have moved the generation on, after which
            // the slot no longer belongs to current code. Once filled, the slot lets the next pass
            // through the same branch skip both maps.
            if (usable && s.generation == saved_generation)
                *named = {pc, s.generation, offset};
        }
        rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + offset);
    }
    // Noted at entry so that chain and lookup can tell whether the code was discarded while this
    // block ran.
    saved_generation = s.generation;
    named = nullptr;
enter: {
        // The whole block when the budget allows it, else up to the record
        // the budget ends before.
        const std::uint64_t budget = s.budget.load(std::memory_order_relaxed);
        // The budget is atomic and read anew for each block, so lowering it from elsewhere takes
        // effect before the next block starts.
        if (count >= budget)
            goto finish;
        // The whole block is counted in advance, and stop_limit marks the first record that may
        // not run. With count 98, budget 100 and 5 instructions in the block, the limit is the
        // record with 3 remaining, count becomes 103, and exit_before_record takes the 3 back to
        // end at 100. UINTPTR_MAX stops nothing.
        const std::uint64_t end = count + rec->remaining;
        s.stop_limit = end <= budget ? UINTPTR_MAX : reinterpret_cast<std::uintptr_t>(record_after(rec, budget - count));
        count = end;
    }

    goto *table[rec->handler];

    // These cope with R15 in any position and with shifts by a register amount, which the plain
    // versions further down do not.
    FAST_DP(kind_and, f_and)
    FAST_DP(kind_bic, f_bic)
    FAST_DP(kind_eor, f_eor)
    FAST_DP(kind_orr, f_orr)
    FAST_DP(kind_add, f_add)
    FAST_DP(kind_adc, f_adc)
    FAST_DP(kind_sub, f_sub)
    FAST_DP(kind_sbc, f_sbc)
    FAST_DP(kind_rsb, f_rsb)
    FAST_DP(kind_rsc, f_rsc)
    FAST_DP(kind_tst, f_tst)
    FAST_DP(kind_teq, f_teq)
    FAST_DP(kind_cmp, f_cmp)
    FAST_DP(kind_cmn, f_cmn)
    FAST_DP(kind_mov, f_mov)
    FAST_DP(kind_mvn, f_mvn)
    FAST_DP(kind_cpy, f_cpy)

#define PLAIN_DP(k, sh, S, label)                                                                                      \
    label : {                                                                                                          \
        auto *r = static_cast<dp_inst *>(rec);                                                                         \
        plain_data_processing<k, sh, S>(s, r);                                                                         \
        FAST_NEXT(dp_inst);                                                                                            \
    }
#define PLAIN_HANDLERS(k, name)                                                                                        \
    PLAIN_DP(k, 0, 0, name##_i0) PLAIN_DP(k, 0, 1, name##_i1) PLAIN_DP(k, 1, 0, name##_r0)                             \
    PLAIN_DP(k, 1, 1, name##_r1) PLAIN_DP(k, 2, 0, name##_l0) PLAIN_DP(k, 2, 1, name##_l1)                             \
    PLAIN_DP(k, 3, 0, name##_s0) PLAIN_DP(k, 3, 1, name##_s1) PLAIN_DP(k, 4, 0, name##_a0)                             \
    PLAIN_DP(k, 4, 1, name##_a1) PLAIN_DP(k, 5, 0, name##_o0) PLAIN_DP(k, 5, 1, name##_o1)
    PLAIN_HANDLERS(kind_and, p_and)
    PLAIN_HANDLERS(kind_bic, p_bic)
    PLAIN_HANDLERS(kind_eor, p_eor)
    PLAIN_HANDLERS(kind_orr, p_orr)
    PLAIN_HANDLERS(kind_add, p_add)
    PLAIN_HANDLERS(kind_adc, p_adc)
    PLAIN_HANDLERS(kind_sub, p_sub)
    PLAIN_HANDLERS(kind_sbc, p_sbc)
    PLAIN_HANDLERS(kind_rsb, p_rsb)
    PLAIN_HANDLERS(kind_rsc, p_rsc)
    PLAIN_HANDLERS(kind_tst, p_tst)
    PLAIN_HANDLERS(kind_teq, p_teq)
    PLAIN_HANDLERS(kind_cmp, p_cmp)
    PLAIN_HANDLERS(kind_cmn, p_cmn)
    PLAIN_HANDLERS(kind_mov, p_mov)
    PLAIN_HANDLERS(kind_mvn, p_mvn)
#undef PLAIN_HANDLERS
#undef PLAIN_DP

#define PLAIN_LOAD(type, Q, label)                                                                                     \
    label : {                                                                                                          \
        auto *r = static_cast<ldst_inst *>(rec);                                                                       \
        {                                                                                                              \
            const std::uint32_t address = quick_single_address<Q>(s, r);                                               \
            s.reg[r->rd] = mem_read_at<type>(s, address, r->address);                                                  \
        }                                                                                                              \
        FAST_NEXT(ldst_inst);                                                                                          \
    }
#define PLAIN_STORE(type, Q, label)                                                                                    \
    label : {                                                                                                          \
        auto *r = static_cast<ldst_inst *>(rec);                                                                       \
        {                                                                                                              \
            const std::uint32_t value = s.reg[r->rd];                                                                  \
            const std::uint32_t address = quick_single_address<Q>(s, r);                                               \
            mem_write_at<type>(s, address, static_cast<type>(value), r->address);                                      \
        }                                                                                                              \
        FAST_NEXT(ldst_inst);                                                                                          \
    }
#define PLAIN_TRANSFERS(kind, type, name)                                                                              \
    PLAIN_##kind(type, quick_immediate_offset, name##_offset) PLAIN_##kind(type, quick_immediate_post, name##_post)    \
    PLAIN_##kind(type, quick_immediate_pre, name##_pre) PLAIN_##kind(type, quick_register_offset, name##_register)
    PLAIN_TRANSFERS(LOAD, std::uint32_t, p_ldr)
    PLAIN_TRANSFERS(LOAD, std::uint8_t, p_ldrb)
    PLAIN_TRANSFERS(LOAD, std::uint16_t, p_ldrh)
    PLAIN_TRANSFERS(STORE, std::uint32_t, p_str)
    PLAIN_TRANSFERS(STORE, std::uint8_t, p_strb)
    PLAIN_TRANSFERS(STORE, std::uint16_t, p_strh)
#undef PLAIN_TRANSFERS
#undef PLAIN_STORE
#undef PLAIN_LOAD
#define ZERO_EXTEND(v) static_cast<std::uint32_t>(v)
#define SIGN_EXTEND_16(v) static_cast<std::uint32_t>(static_cast<std::int16_t>(v))
    FAST_LOAD(std::uint32_t, f_ldr, ZERO_EXTEND)
    FAST_LOAD(std::uint8_t, f_ldrb, ZERO_EXTEND)
    FAST_LOAD(std::uint16_t, f_ldrh, ZERO_EXTEND)
    FAST_STORE(std::uint32_t, f_str)
    FAST_STORE(std::uint8_t, f_strb)
    FAST_STORE(std::uint16_t, f_strh)
#undef ZERO_EXTEND
#undef SIGN_EXTEND_16

#define FAST_EXTEND(label, expression)                                                                                 \
    label : {                                                                                                          \
        auto *r = static_cast<generic_inst *>(rec);                                                                    \
        {                                                                                                              \
            const std::uint32_t w = r->inst;                                                                           \
            const std::uint32_t value = std::rotr(s.reg[w & 0xF], static_cast<int>(8 * ((w >> 10) & 3)));              \
            s.reg[(w >> 12) & 0xF] = (expression);                                                                     \
        }                                                                                                              \
        FAST_NEXT(generic_inst);                                                                                       \
    }
    FAST_EXTEND(f_sxtb, static_cast<std::uint32_t>(static_cast<std::int8_t>(value)))
    FAST_EXTEND(f_uxtb, value & 0xFF)
    FAST_EXTEND(f_sxth, static_cast<std::uint32_t>(static_cast<std::int16_t>(value)))
    FAST_EXTEND(f_uxth, value & 0xFFFF)
#undef FAST_EXTEND

#define FAST_MULTIPLY(k, label)                                                                                        \
    label : {                                                                                                          \
        multiply<k>(s, static_cast<generic_inst *>(rec)->inst);                                                        \
        FAST_NEXT(generic_inst);                                                                                       \
    }
    FAST_MULTIPLY(138, f_mul)
    FAST_MULTIPLY(139, f_mla)
    FAST_MULTIPLY(134, f_smull)
    FAST_MULTIPLY(135, f_umull)
    FAST_MULTIPLY(136, f_umlal)
    FAST_MULTIPLY(137, f_smlal)
    FAST_MULTIPLY(69, f_umaal)
#undef FAST_MULTIPLY

// VLDR and VSTR: a word, or a double's two words (high word first when
// big-endian), at the base plus or minus the offset.
#define FAST_VFP_TRANSFER(label, load)                                                                                 \
    label : {                                                                                                          \
        auto *r = static_cast<generic_inst *>(rec);                                                                    \
        pc = r->address;                                                                                               \
        {                                                                                                              \
            const std::uint32_t w = r->inst;                                                                           \
            const std::uint32_t n = (w >> 16) & 0xF;                                                                   \
            const std::uint32_t base = n == 15 ? (pc & ~3u) + 2 * r->inst_size : s.reg[n];                             \
            const std::uint32_t imm = (w & 0xFF) << 2;                                                                 \
            const std::uint32_t address = (w & (1u << 23)) ? base + imm : base - imm;                                  \
            if (!(w & 0x100)) {                                                                                        \
                const std::uint32_t d = ((w >> 12) & 0xF) << 1 | ((w >> 22) & 1);                                      \
                if (load)                                                                                              \
                    s.ext_reg[d] = mem_read<std::uint32_t>(s, address);                                                \
                else                                                                                                   \
                    mem_write<std::uint32_t>(s, address, s.ext_reg[d]);                                                \
            } else {                                                                                                   \
                const std::uint32_t d = ((w >> 22) & 1) << 4 | ((w >> 12) & 0xF);                                      \
                const std::uint32_t first = s.big_endian() ? 2 * d + 1 : 2 * d;                                        \
                const std::uint32_t second = first ^ 1;                                                                \
                if (load) {                                                                                            \
                    s.ext_reg[first] = mem_read<std::uint32_t>(s, address);                                            \
                    s.ext_reg[second] = mem_read<std::uint32_t>(s, address + 4);                                       \
                } else {                                                                                               \
                    mem_write<std::uint32_t>(s, address, s.ext_reg[first]);                                            \
                    mem_write<std::uint32_t>(s, address + 4, s.ext_reg[second]);                                       \
                }                                                                                                      \
            }                                                                                                          \
        }                                                                                                              \
        FAST_NEXT(generic_inst);                                                                                       \
    }
    FAST_VFP_TRANSFER(f_vldr, true)
    FAST_VFP_TRANSFER(f_vstr, false)
#undef FAST_VFP_TRANSFER

// VLDM, VSTM, VPUSH and VPOP: consecutive registers from the lower address
// up, the base written back after the transfers.
#define FAST_VFP_MULTIPLE(label, load)                                                                                 \
    label : {                                                                                                          \
        auto *r = static_cast<generic_inst *>(rec);                                                                    \
        pc = r->address;                                                                                               \
        {                                                                                                              \
            const std::uint32_t w = r->inst;                                                                           \
            const bool single = !(w & 0x100);                                                                          \
            const std::uint32_t n = (w >> 16) & 0xF;                                                                   \
            const std::uint32_t base = n == 15 ? (pc & ~3u) + 2 * r->inst_size : s.reg[n];                             \
            const std::uint32_t imm = (w & 0xFF) << 2;                                                                 \
            const bool up = (w >> 23) & 1;                                                                             \
            std::uint32_t address = up ? base : base - imm;                                                            \
            const std::uint32_t d = single ? (((w >> 12) & 0xF) << 1 | ((w >> 22) & 1))                                \
                                           : (((w >> 22) & 1) << 4 | ((w >> 12) & 0xF));                               \
            const std::uint32_t words = single ? (w & 0xFF) : ((w >> 1) & 0x7F) * 2;                                   \
            const std::uint32_t first = single ? d : 2 * d;                                                            \
            const std::uint32_t swap = (!single && s.big_endian()) ? 1 : 0;                                            \
            for (std::uint32_t i = 0; i < words; i++, address += 4) {                                                  \
                const std::uint32_t index = (first + i) ^ swap;                                                        \
                if (index >= 64)                                                                                       \
                    break;                                                                                             \
                if (load)                                                                                              \
                    s.ext_reg[index] = mem_read<std::uint32_t>(s, address);                                            \
                else                                                                                                   \
                    mem_write<std::uint32_t>(s, address, s.ext_reg[index]);                                            \
            }                                                                                                          \
            if (w & (1u << 21))                                                                                        \
                s.reg[n] = up ? base + imm : base - imm;                                                               \
        }                                                                                                              \
        FAST_NEXT(generic_inst);                                                                                       \
    }
    FAST_VFP_MULTIPLE(f_vldm, true)
    FAST_VFP_MULTIPLE(f_vstm, false)
#undef FAST_VFP_MULTIPLE

f_vfp : {
    auto *r = static_cast<generic_inst *>(rec);
    pc = r->address;
    {
        const std::uint32_t w = r->inst;
        const std::uint32_t fpscr = s.vfp_sys[vfp_fpscr];
        // Bit 8 of the word selects double precision. The result is a status word: 0 means nothing
        // to merge, and 0xFFFFFFFF an encoding that this unit does not implement.
        const std::uint32_t word = (w & 0x100) ? vfp_dyncom_double(s, w, fpscr) : vfp_dyncom_single(s, w, fpscr);
        if (word == 0xFFFFFFFF)
            goto slow; // the slow handler reports it
        if (word != 0)
            vfp_dyncom_merge(s, word, w, fpscr);
    }
    FAST_NEXT(generic_inst);
}

// A compare directly followed by its branch. After the compare, control jumps straight to the
// branch handler, which saves one trip through the table. They remain two records, so the budget
// can still end between them; the branch is then left for the next run.
f_cmp_bbl : {
    auto *r = static_cast<dp_inst *>(rec);
    pc = r->address;
    // The compare tests its own condition here. When that fails the flags stay as they were, and
    // the branch tests those.
    if (condition_passed(s, r->cond))
        data_processing<kind_cmp>(s, r);
    rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + record_bytes<dp_inst>);
    if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)
        goto exit_before_record;
    goto f_bbl;
}
// The same pairing for a compare with an immediate or plain register operand that does not use
// R15. The branch label is a parameter, so ARM and Thumb branches share the code.
#define PLAIN_FUSED(sh, label, branch)                                                                                 \
    label : {                                                                                                          \
        auto *r = static_cast<dp_inst *>(rec);                                                                         \
        if (condition_passed(s, r->cond))                                                                              \
            plain_data_processing<kind_cmp, sh, 0>(s, r);                                                              \
        rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + record_bytes<dp_inst>);            \
        if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)                                                     \
            goto exit_before_record;                                                                                   \
        goto branch;                                                                                                   \
    }
    PLAIN_FUSED(0, p_cmp_bbl_i, f_bbl)
    PLAIN_FUSED(1, p_cmp_bbl_r, f_bbl)
    PLAIN_FUSED(0, p_cmp_thumb_bcond_i, f_thumb_bcond)
    PLAIN_FUSED(1, p_cmp_thumb_bcond_r, f_thumb_bcond)
#undef PLAIN_FUSED
f_cmp_thumb_bcond : {
    auto *r = static_cast<dp_inst *>(rec);
    pc = r->address;
    if (condition_passed(s, r->cond))
        data_processing<kind_cmp>(s, r);
    rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + record_bytes<dp_inst>);
    if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)
        goto exit_before_record;
    goto f_thumb_bcond;
}
f_bbl : {
    auto *r = static_cast<bbl_inst *>(rec);
    // The path not taken has a link slot of its own, so both ways out of the block can be joined
    // to their successors without a lookup.
    if (!condition_passed(s, r->cond)) {
        pc = r->address + 4;
        named = &r->fall_through;
        goto chain;
    }
    // The return address is written only when the branch is taken. Its bit 0 stays clear, so a
    // return through BX comes back in ARM state.
    if (r->L)
        s.reg[14] = r->address + 4;
    // The offset counts from the address plus 8, the value R15 reads as in ARM state: an offset of
    // -8 branches to itself. r->address is used because s.reg[15] may lag behind here.
    pc = r->address + 8 + static_cast<std::uint32_t>(r->offset);
    named = &r->taken;
    goto chain;
}
f_thumb_b : {
    auto *r = static_cast<thumb_branch_inst *>(rec);
    // Thumb offsets count from the address plus 4, so -4 branches to itself.
    pc = r->address + 4 + static_cast<std::uint32_t>(r->imm);
    named = &r->taken;
    goto chain;
}
f_thumb_bcond : {
    auto *r = static_cast<thumb_branch_inst *>(rec);
    // The condition is in branch_cond, not in the record's common cond field. When it fails,
    // control goes on two bytes later, at the next Thumb instruction.
    if (condition_passed(s, r->branch_cond)) {
        pc = r->address + 4 + static_cast<std::uint32_t>(r->imm);
        named = &r->taken;
    } else {
        pc = r->address + 2;
        named = &r->fall_through;
    }
    goto chain;
}

// A record whose handler leaves the condition to this one.
f_conditional:
    // A passed condition enters the handler the record would have without one, with rec unchanged.
    if (condition_passed(s, rec->cond))
        goto *table[rec->passed_handler];
    // The step uses the stored size, since the record's type is not known here. A skipped
    // instruction stays in the count like one that ran.
    DISPATCH_AFTER(rec->size);

// Past the block's last record: on to the next block, at the R15 the last
// record left. The record is no instruction, and the count is exact.
f_block_end:
    pc = rec->address;
    // The block ended without a branch, so there is no slot to fill. Control goes to lookup and
    // not to leave, because nothing has to be given back.
    named = nullptr;
    goto lookup;

slow:
    // The general path, for kinds without a label and for records that a fast handler passed on.
    // R15 is set first, as the cases read it; conditional cases test the condition themselves.
    // They end in next (step R15 and the record), advance (R15 is already stepped), leave (R15 is
    // a branch target), undefined or exit.
    pc = rec->address;
    switch (rec->kind) {
    case kind_and:
    case kind_bic:
    case kind_eor:
    case kind_orr:
    case kind_add:
    case kind_adc:
    case kind_sub:
    case kind_sbc:
    case kind_rsb:
    case kind_rsc:
    case kind_tst:
    case kind_teq:
    case kind_cmp:
    case kind_cmn:
    case kind_mov:
    case kind_mvn:
    case kind_cpy:
    handle_data_processing: {
        auto *r = static_cast<dp_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t size = r->inst_size;
        // The same rules as in data_processing, with the operation chosen at run time. Operand and
        // shifter carry are worked out before any register changes.
        const std::uint32_t op2 = shifter_value(s, r->shifter, r->shifter_operand, size);
        std::uint32_t rn = 0;
        if (r->Rn == 15)
            rn = r->rn_pc_aligned ? (pc & ~3u) + 2 * size : pc + 2 * size;
        else
            rn = s.reg[r->Rn];
        std::uint32_t result = 0;
        bool logical = false;
        add_result arith{};
        bool writes = true;
        switch (r->kind) {
        case kind_and:
            result = rn & op2;
            logical = true;
            break;
        case kind_bic:
            result = rn & ~op2;
            logical = true;
            break;
        case kind_eor:
            result = rn ^ op2;
            logical = true;
            break;
        case kind_orr:
            result = rn | op2;
            logical = true;
            break;
        case kind_mov:
            result = op2;
            logical = true;
            break;
        case kind_mvn:
            result = ~op2;
            logical = true;
            break;
        case kind_cpy:
            result = op2;
            if (r->Rd == 15) {
                pc = result;
                named = nullptr;
                goto leave;
            }
            s.reg[r->Rd] = result;
            goto next;
        case kind_tst:
            result = rn & op2;
            logical = true;
            writes = false;
            break;
        case kind_teq:
            result = rn ^ op2;
            logical = true;
            writes = false;
            break;
        case kind_add:
            arith = add_plain(rn, op2);
            break;
        case kind_adc:
            arith = add_with_carry(rn, op2, carry_flag(s));
            break;
        case kind_sub:
            arith = subtract(rn, op2);
            break;
        case kind_sbc:
            arith = add_with_carry(rn, ~op2, carry_flag(s));
            break;
        case kind_rsb:
            arith = subtract(op2, rn);
            break;
        case kind_rsc:
            arith = add_with_carry(op2, ~rn, carry_flag(s));
            break;
        case kind_cmp:
        case kind_cmp_bbl:
        case kind_cmp_thumb_bcond:
            // The fused compares act as a plain CMP here and go on to their branch once the flags
            // are set.
            arith = subtract(rn, op2);
            writes = false;
            break;
        default: // cmn
            arith = add_plain(rn, op2);
            writes = false;
            break;
        }
        if (!logical)
            result = arith.value;
        const bool sets_flags = r->S || !writes;
        // A flag-setting write to R15 restores the CPSR from the SPSR and so skips the flag update
        // below.
        if (writes && r->Rd == 15) {
            pc = result;
            if (r->S)
                exception_return(s);
            named = nullptr;
            goto leave;
        }
        if (writes)
            s.reg[r->Rd] = result;
        if (sets_flags) {
            if (logical)
                set_nzc(s, result, s.shifter_carry_out);
            else
                set_flags(s, result, arith.carry, arith.overflow);
        }
        if (rec->kind == kind_cmp_bbl || rec->kind == kind_cmp_thumb_bcond)
            goto fused_second;
        goto next;
    }

    case kind_cmp_bbl:
    case kind_cmp_thumb_bcond:
        goto handle_data_processing;
    fused_second:
        // The branch cases compute from R15, so it is moved to the branch's own address before the
        // jump into them.
        pc = rec->address + rec->inst_size;
        rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + rec->size);
        if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)
            goto exit_before_record;
        if (rec->kind == kind_bbl)
            goto handle_bbl;
        goto handle_thumb_bcond;

    case kind_lsls_lsrs: {
        // Two Thumb shifts run in one handler. The second replaces N, Z and C, and LSR does not
        // read C, so the flags of the first need not be set in between. When the second shifts the
        // first's result, LSL by 24 and LSR by 24 turn 0x12345678 into 0x78.
        auto *first = static_cast<dp_inst *>(rec);
        const std::uint32_t shifted = shifter_value(s, shifter_lsl_immediate, first->shifter_operand, 2);
        const std::uint32_t carry = s.shifter_carry_out;
        s.reg[first->Rd] = shifted;
        pc += 2;
        rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + rec->size);
        // If the budget ends between the two, the first must leave its own flags behind, as the
        // second runs only in a later call.
        if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit) {
            set_nzc(s, shifted, carry);
            goto exit_before_record;
        }
        auto *second = static_cast<dp_inst *>(rec);
        const std::uint32_t result = shifter_value(s, shifter_lsr_immediate, second->shifter_operand, 2);
        s.reg[second->Rd] = result;
        pc += 2;
        set_nzc(s, result, s.shifter_carry_out);
        goto advance;
    }

    case 125:   // smul<x><y>
    case 127:   // smla<x><y>
    case 126:   // smlal<x><y>
    case 121:   // smlaw<y>
    case 122: { // smulw<y>
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rm = s.reg[w & 0xF];
        const std::uint32_t rs = s.reg[(w >> 8) & 0xF];
        const std::uint32_t rd = (w >> 16) & 0xF;
        const std::uint32_t rn_index = (w >> 12) & 0xF;
        // Bit 5 picks the half of Rm and bit 6 that of Rs; a clear bit means the lower half.
        const bool x = (w >> 5) & 1, y = (w >> 6) & 1;
        const std::int32_t op_s = y ? sext16(rs >> 16) : sext16(rs);
        if (r->kind == 121 || r->kind == 122) {
            // A 32 by 16 bit product has up to 48 bits, and its upper 32 are the result:
            // 0x00020000 times 3 gives 6.
            const std::int64_t product = static_cast<std::int64_t>(static_cast<std::int32_t>(rm)) * op_s;
            const std::uint32_t value = static_cast<std::uint32_t>(product >> 16);
            if (r->kind == 122) {
                s.reg[rd] = value;
            } else {
                const std::uint32_t acc = s.reg[rn_index];
                // Overflow of the accumulation only sets Q, bit 27 of the CPSR, and the stored sum
                // wraps. Q is sticky: these instructions set it but do not clear it.
                if (add_overflow_q(value, acc))
                    s.cpsr |= 1u << 27;
                s.reg[rd] = value + acc;
            }
            goto next;
        }
        const std::int32_t op_m = x ? sext16(rm >> 16) : sext16(rm);
        // Fits in 32 bits even for -32768 times -32768, which is 0x40000000.
        const std::int32_t product = op_m * op_s;
        if (r->kind == 125) {
            s.reg[rd] = static_cast<std::uint32_t>(product);
        } else if (r->kind == 127) {
            const std::uint32_t acc = s.reg[rn_index];
            if (add_overflow_q(static_cast<std::uint32_t>(product), acc))
                s.cpsr |= 1u << 27;
            s.reg[rd] = static_cast<std::uint32_t>(product) + acc;
        } else {
            // Rd holds the upper and the other register the lower word of a 64-bit accumulator,
            // which wraps without touching Q.
            std::uint64_t acc = (std::uint64_t{s.reg[rd]} << 32) | s.reg[rn_index];
            acc += static_cast<std::uint64_t>(static_cast<std::int64_t>(product));
            s.reg[rn_index] = static_cast<std::uint32_t>(acc);
            s.reg[rd] = static_cast<std::uint32_t>(acc >> 32);
        }
        goto next;
    }

    case 112:
    case 113:
    case 114:
    case 115:
    case 117:
    case 118:
    case 120: { // dual and most-significant-word multiplies
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[w & 0xF];
        std::uint32_t rm = s.reg[(w >> 8) & 0xF];
        const std::uint32_t ra_index = (w >> 12) & 0xF;
        const std::uint32_t rd = (w >> 16) & 0xF;
        const bool m = (w >> 5) & 1;
        // Bits 22..20 equal to 5 mark the most-significant-word multiplies, where bit 5 asks for
        // rounding. The others here are the dual 16-bit ones, where it exchanges the halves of the
        // second operand.
        if (((w >> 20) & 7) == 5) {
            // The accumulation wraps modulo 2^64, so it is made in unsigned arithmetic.
            std::uint64_t result = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rn)) *
                                                              static_cast<std::int32_t>(rm));
            const bool subtract = ((w >> 6) & 3) == 3;
            // 15 in the accumulator field means that there is none; otherwise the register counts
            // as the upper word of a 64-bit value.
            if (ra_index != 15) {
                const std::uint64_t acc = std::uint64_t{s.reg[ra_index]} << 32;
                result = subtract ? acc - result : acc + result;
            }
            // Rounds by adding half of the discarded word's range: 0x180000000 yields 2 in place
            // of 1.
            if (m)
                result += 0x80000000u;
            s.reg[rd] = static_cast<std::uint32_t>(result >> 32);
            goto next;
        }
        if (m)
            rm = std::rotr(rm, 16);
        const std::int32_t p1 = sext16(rn) * sext16(rm);
        const std::int32_t p2 = sext16(rn >> 16) * sext16(rm >> 16);
        const bool subtract = (w >> 6) & 1;
        // Kept in 64 bits, because two products of 0x40000000 already sum to 0x80000000, which a
        // signed 32-bit value cannot hold. The test below can then see the overflow and set Q; the
        // low word is stored either way.
        std::int64_t result = subtract ? std::int64_t{p1} - p2 : std::int64_t{p1} + p2;
        if (ra_index != 15)
            result += static_cast<std::int32_t>(s.reg[ra_index]);
        if (result != static_cast<std::int32_t>(result))
            s.cpsr |= 1u << 27;
        s.reg[rd] = static_cast<std::uint32_t>(result);
        goto next;
    }

    case 116:   // smlsld
    case 119: { // smlald
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[w & 0xF];
        std::uint32_t rm = s.reg[(w >> 8) & 0xF];
        if ((w >> 5) & 1)
            rm = std::rotr(rm, 16);
        const std::uint32_t lo = (w >> 12) & 0xF, hi = (w >> 16) & 0xF;
        const std::int64_t p1 = std::int64_t{sext16(rn)} * sext16(rm);
        const std::int64_t p2 = std::int64_t{sext16(rn >> 16)} * sext16(rm >> 16);
        // The 64-bit accumulator spans two registers. The sum is unsigned and wraps, and unlike
        // the 32-bit dual forms above these do not set Q.
        std::uint64_t acc = (std::uint64_t{s.reg[hi]} << 32) | s.reg[lo];
        acc += static_cast<std::uint64_t>(r->kind == 116 ? p1 - p2 : p1 + p2);
        s.reg[lo] = static_cast<std::uint32_t>(acc);
        s.reg[hi] = static_cast<std::uint32_t>(acc >> 32);
        goto next;
    }

    case 102:
    case 106:
    case 107:
    case 108: { // qadd, qdadd, qdsub, qsub
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::int32_t rm = static_cast<std::int32_t>(s.reg[w & 0xF]);
        std::int32_t rn = static_cast<std::int32_t>(s.reg[(w >> 16) & 0xF]);
        // Bit 1 of op asks for doubling Rn first, bit 0 for subtracting it instead of adding it.
        const std::uint32_t op = (w >> 21) & 3;
        bool saturated = false;
        // The doubling saturates on its own before the second operation: 0x40000000 becomes
        // 0x7FFFFFFF, not 0x80000000. As both steps share the flag, Q is set if either one
        // saturated.
        if (op & 2)
            rn = static_cast<std::int32_t>(signed_saturate_32(std::int64_t{rn} * 2, saturated));
        const std::int64_t value = (op & 1) ? std::int64_t{rm} - rn : std::int64_t{rm} + rn;
        s.reg[(w >> 12) & 0xF] = signed_saturate_32(value, saturated);
        if (saturated)
            s.cpsr |= 1u << 27;
        goto next;
    }

    case 50: case 51: case 52: case 57: case 59: case 60: case 61: case 62: case 63:
    case 65: case 66: case 67: case 68: case 71: case 72: case 73: case 76: case 77:
    case 78: case 79: case 80: case 81: case 83: case 84: case 85: case 86: case 87:
    case 88: case 89: case 90: case 91: case 94: case 103: case 104: case 110: case 111: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        s.reg[(w >> 12) & 0xF] = parallel_add_subtract(s, w, s.reg[(w >> 16) & 0xF], s.reg[w & 0xF]);
        goto next;
    }

    case 64: { // sel
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[(w >> 16) & 0xF], rm = s.reg[w & 0xF];
        std::uint32_t result = 0;
        for (int i = 0; i < 4; i++) {
            // GE bit i, at bit 16 + i of the CPSR, takes byte i from Rn when set and from Rm when
            // clear. With GE equal to 3 the two low bytes come from Rn.
            const std::uint32_t mask = 0xFFu << (8 * i);
            result |= ((s.cpsr >> (16 + i)) & 1) ? (rn & mask) : (rm & mask);
        }
        s.reg[(w >> 12) & 0xF] = result;
        goto next;
    }

    case 41:
    case 75: { // usad8, usada8
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[w & 0xF], rm = s.reg[(w >> 8) & 0xF];
        std::uint32_t sum = 0;
        for (int i = 0; i < 4; i++)
            sum += unsigned_absolute_difference(rn >> (8 * i), rm >> (8 * i));
        const std::uint32_t ra = (w >> 12) & 0xF;
        // 15 in this field marks USAD8, which has nothing to add.
        if (ra != 15)
            sum += s.reg[ra];
        s.reg[(w >> 16) & 0xF] = sum;
        goto next;
    }

    case 99:
    case 40:
    case 101: { // rev, rev16, revsh
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rm = s.reg[w & 0xF];
        std::uint32_t result;
        // REV reverses all four bytes, REV16 the two in each half, and REVSH those of the lower
        // half with sign extension. 0x11223344 becomes 0x44332211 with the first and 0x22114433
        // with the second; REVSH turns 0x80 into 0xFFFF8000.
        if (r->kind == 99)
            result = common::byte_swap(rm);
        else if (r->kind == 40)
            result = ((rm & 0x00FF00FFu) << 8) | ((rm >> 8) & 0x00FF00FFu);
        else
            result = static_cast<std::uint32_t>(static_cast<std::int16_t>(((rm & 0xFF) << 8) | ((rm >> 8) & 0xFF)));
        s.reg[(w >> 12) & 0xF] = result;
        goto next;
    }

    case 123:
    case 124: { // pkhtb, pkhbt
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[(w >> 16) & 0xF], rm = s.reg[w & 0xF];
        const std::uint32_t imm = (w >> 7) & 0x1F;
        std::uint32_t result;
        // PKHBT keeps the lower half of Rn and takes the upper half of the left-shifted Rm. PKHTB
        // keeps the upper half of Rn and takes the lower half of Rm after an arithmetic right
        // shift, where an encoded 0 stands for 32.
        if (r->kind == 124) {
            result = (rn & 0xFFFF) | ((rm << imm) & 0xFFFF0000u);
        } else {
            const std::uint32_t shifted =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> (imm == 0 ? 31 : imm));
            result = (rn & 0xFFFF0000u) | (shifted & 0xFFFF);
        }
        s.reg[(w >> 12) & 0xF] = result;
        goto next;
    }

    case 140:
    case 141: { // ssat, usat
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[w & 0xF];
        const std::uint32_t imm = (w >> 7) & 0x1F;
        const std::uint32_t sat = (w >> 16) & 0x1F;
        std::int64_t operand;
        // Bit 6 chooses an arithmetic right shift, with 0 standing for 32, over a left shift. The
        // left shift drops bits past 31, so saturation judges only what remains.
        if ((w >> 6) & 1)
            operand = static_cast<std::int32_t>(rn) >> (imm == 0 ? 31 : imm);
        else
            operand = static_cast<std::int32_t>(rn << imm);
        bool saturated = false;
        const std::uint32_t result = r->kind == 140 ? static_cast<std::uint32_t>(signed_sat_q(operand, sat, saturated))
                                                    : unsigned_sat_q(operand, sat, saturated);
        s.reg[(w >> 12) & 0xF] = result;
        if (saturated)
            s.cpsr |= 1u << 27;
        goto next;
    }

    case 58:
    case 74: { // ssat16, usat16
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rn = s.reg[w & 0xF];
        const std::uint32_t sat = (w >> 16) & 0xF;
        // Gathers the outcome of both halves: each is saturated on its own, and Q is set if either
        // was clamped.
        bool any = false;
        std::uint32_t result = 0;
        for (int i = 0; i < 2; i++) {
            const std::int64_t half = sext16(rn >> (16 * i));
            bool saturated = false;
            const std::uint32_t v = r->kind == 58 ? static_cast<std::uint32_t>(signed_sat_q(half, sat, saturated))
                                                  : unsigned_sat_q(half, sat, saturated);
            any |= saturated;
            result |= (v & 0xFFFF) << (16 * i);
        }
        s.reg[(w >> 12) & 0xF] = result;
        if (any)
            s.cpsr |= 1u << 27;
        goto next;
    }

    case 42: case 43: case 44: case 46: case 47: case 49: case 70: case 97:
    case 45: case 82: case 92: case 93: { // sign and zero extension, with and without add
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // Rotating by 0, 8, 16 or 24 bits brings the wanted byte or half to the bottom; for a
        // half, a rotation by 24 joins the top byte with the lowest one.
        const std::uint32_t value = std::rotr(s.reg[w & 0xF], static_cast<int>(8 * ((w >> 10) & 3)));
        const std::uint32_t rn_index = (w >> 16) & 0xF;
        // 15 in the Rn field means no addition. Reading it as 0 lets the two-lane forms with and
        // without an addition share their code.
        const std::uint32_t rn = rn_index == 15 ? 0 : s.reg[rn_index];
        std::uint32_t result;
        switch (r->kind) {
        case 42:
            result = static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
            break;
        case 43:
            result = value & 0xFF;
            break;
        case 44:
            result = static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
            break;
        case 46:
            result = value & 0xFFFF;
            break;
        case 82:
            result = rn + static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
            break;
        case 92:
            result = rn + static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
            break;
        case 49:
            result = rn + (value & 0xFF);
            break;
        case 97:
            result = rn + (value & 0xFFFF);
            break;
        case 47:
        case 70: {
            // Two independent lanes: bytes 0 and 2 are extended and added to the halves of Rn. The
            // mask drops the carry of the lower lane so that it cannot reach the upper one: 0xFFFF
            // + 1 leaves 0 in the lower half.
            const std::uint32_t lo = (rn & 0xFFFF) + (value & 0xFF);
            const std::uint32_t hi = (rn >> 16) + ((value >> 16) & 0xFF);
            result = (lo & 0xFFFF) | (hi << 16);
            break;
        }
        default: { // sxtb16, sxtab16
            const std::uint32_t lo = (rn & 0xFFFF) + static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
            const std::uint32_t hi = (rn >> 16) + static_cast<std::uint32_t>(static_cast<std::int8_t>(value >> 16));
            result = (lo & 0xFFFF) | (hi << 16);
            break;
        }
        }
        s.reg[(w >> 12) & 0xF] = result;
        goto next;
    }

    case 96: { // clz
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        // A zero operand gives 32.
        s.reg[(r->inst >> 12) & 0xF] = static_cast<std::uint32_t>(std::countl_zero(s.reg[r->inst & 0xF]));
        goto next;
    }

    case kind_ldr:
    case kind_ldrcond:
    case 182:   // str
    case 178:   // ldrb
    case 179:   // strb
    case 164:   // ldrh
    case 165:   // strh
    case 162:   // ldrsb
    case 159:   // ldrsh
    case 166:   // ldrd
    case 163: { // strd
        auto *r = static_cast<ldst_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t w = r->inst;
        const std::uint32_t rd = (w >> 12) & 0xF;
        const std::uint32_t size = r->inst_size;
        // Read before compute_address, which may change the register when it is also the base.
        const std::uint32_t store_value = rd == 15 ? pc + 2 * size : s.reg[rd];
        const std::uint32_t address = compute_address(s, r->address_routine, w, size, 0);
        switch (r->kind) {
        case kind_ldr:
        case kind_ldrcond: {
            const std::uint32_t value = mem_read<std::uint32_t>(s, address);
            if (rd == 15) {
                s.t_flag = value & 1;
                pc = value & ~1u;
                named = nullptr;
                goto leave;
            }
            s.reg[rd] = value;
            break;
        }
        case 182:
            mem_write<std::uint32_t>(s, address, store_value);
            break;
        case 178:
            s.reg[rd] = mem_read<std::uint8_t>(s, address);
            break;
        case 179:
            mem_write<std::uint8_t>(s, address, static_cast<std::uint8_t>(store_value));
            break;
        case 164:
            s.reg[rd] = mem_read<std::uint16_t>(s, address);
            break;
        case 165:
            mem_write<std::uint16_t>(s, address, static_cast<std::uint16_t>(store_value));
            break;
        case 162:
            s.reg[rd] = static_cast<std::uint32_t>(static_cast<std::int8_t>(mem_read<std::uint8_t>(s, address)));
            break;
        case 159:
            s.reg[rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(mem_read<std::uint16_t>(s, address)));
            break;
        case 166: {
            // Both words are read before either register is written. The pair is Rd and the
            // register after it.
            const std::uint32_t lo = mem_read<std::uint32_t>(s, address);
            const std::uint32_t hi = mem_read<std::uint32_t>(s, address + 4);
            s.reg[rd] = lo;
            s.reg[(rd + 1) & 0xF] = hi;
            break;
        }
        default: {
            const std::uint32_t hi = s.reg[(rd + 1) & 0xF];
            mem_write<std::uint32_t>(s, address, store_value);
            mem_write<std::uint32_t>(s, address + 4, hi);
            break;
        }
        }
        goto next;
    }

    case 167:
    case 168:
    case 169:
    case 170: { // strt, strbt, ldrbt, ldrt
        auto *r = static_cast<ldst_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t w = r->inst;
        const std::uint32_t rd = (w >> 12) & 0xF;
        const std::uint32_t value = rd == 15 ? pc + 2 * r->inst_size : s.reg[rd];
        const std::uint32_t address = compute_address(s, r->address_routine, w, r->inst_size, 0);
        // The unprivileged forms access memory as User mode would. The address and the value to
        // store are taken before the switch and a loaded value is written after switching back, so
        // R13 and R14 mean the registers of the mode that ran the instruction.
        const std::uint32_t previous_mode = s.mode;
        s.change_mode(user_mode);
        std::uint32_t loaded = 0;
        switch (r->kind) {
        case 167:
            mem_write<std::uint32_t>(s, address, value);
            break;
        case 168:
            mem_write<std::uint8_t>(s, address, static_cast<std::uint8_t>(value));
            break;
        case 169:
            loaded = mem_read<std::uint8_t>(s, address);
            break;
        default:
            loaded = mem_read<std::uint32_t>(s, address);
            break;
        }
        s.change_mode(previous_mode);
        if (r->kind == 169 || r->kind == 170) {
            if (rd == 15) {
                s.t_flag = loaded & 1;
                pc = loaded & ~1u;
                named = nullptr;
                goto leave;
            }
            s.reg[rd] = loaded;
        }
        goto next;
    }

    case 146:
    case 158:
    case 161: { // ldm
        auto *r = static_cast<ldst_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t w = r->inst;
        const std::uint32_t list = w & 0xFFFF;
        // Bit 22 has two meanings: with R15 in the list it makes the load an exception return,
        // without R15 the registers loaded are those of User mode.
        const bool user_registers = (w >> 22) & 1;
        // The base is written back before the loads, so a base register that is also in the list
        // ends with its loaded value.
        std::uint32_t address =
            compute_address(s, r->address_routine, w, r->inst_size, static_cast<std::uint32_t>(std::popcount(list)));
        last_page cache;
        for (std::uint32_t i = 0; i < 15; i++) {
            if (!(list & (1u << i)))
                continue;
            const std::uint32_t value = s.read_32_cached(address, cache);
            address += 4;
            // Only R13 and R14 are redirected to the User copies here; in User mode the current
            // ones are those already.
            if (user_registers && !(list & 0x8000) && (i == 13 || i == 14) && s.mode != user_mode)
                s.reg_usr[i - 13] = value;
            else
                s.reg[i] = value;
        }
        if (list & 0x8000) {
            const std::uint32_t value = s.read_32_cached(address, cache);
            // The mode changes only now, after the loop has filled the registers of the mode that
            // ran the instruction. R15 gets the raw word, which lookup aligns by the restored T
            // flag. Without bit 22, bit 0 of the word selects the state.
            if (user_registers) {
                exception_return(s);
                pc = value;
            } else {
                s.t_flag = value & 1;
                pc = value & ~1u;
            }
            named = nullptr;
            goto leave;
        }
        goto next;
    }

    case 157:
    case 160: { // stm
        auto *r = static_cast<ldst_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t w = r->inst;
        const std::uint32_t list = w & 0xFFFF;
        const bool user_registers = (w >> 22) & 1;
        const std::uint32_t rn = (w >> 16) & 0xF;
        // Saved before the writeback, since a base register in the list is stored with its
        // original value.
        const std::uint32_t old_base = s.reg[rn];
        std::uint32_t address =
            compute_address(s, r->address_routine, w, r->inst_size, static_cast<std::uint32_t>(std::popcount(list)));
        last_page cache;
        for (std::uint32_t i = 0; i < 16; i++) {
            if (!(list & (1u << i)))
                continue;
            std::uint32_t value;
            // Registers go upward from the lowest address in the order of their numbers, and R15
            // is stored as the instruction's address plus 8.
            if (i == 15)
                value = pc + 8;
            else if (user_registers)
                value = ((i == 13 || i == 14) && s.mode != user_mode) ? s.reg_usr[i - 13] : s.reg[i];
            else
                value = i == rn ? old_base : s.reg[i];
            s.write_32_cached(address, value, cache);
            address += 4;
        }
        goto next;
    }

    case kind_srs: {
        auto *r = static_cast<ldst_inst *>(rec);
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t address = compute_address(s, r->address_routine, r->inst & ~0xFFFFu, 4, 2);
        mem_write<std::uint32_t>(s, address, s.reg[14]);
        mem_write<std::uint32_t>(s, address + 4, s.spsr_current);
        goto next;
    }

    case kind_rfe: {
        auto *r = static_cast<ldst_inst *>(rec);
        if (r->address_routine == address_none) {
            undefined_addressing(s, r->inst);
            goto exit;
        }
        const std::uint32_t address = compute_address(s, r->address_routine, r->inst & ~0xFFFFu, 4, 2);
        const std::uint32_t new_cpsr = mem_read<std::uint32_t>(s, address);
        const std::uint32_t new_pc = mem_read<std::uint32_t>(s, address + 4);
        s.cpsr = new_cpsr;
        s.change_mode(new_cpsr & 0x1F);
        load_flags(s);
        pc = new_pc;
        named = nullptr;
        goto leave;
    }

    case 55:
    case 56: { // swp, swpb
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // Address and value are taken first and Rd is written last, so Rd may be the same register
        // as either of them.
        const std::uint32_t address = s.reg[(w >> 16) & 0xF];
        const std::uint32_t value = s.reg[w & 0xF];
        std::uint32_t old;
        if (r->kind == 55) {
            old = mem_read<std::uint32_t>(s, address);
            mem_write<std::uint32_t>(s, address, value);
        } else {
            old = mem_read<std::uint8_t>(s, address);
            mem_write<std::uint8_t>(s, address, static_cast<std::uint8_t>(value));
        }
        s.reg[(w >> 12) & 0xF] = old;
        goto next;
    }

    case 105:
    case 109:
    case 186:
    case 188: { // ldrex, ldrexb, ldrexd, ldrexh
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t address = s.reg[(w >> 16) & 0xF];
        const std::uint32_t rd = (w >> 12) & 0xF;
        // The load goes through the monitor on behalf of this core, which is what lets a
        // store-exclusive find out later whether it may still take place.
        exclusive_monitor *monitor = s.monitor();
        switch (r->kind) {
        case 105:
            s.reg[rd] = monitor->exclusive_read_32(s.owner(), address);
            break;
        case 109:
            s.reg[rd] = monitor->exclusive_read_8(s.owner(), address);
            break;
        case 188:
            s.reg[rd] = monitor->exclusive_read_16(s.owner(), address);
            break;
        default: {
            const std::uint64_t v = monitor->exclusive_read_64(s.owner(), address);
            s.reg[rd] = static_cast<std::uint32_t>(v);
            s.reg[(rd + 1) & 0xF] = static_cast<std::uint32_t>(v >> 32);
            break;
        }
        }
        if (rd == 15) {
            named = nullptr;
            goto leave;
        }
        goto next;
    }

    case 53:
    case 54:
    case 187:
    case 189: { // strex, strexb, strexd, strexh
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t address = s.reg[(w >> 16) & 0xF];
        const std::uint32_t rt = w & 0xF;
        exclusive_monitor *monitor = s.monitor();
        bool stored;
        switch (r->kind) {
        case 53:
            stored = monitor->exclusive_write_32(s.owner(), address, s.reg[rt]);
            break;
        case 54:
            stored = monitor->exclusive_write_8(s.owner(), address, static_cast<std::uint8_t>(s.reg[rt]));
            break;
        case 189:
            stored = monitor->exclusive_write_16(s.owner(), address, static_cast<std::uint16_t>(s.reg[rt]));
            break;
        default: {
            const std::uint64_t lo = s.reg[rt], hi = s.reg[(rt + 1) & 0xF];
            const std::uint64_t v = s.big_endian() ? (lo << 32 | hi) : (hi << 32 | lo);
            stored = monitor->exclusive_write_64(s.owner(), address, v);
            break;
        }
        }
        // The status register gets 0 for a store that took place and 1 for one that did not, after
        // which guest code normally starts again from the load.
        s.reg[(w >> 12) & 0xF] = stored ? 0 : 1;
        goto next;
    }

    case kind_clrex:
        // CLREX has no conditional form, so no condition is tested.
        s.monitor()->clear_exclusive();
        goto next;

    case kind_bbl:
    handle_bbl: {
        auto *r = static_cast<bbl_inst *>(rec);
        // Reached from the switch or from fused_second, with R15 at the branch. It leaves with a
        // slot named, which lookup checks before it turns to the maps.
        if (!condition_passed(s, r->cond)) {
            pc += 4;
            named = &r->fall_through;
            goto leave;
        }
        if (r->L)
            s.reg[14] = pc + 4;
        pc = pc + 8 + static_cast<std::uint32_t>(r->offset);
        named = &r->taken;
        goto leave;
    }

    case kind_bx:
    case kind_bxj: {
        auto *r = static_cast<bx_inst *>(rec);
        // The block is left even when the condition fails, and the next instruction is then
        // reached as the start of a block.
        if (!condition_passed(s, r->cond)) {
            pc += r->inst_size;
            named = nullptr;
            goto leave;
        }
        // R15 as the source gives an address with bit 0 clear, so the branch goes to ARM state.
        const std::uint32_t target = r->Rm == 15 ? pc + 2 * r->inst_size : s.reg[r->Rm];
        s.t_flag = target & 1;
        pc = target & ~1u;
        // The target can differ each time, so the slot remembers the last one and lookup compares
        // it with R15 before use. Repeated returns to the same place then skip the maps.
        named = &r->slot;
        goto leave;
    }

    case kind_blx_imm:
    case kind_blx_reg: {
        auto *r = static_cast<generic_inst *>(rec);
        const std::uint32_t w = r->inst;
        // The register and immediate encodings share this case and are told apart by their bits;
        // only the register form has a condition.
        if (((w >> 20) & 0xFF) == 0x12 && ((w >> 4) & 0xF) == 3) {
            if (!condition_passed(s, r->cond)) {
                pc += r->inst_size;
                named = nullptr;
                goto leave;
            }
            // Read before R14 is overwritten, because the target register may be R14. The return
            // address carries the present T flag in bit 0, so that a later BX comes back to the
            // right state.
            const std::uint32_t target = s.reg[w & 0xF];
            s.reg[14] = (pc + r->inst_size) | s.t_flag;
            s.t_flag = target & 1;
            pc = target & ~1u;
        } else {
            // Sign-extends the 24-bit field and multiplies it by 4 in one step: 0xFFFFFF gives -4.
            // Bit 24 adds a further 2, so that targets between words can be reached, as this form
            // switches to Thumb.
            const std::int32_t offset = static_cast<std::int32_t>((w & 0xFFFFFF) << 8) >> 6;
            s.reg[14] = pc + 4;
            s.t_flag = 1;
            pc = pc + 8 + static_cast<std::uint32_t>(offset) + (((w >> 24) & 1) << 1);
        }
        named = nullptr;
        goto leave;
    }

    case kind_thumb_b: {
        auto *r = static_cast<thumb_branch_inst *>(rec);
        pc = pc + 4 + static_cast<std::uint32_t>(r->imm);
        named = &r->taken;
        goto leave;
    }

    case kind_thumb_bcond:
    handle_thumb_bcond: {
        auto *r = static_cast<thumb_branch_inst *>(rec);
        if (condition_passed(s, r->branch_cond)) {
            pc = pc + 4 + static_cast<std::uint32_t>(r->imm);
            named = &r->taken;
        } else {
            pc += 2;
            named = &r->fall_through;
        }
        goto leave;
    }

    case kind_thumb_bl_prefix: {
        auto *r = static_cast<thumb_branch_inst *>(rec);
        // First half of a long branch: R14 holds the partial target until the suffix adds the
        // rest. Because it is kept in a register, the pair works even when the run ends between
        // the two.
        s.reg[14] = pc + 4 + static_cast<std::uint32_t>(r->imm);
        goto next;
    }

    case kind_thumb_bl_suffix: {
        auto *r = static_cast<thumb_branch_inst *>(rec);
        // With the prefix at 0x1000 and immediates 0 and 0x10, R14 comes in as 0x1004, the target
        // is 0x1014 and the new return address 0x1005. The target is formed first, as R14 is both
        // source and destination.
        const std::uint32_t target = s.reg[14] + static_cast<std::uint32_t>(r->imm);
        s.reg[14] = (pc + 2) | 1;
        pc = target;
        named = &r->taken;
        goto leave;
    }

    case kind_thumb_blx_suffix: {
        auto *r = static_cast<thumb_branch_inst *>(rec);
        const std::uint32_t target = s.reg[14] + static_cast<std::uint32_t>(r->imm);
        s.reg[14] = (pc + 2) | 1;
        // This suffix goes to ARM state, so the target is rounded down to a word. Bit 0 set in R14
        // takes the return back to Thumb.
        s.t_flag = 0;
        pc = target & ~3u;
        named = nullptr;
        goto leave;
    }

    case kind_cps: {
        auto *r = static_cast<generic_inst *>(rec);
        // User mode may change neither the mode nor the interrupt masks, so the instruction does
        // nothing there.
        if (s.mode == user_mode)
            goto next;
        const std::uint32_t w = r->inst;
        // Bit 19 says that masks change and bit 18 whether they are set or cleared; bits 8, 7 and
        // 6 of the word select the same bits of the CPSR.
        if ((w >> 19) & 1) {
            const std::uint32_t mask = ((w >> 8) & 1) << 8 | ((w >> 7) & 1) << 7 | ((w >> 6) & 1) << 6;
            if ((w >> 18) & 1)
                s.cpsr |= mask;
            else
                s.cpsr &= ~mask;
        }
        // Bit 17 asks for a new mode, independently of any change to the masks.
        if ((w >> 17) & 1) {
            const std::uint32_t new_mode = w & 0x1F;
            s.change_mode(new_mode);
        }
        goto next;
    }

    case kind_setend: {
        auto *r = static_cast<generic_inst *>(rec);
        // Bit 9 of the word is copied to bit 9 of the CPSR, the E flag for the byte order of data.
        // The instruction is unconditional.
        const bool be = (r->inst >> 9) & 1;
        if (be)
            s.cpsr |= 0x200;
        else
            s.cpsr &= ~0x200u;
        LOG_WARN(cpu_dyncom, "SETEND {} executed", be ? "BE" : "LE");
        goto next;
    }

    case 142: { // mrs
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // Bit 22 selects the SPSR. For the CPSR the cached flags and T must be folded in first, or
        // the guest would read old ones.
        if ((w >> 22) & 1) {
            s.reg[(w >> 12) & 0xF] = s.spsr_current;
        } else {
            fold_flags(s);
            s.reg[(w >> 12) & 0xF] = s.cpsr;
        }
        goto next;
    }

    case 143:
    case 173:
    case 174:
    case 175:
    case 176:
    case 177: { // msr
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // Bit 25 marks an immediate, rotated as in the data-processing forms; otherwise the value
        // comes from a register.
        const std::uint32_t value =
            (w & (1u << 25)) ? std::rotr(w & 0xFF, static_cast<int>(((w >> 8) & 0xF) * 2)) : s.reg[w & 0xF];
        // Each of the field bits 19..16 opens one byte for writing: bit 19 alone gives 0xFF000000.
        std::uint32_t byte_mask = 0;
        for (int i = 0; i < 4; i++)
            if ((w >> (16 + i)) & 1)
                byte_mask |= 0xFFu << (8 * i);
        if ((w >> 22) & 1) {
            // User and System mode have no SPSR, so the write is dropped there.
            if (s.mode != user_mode && s.mode != system_mode) {
                const std::uint32_t mask = byte_mask & 0xF90F03FFu;
                s.spsr_current = (s.spsr_current & ~mask) | (value & mask);
            }
            goto next;
        }
        // The write may cover only some of the bits, so the others have to be current before the
        // merge; load_flags below takes the merged flags back.
        fold_flags(s);
        if (s.mode == user_mode) {
            // The mode bits, the interrupt masks and T lie outside this mask, so User code cannot
            // change them here.
            const std::uint32_t mask = byte_mask & 0xF80F0200u;
            s.cpsr = (s.cpsr & ~mask) | (value & mask);
        } else {
            // A privileged write that would set T or bit 24 is dropped as a whole, and no bit of
            // the CPSR changes.
            if (value & byte_mask & 0x01000020u) {
                LOG_DEBUG(cpu_dyncom, "inst is {:x}", w);
                goto next;
            }
            const std::uint32_t mask = byte_mask & 0xF80F03DFu;
            s.cpsr = (s.cpsr & ~mask) | (value & mask);
            // The write may have covered the mode bits, so the mode is applied through change_mode
            // and not by the bits alone.
            s.change_mode(s.cpsr & 0x1F);
        }
        load_flags(s);
        goto next;
    }

    case kind_swi: {
        auto *r = static_cast<generic_inst *>(rec);
        // R15 moves past the instruction before the call, so the handler sees the return address.
        // A failed condition therefore goes to advance and not to next.
        pc += r->inst_size;
        if (!condition_passed(s, r->cond))
            goto advance;
        const std::uint32_t advanced = pc;
        // The handler may read or replace the CPSR, so the flags are folded before the call and
        // loaded after it.
        fold_flags(s);
        // The call may lower the budget (a stop, or a charge for what it cost).
        s.call_svc(r->inst & 0xFFFFFF);
        // A reservation does not outlive a system call: an exclusive sequence that spans one has
        // to start again from its load.
        s.monitor()->clear_exclusive();
        load_flags(s);
        // A changed R15 means that the handler sent the guest elsewhere, so the rest of this block
        // does not apply.
        if (pc != advanced) {
            named = nullptr;
            goto leave;
        }
        goto advance;
    }

    case kind_bkpt: {
        auto *r = static_cast<generic_inst *>(rec);
        const std::uint32_t w = r->inst;
        LOG_DEBUG(cpu_dyncom, "Breakpoint instruction hit. Immediate: {:#010X}", ((w >> 8) & 0xFFF) << 4 | (w & 0xF));
        fold_flags(s);
        // R15 names the breakpoint itself while the callback runs. Comparing afterwards shows
        // whether the callback moved the guest; if it did not, the instruction is passed over.
        const std::uint32_t here = pc;
        s.core->exception_callback(exception_type::breakpoint, here);
        load_flags(s);
        // Stopped, or left for the run to step over the instruction at R15.
        if (s.budget.load(std::memory_order_relaxed) == 0 || s.core->step_over)
            goto exit;
        if (pc != here) {
            named = nullptr;
            goto leave;
        }
        goto next;
    }

    case 171: { // mrc
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // CP15 is the only coprocessor besides the VFP; what it does not serve is undefined.
        const std::optional<std::uint32_t> value =
            ((w >> 8) & 0xF) == 15 ? s.read_cp15((w >> 16) & 0xF, (w >> 21) & 7, w & 0xF, (w >> 5) & 7)
                                   : std::nullopt;
        if (!value)
            goto undefined;
        const std::uint32_t rt = (w >> 12) & 0xF;
        // With R15 as the destination only the top four bits are used, as N, Z, C and V. The loop
        // tests s.nzcv, so it is set along with s.cpsr.
        if (rt == 15) {
            s.cpsr = (s.cpsr & 0x0FFFFFFF) | (*value & 0xF0000000u);
            s.nzcv = *value >> 28;
        } else {
            s.reg[rt] = *value;
        }
        goto next;
    }

    case 172: { // mcr
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rt = (w >> 12) & 0xF;
        // A write that CP15 does not accept is undefined, like one to another coprocessor. R15 as
        // the source reads as the instruction's address plus 8.
        if (((w >> 8) & 0xF) != 15 ||
            !s.write_cp15(rt == 15 ? pc + 8 : s.reg[rt], (w >> 16) & 0xF, (w >> 21) & 7, w & 0xF, (w >> 5) & 7))
            goto undefined;
        goto next;
    }

    case 128:
    case 129:   // mcrr, mrrc
    case 184:
    case 185:   // stc, ldc
    case kind_cdp:
        // No coprocessor serves these: the guest sees an undefined instruction.
        if (!condition_passed(s, rec->cond))
            goto next;
        goto undefined;

    case kind_pld:
    case 190:
        // Nothing in the guest's state changes, so neither a condition nor an operand is looked
        // at.
        goto next;

    case 191:
    case 192:
    case 193:
    case 194: {
        static constexpr const char *messages[4] = {"YIELD executed.", "WFE executed.", "WFI executed.",
                                                    "SEV executed."};
        if (!condition_passed(s, rec->cond))
            goto next;
        // The hints are only traced: the run goes on with the next instruction and does not wait.
        LOG_TRACE(cpu_dyncom, "{}", messages[rec->kind - 191]);
        goto next;
    }

    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 11: case 12: case 13: case 14: case 15: case 16: case 18: { // VFP data processing
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t fpscr = s.vfp_sys[vfp_fpscr];
        const std::uint32_t word = (w & 0x100) ? vfp_dyncom_double(s, w, fpscr) : vfp_dyncom_single(s, w, fpscr);
        if (word == 0xFFFFFFFF) // a VFPv3 form this unit does not implement: undefined, as on a VFPv2 part
            goto undefined;
        if (word != 0)
            vfp_dyncom_merge(s, word, w, fpscr);
        goto next;
    }

    case kind_vmovbrs: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t t = (w >> 12) & 0xF;
        // The lowest bit of the single register's number sits apart, at bit 7 of the word. Bit 20
        // gives the direction of the move.
        const int n = static_cast<int>(((w >> 16) & 0xF) << 1 | ((w >> 7) & 1));
        vfp_move_single(s, (w >> 20) & 1, static_cast<int>(t), n, s.reg[t]);
        goto next;
    }

    case kind_vmsr: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t value = s.reg[(w >> 12) & 0xF];
        // Bits 19..16 name the system register. Only the FPSCR can be written from User mode;
        // other writes there, and writes to registers not listed, are ignored.
        switch ((w >> 16) & 0xF) {
        case 1:
            s.vfp_sys[vfp_fpscr] = value;
            break;
        case 8:
            if (s.mode != user_mode)
                s.vfp_sys[vfp_fpexc] = value;
            break;
        case 9:
            if (s.mode != user_mode)
                s.vfp_sys[vfp_fpinst] = value;
            break;
        case 10:
            if (s.mode != user_mode)
                s.vfp_sys[vfp_fpinst2] = value;
            break;
        default:
            break;
        }
        goto next;
    }

    case kind_vmrs: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const std::uint32_t rt = (w >> 12) & 0xF;
        const bool privileged = s.mode != user_mode;
        // Stays -1 for a register that is not listed or that the present mode may not read; the
        // instruction then changes nothing.
        int source = -1;
        switch ((w >> 16) & 0xF) {
        case 0:
            source = vfp_fpsid;
            break;
        case 1:
            source = vfp_fpscr;
            break;
        case 6:
            source = vfp_mvfr1;
            break;
        case 7:
            source = vfp_mvfr0;
            break;
        case 8:
            source = privileged ? vfp_fpexc : -1;
            break;
        case 9:
            source = privileged ? vfp_fpinst : -1;
            break;
        case 10:
            source = privileged ? vfp_fpinst2 : -1;
            break;
        default:
            break;
        }
        if (source < 0)
            goto next;
        // R15 as the destination means the flags: the top four bits of the FPSCR, where a VFP
        // compare leaves its result, become N, Z, C and V. With another source nothing happens.
        if (rt == 15) {
            if (source == vfp_fpscr) {
                const std::uint32_t v = s.vfp_sys[vfp_fpscr];
                s.nzcv = v >> 28;
            }
            goto next;
        }
        s.reg[rt] = s.vfp_sys[source];
        goto next;
    }

    case kind_vmovbrc:
    case kind_vmovbcr: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        // Bit 7 is the top bit of the double register's number, and bit 21 picks its upper word:
        // d3 with bit 21 set is word 7.
        const std::uint32_t d = ((w >> 7) & 1) << 4 | ((w >> 16) & 0xF);
        const std::uint32_t word = 2 * d + ((w >> 21) & 1);
        const std::uint32_t t = (w >> 12) & 0xF;
        if (r->kind == kind_vmovbrc)
            s.ext_reg[word] = s.reg[t];
        else
            s.reg[t] = s.ext_reg[word];
        goto next;
    }

    case kind_vmovbrrss:
    case kind_vmovbrrd: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        const std::uint32_t w = r->inst;
        const bool to_arm = (w >> 20) & 1;
        const int t = static_cast<int>((w >> 12) & 0xF), t2 = static_cast<int>((w >> 16) & 0xF);
        // Bit 5 is the lowest bit of the single register's number but the highest of the double's.
        // Bit 20 chooses the direction.
        if (r->kind == kind_vmovbrrss)
            vfp_move_single_pair(s, to_arm, t, t2, static_cast<int>((w & 0xF) << 1 | ((w >> 5) & 1)), s.reg[t],
                                 s.reg[t2]);
        else
            vfp_move_double(s, to_arm, t, t2, static_cast<int>(((w >> 5) & 1) << 4 | (w & 0xF)), s.reg[t],
                            s.reg[t2]);
        goto next;
    }

    case kind_vstr:
    case kind_vldr:
    case kind_vpush:
    case kind_vpop:
    case kind_vstm:
    case kind_vldm: {
        auto *r = static_cast<generic_inst *>(rec);
        if (!condition_passed(s, r->cond))
            goto next;
        vfp_load_store(s, r->kind, r->inst, r->inst_size);
        goto next;
    }

    // Not guest instructions: they add the instructions of the iterations they
    // ran, so that the executed count is the same with and without them.
    case kind_copy_fill_loop:
        // The last argument is the count before this record, from which the helper can tell how
        // much budget is left. What it returns moves count, which stands for the block's end,
        // further on by the iterations that ran.
        count += run_copy_fill_loop(s, *static_cast<copy_fill_inst *>(rec),
                                    static_cast<std::uint32_t>(count - rec->remaining));
        goto advance;

    case kind_counted_loop:
        count += run_counted_loop(s, *static_cast<counted_loop_inst *>(rec),
                                  static_cast<std::uint32_t>(count - rec->remaining));
        goto advance;

    default: // kinds the decoder never produces
        goto undefined;
    }

undefined:
    // R15 still holds the instruction's address, which the exception reports, and the CPSR is
    // completed before the handler can read it.
    fold_flags(s);
    s.raise_exception(exception_type::undefined_instruction, pc);
    goto exit;

next:
    // The ordinary end of a case: R15 becomes the address of the following instruction, whether or
    // not the condition held.
    pc = rec->address + rec->inst_size;
advance:
    // Entered directly by cases that have set R15 themselves. The step uses the record's stored
    // size, since records of different types arrive here.
    rec = reinterpret_cast<inst_base *>(reinterpret_cast<std::uint8_t *>(rec) + rec->size);
    if (reinterpret_cast<std::uintptr_t>(rec) >= s.stop_limit)
        goto exit_before_record;
    {
        // A call out of the core (an SVC) may have lowered the budget, and a
        // loop record may have run up to it.
        const std::uint64_t budget = s.budget.load(std::memory_order_relaxed);
        // count holds the block's end, so a value within the budget needs no further test.
        // Otherwise run is what was executed before this record: with count 120, 10 remaining and
        // a budget lowered to 112, run is 110 and the block may go on for 2 instructions.
        if (count > budget) {
            const std::uint64_t run = count - rec->remaining;
            if (run >= budget)
                goto exit_before_record;
            s.stop_limit = reinterpret_cast<std::uintptr_t>(record_after(rec, budget - run));
        }
    }
    goto *table[rec->handler];

// The run ends before the record.
exit_before_record:
    // The whole remainder is taken back, this record included. R15 is set to the record because
    // the fast handlers leave it behind, and the next run starts there.
    count -= rec->remaining;
    pc = rec->address;
    goto finish;
// The run ends with the record, which ran or raised an exception.
exit:
    // Here the record itself counts as run, so one less is taken back.
    count -= rec->remaining - 1u;
finish:
    // After a stop on a fault R15 comes from fault_pc, since by now it may be out of date or past
    // that instruction. The mark is cleared so that the next run does not act on it again.
    if (s.stopped_on_fault) {
        pc = s.fault_pc;
        s.stopped_on_fault = false;
    }
    // Callers read s.cpsr from here on, so the cached flags go back into it.
    fold_flags(s);
    // Whatever ended the run, no budget is left over; the next run needs a new one before it can
    // enter a block.
    s.budget.store(0, std::memory_order_relaxed);
    *executed = static_cast<std::uint32_t>(count);
    return static_cast<std::uint32_t>(count);
#undef DISPATCH_AFTER
#undef FAST_NEXT
#undef FAST_DP
#undef FAST_LOAD
#undef FAST_STORE
}

} // namespace ulmaro::arm
