// The soravel general path: carries out one decoded instruction on the core's
// state, reaching memory through the TLB and the callbacks.

#include <atomic>
#include <bit>

#include "cpu/dyncom/vfp/vfp.h"
#include "cpu/soravel/soravel_interpreter.h"

namespace ulmaro::arm::soravel {

namespace {

// The field must be narrower than 32 bits, because the mask is built by shifting 1u by its width.
constexpr std::uint32_t bits(std::uint32_t w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

constexpr std::uint32_t flag_n = 1u << 31, flag_z = 1u << 30,
                        flag_q = 1u << 27;

// Moves the field's top bit to bit 31 and shifts back arithmetically: sign_extend(0xFFFFFE, 24) is
// -2. Bits above the field are dropped, so callers need not mask them.
constexpr std::int32_t sign_extend(std::uint32_t v, int width) {
    return static_cast<std::int32_t>(v << (32 - width)) >> (32 - width);
}

// Replaces N and Z only; C, V and the other status bits keep their values.
void set_nz(std::uint32_t &cpsr, std::uint32_t result) {
    cpsr = (cpsr & ~(flag_n | flag_z)) | (result & flag_n) | (result == 0 ? flag_z : 0);
}

// Clamps to a signed range of bits_ bits: 200 at width 8 becomes 127. The saturated flag is set
// but never cleared, so a caller can pass one flag through several clamps. The 64-bit input lets
// width 32 work as well.
std::int32_t signed_saturate(std::int64_t v, int bits_, bool &saturated) {
    const std::int64_t max = (std::int64_t{1} << (bits_ - 1)) - 1, min = -(std::int64_t{1} << (bits_ - 1));
    if (v > max) {
        saturated = true;
        return static_cast<std::int32_t>(max);
    }
    if (v < min) {
        saturated = true;
        return static_cast<std::int32_t>(min);
    }
    return static_cast<std::int32_t>(v);
}

// Negative input becomes 0, and a width of 0 is valid: its maximum is 0, so any other value
// saturates.
std::uint32_t unsigned_saturate(std::int64_t v, int bits_, bool &saturated) {
    const std::int64_t max = (std::int64_t{1} << bits_) - 1;
    if (v > max) {
        saturated = true;
        return static_cast<std::uint32_t>(max);
    }
    if (v < 0) {
        saturated = true;
        return 0;
    }
    return static_cast<std::uint32_t>(v);
}

// One instruction's view of the core: r points at the live registers, and address and size
// describe the instruction itself. execute_kind fills it by position, so the order of the fields
// matters. The single, block, halfword and doubleword transfers and swap settle the PC themselves;
// the helpers reached through a break in execute_kind leave that to the next() at its end.
struct executor {
    interpreter &cpu;
    std::uint32_t *r;
    std::uint32_t w;
    std::uint32_t address;
    std::uint32_t size;

    std::uint32_t &cpsr() { return r[reg_cpsr]; }
    bool thumb() const { return r[reg_cpsr] & cpsr_t; }
    // An instruction reads the PC two instructions ahead: address + 8 for size 4, address + 4 for
    // size 2.
    std::uint32_t pc_value() const { return address + 2 * size; }
    std::uint32_t reg(std::uint32_t n) const { return n == 15 ? pc_value() : r[n]; }
    // R15 as a base register reads word-aligned in Thumb state.
    std::uint32_t base(std::uint32_t n) const { return n == 15 ? pc_value() & ~3u : r[n]; }
    void next() { r[15] = address + size; }

    // Bit 0 of the target selects the state and is not part of the address: 0x8001 continues in
    // Thumb at 0x8000. An ARM target loses both low bits, so 0x8002 also continues at 0x8000.
    void branch_interworking(std::uint32_t value) {
        if (value & 1) {
            cpsr() |= cpsr_t;
            r[15] = value & ~1u;
        } else {
            cpsr() &= ~cpsr_t;
            r[15] = value & ~3u;
        }
    }

    // The stop is requested before the callback runs, so the callback already sees it set. The PC
    // is not moved here.
    void undefined() {
        cpu.stop_requested.exchange(1);
        cpu.exception_callback(exception_type::undefined_instruction, address);
    }

    void single_transfer();
    void block_transfer();
    void halfword_transfer();
    void doubleword_transfer();
    void multiply_long();
    void halfword_multiply();
    void parallel_add_sub();
    void saturate();
    void saturating_add_sub();
    void extend();
    void dual_multiply() { execute_dual_multiply(w, r, &cpsr()); }
    void load_exclusive();
    void store_exclusive();
    void vfp_transfer(bool is_vldr);
    void swap();
};

void executor::single_transfer() {
    const std::uint32_t rn = bits(w, 19, 16), rt = bits(w, 15, 12);
    std::uint32_t offset;
    if (w & (1u << 25)) {
        // The shifter's carry is dropped, since address arithmetic leaves the flags alone.
        std::uint32_t carry = 0;
        offset = barrel_shift(reg(w & 0xF), bits(w, 6, 5), bits(w, 11, 7), true, &carry);
    } else {
        offset = w & 0xFFF;
    }
    const bool p = w & (1u << 24), wb = w & (1u << 21);
    const std::uint32_t b = base(rn);
    const std::uint32_t updated = (w & (1u << 23)) ? b + offset : b - offset;
    // Read before the write-back below, so a store whose source is also its base stores the old
    // base.
    const std::uint32_t value = reg(rt);
    // Post-indexed forms update the base even without the W bit. Doing so ahead of the access lets
    // a load into the base register win over the updated address.
    if (!p || wb) {
        r[rn] = updated;
    }
    // Pre-indexed forms access the updated address, post-indexed ones the original base.
    const std::uint32_t a = p ? updated : b;
    if (w & (1u << 20)) {
        const std::uint32_t loaded = (w & (1u << 22)) ? cpu.read_8(a) : cpu.read_32(a);
        // Loading the PC is a branch that may switch state, so next() must not run after it.
        if (rt == 15) {
            branch_interworking(loaded);
            return;
        }
        r[rt] = loaded;
    } else if (w & (1u << 22)) {
        cpu.write_8(a, value);
    } else {
        cpu.write_32(a, value);
    }
    next();
}

// Registers move in ascending number to ascending addresses whatever the direction, so each mode
// first works out its lowest address. The list must not be empty, which the decoder checks.
void executor::block_transfer() {
    const std::uint32_t rn = bits(w, 19, 16);
    const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(w & 0xFFFF));
    const std::uint32_t old = r[rn];
    std::uint32_t a;
    // P and U select the mode. For three registers and a base of 0x1000, the first address is
    // 0xFF8 (decrement after), 0x1000 (increment after), 0xFF4 (decrement before) or 0x1004
    // (increment before).
    switch (bits(w, 24, 23)) {
    case 0: a = old - 4 * n + 4; break;
    case 1: a = old; break;
    case 2: a = old - 4 * n; break;
    default: a = old + 4; break;
    }
    // The base is updated before the loop, so a load that lists the base overwrites this value; a
    // store that lists it uses the saved old value instead.
    if (w & (1u << 21)) {
        r[rn] = (w & (1u << 23)) ? old + 4 * n : old - 4 * n;
    }
    const bool load = w & (1u << 20);
    bool loaded_pc = false;
    std::uint32_t pc = 0;
    for (std::uint32_t i = 0; i < 16; i++) {
        if (!((w >> i) & 1)) {
            continue;
        }
        if (load) {
            const std::uint32_t v = cpu.read_32(a);
            // The loaded PC is held back until the loop ends, because branching through it may
            // also change the instruction set state.
            if (i == 15) {
                loaded_pc = true;
                pc = v;
            } else {
                r[i] = v;
            }
        } else {
            cpu.write_32(a, i == rn ? old : reg(i));
        }
        a += 4;
    }
    if (loaded_pc) {
        branch_interworking(pc);
        return;
    }
    next();
}

void executor::halfword_transfer() {
    const std::uint32_t rn = bits(w, 19, 16), rt = bits(w, 15, 12);
    // The immediate offset is split: bits 11-8 hold its high half and bits 3-0 its low half.
    // Otherwise the low four bits name an offset register.
    const std::uint32_t offset = (w & (1u << 22)) ? (bits(w, 11, 8) << 4 | (w & 0xF)) : reg(w & 0xF);
    const bool p = w & (1u << 24), wb = w & (1u << 21);
    const std::uint32_t b = base(rn);
    const std::uint32_t updated = (w & (1u << 23)) ? b + offset : b - offset;
    const std::uint32_t value = reg(rt);
    if (!p || wb) {
        r[rn] = updated;
    }
    const std::uint32_t a = p ? updated : b;
    // Selects the loaded type: 1 is an unsigned halfword, 2 a signed byte, 3 a signed halfword. A
    // signed byte of 0x80 loads as 0xFFFFFF80. Stores arrive only with 1, as the decoder lets no
    // other store through.
    const std::uint32_t op = bits(w, 6, 5);
    if (w & (1u << 20)) {
        std::uint32_t loaded;
        if (op == 1) {
            loaded = cpu.read_16(a);
        } else if (op == 2) {
            loaded = static_cast<std::uint32_t>(sign_extend(cpu.read_8(a), 8));
        } else {
            loaded = static_cast<std::uint32_t>(sign_extend(cpu.read_16(a), 16));
        }
        if (rt == 15) {
            branch_interworking(loaded);
            return;
        }
        r[rt] = loaded;
    } else {
        cpu.write_16(a, value);
    }
    next();
}

// Moves the pair rt, rt + 1 with the lower register at the lower address. The decoder admits only
// an even rt up to 12, so rt + 1 is at most 13 and neither half can be the PC.
void executor::doubleword_transfer() {
    const std::uint32_t rn = bits(w, 19, 16), rt = bits(w, 15, 12);
    const std::uint32_t offset = (w & (1u << 22)) ? (bits(w, 11, 8) << 4 | (w & 0xF)) : reg(w & 0xF);
    const bool p = w & (1u << 24), wb = w & (1u << 21);
    const std::uint32_t b = base(rn);
    const std::uint32_t updated = (w & (1u << 23)) ? b + offset : b - offset;
    // Both store values are taken before the write-back, in case the base is one of the pair.
    const std::uint32_t v0 = reg(rt), v1 = reg(rt + 1);
    if (!p || wb) {
        r[rn] = updated;
    }
    const std::uint32_t a = p ? updated : b;
    // Bit 5 set means store; bit 20 is clear in both directions.
    if (w & 0x20) {
        cpu.write_32(a, v0);
        cpu.write_32(a + 4, v1);
    } else {
        const std::uint32_t lo = cpu.read_32(a);
        const std::uint32_t hi = cpu.read_32(a + 4);
        r[rt] = lo;
        r[rt + 1] = hi;
    }
    next();
}

// Bit 22 selects the signed product and bit 21 adds the old hi:lo pair, wrapping modulo 2^64. For
// 0xFFFFFFFF times 2, hi becomes 0xFFFFFFFF when signed and 1 when unsigned, while lo is
// 0xFFFFFFFE in both.
void executor::multiply_long() {
    const std::uint32_t lo = bits(w, 15, 12), hi = bits(w, 19, 16);
    std::uint64_t result;
    if (w & (1u << 22)) {
        result = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(r[w & 0xF])) *
                                            static_cast<std::int32_t>(r[bits(w, 11, 8)]));
    } else {
        result = static_cast<std::uint64_t>(r[w & 0xF]) * r[bits(w, 11, 8)];
    }
    if (w & (1u << 21)) {
        result += static_cast<std::uint64_t>(r[hi]) << 32 | r[lo];
    }
    r[lo] = static_cast<std::uint32_t>(result);
    r[hi] = static_cast<std::uint32_t>(result >> 32);
    if (w & (1u << 20)) {
        // N is bit 63 and Z covers all 64 bits, so set_nz, which sees one word, would not do here.
        cpsr() = (cpsr() & ~(flag_n | flag_z)) | ((result >> 63) ? flag_n : 0) | (result == 0 ? flag_z : 0);
    }
}

// Multiplies signed halfwords, with bits 5 and 6 choosing the upper or lower half of each operand.
// A product is at most 2^30 in magnitude, so x * y cannot overflow an int.
void executor::halfword_multiply() {
    const std::uint32_t rd = bits(w, 19, 16), ra = bits(w, 15, 12);
    const std::uint32_t m = r[w & 0xF], s = r[bits(w, 11, 8)];
    const std::int32_t x = static_cast<std::int16_t>((w & 0x20) ? m >> 16 : m);
    const std::int32_t y = static_cast<std::int16_t>((w & 0x40) ? s >> 16 : s);
    switch (bits(w, 22, 21)) {
    case 0: {
        const std::int64_t sum = static_cast<std::int64_t>(x * y) + static_cast<std::int32_t>(r[ra]);
        // Q records that the accumulation overflowed, but the stored result still wraps. Q is only
        // ever set here, never cleared.
        if (sum != static_cast<std::int32_t>(sum)) {
            cpsr() |= flag_q;
        }
        r[rd] = static_cast<std::uint32_t>(sum);
        break;
    }
    // Word by halfword: the 48-bit product loses its low 16 bits. Bit 5 does not pick a half of m
    // here; when set, it leaves out the accumulation.
    case 1: {
        const std::int64_t product = static_cast<std::int64_t>(static_cast<std::int32_t>(m)) *
                                     static_cast<std::int16_t>((w & 0x40) ? s >> 16 : s);
        const std::int32_t high = static_cast<std::int32_t>(product >> 16);
        if (w & 0x20) {
            r[rd] = static_cast<std::uint32_t>(high);
        } else {
            const std::int64_t sum = static_cast<std::int64_t>(high) + static_cast<std::int32_t>(r[ra]);
            if (sum != static_cast<std::int32_t>(sum)) {
                cpsr() |= flag_q;
            }
            r[rd] = static_cast<std::uint32_t>(sum);
        }
        break;
    }
    // Accumulates into the 64-bit pair rd:ra. It wraps without touching Q.
    case 2: {
        std::uint64_t acc = static_cast<std::uint64_t>(r[rd]) << 32 | r[ra];
        acc += static_cast<std::uint64_t>(static_cast<std::int64_t>(x * y));
        r[ra] = static_cast<std::uint32_t>(acc);
        r[rd] = static_cast<std::uint32_t>(acc >> 32);
        break;
    }
    default:
        r[rd] = static_cast<std::uint32_t>(x * y);
        break;
    }
}

// Splits the operands into two halfword or four byte lanes and passes each through the lane
// lambda, which computes the result and collects the GE bits. The decoder rejects prefixes with
// both low bits clear, so variant is 1 to 3.
void executor::parallel_add_sub() {
    const std::uint32_t prefix = bits(w, 22, 20), op = bits(w, 7, 5);
    const std::uint32_t a = reg(bits(w, 19, 16)), b = reg(w & 0xF);
    const bool is_signed = prefix < 4;
    const std::uint32_t variant = prefix & 3;  // 1 plain, 2 saturating, 3 halving
    std::uint32_t result = 0, ge = 0;
    auto lane = [&](std::int32_t x, std::int32_t y, bool add, int width) -> std::uint32_t {
        std::int32_t v = add ? x + y : x - y;
        const std::uint32_t mask = (1u << width) - 1;
        bool flag;
        // GE means a non-negative result for signed lanes, a carry out for unsigned addition and
        // no borrow for unsigned subtraction. Unsigned byte lanes 0xFF + 0x01 give 0x100, so GE is
        // set and the lane holds 0.
        if (is_signed) {
            flag = v >= 0;
        } else {
            flag = add ? v >= (1 << width) : v >= 0;
        }
        if (variant == 2) {
            // Clamping in these forms does not set Q, so the flag is discarded.
            bool unused = false;
            v = is_signed ? signed_saturate(v, width, unused) : static_cast<std::int32_t>(unsigned_saturate(v, width, unused));
        } else if (variant == 3) {
            // Halves the full-precision sum before it is cut to the lane: 0xFF + 0x01 gives 0x80.
            // Negative values shift arithmetically.
            v >>= 1;
        }
        // Each lane pushes its bits in from the right, two for a halfword and one for a byte, so
        // callers must process the highest lane first. The order of the hi and lo initialisers
        // below depends on this.
        ge = ge << (width / 8) | (flag ? (width == 16 ? 3u : 1u) : 0u);
        return static_cast<std::uint32_t>(v) & mask;
    };
    auto h = [&](std::uint32_t v, int i) -> std::int32_t {
        const std::uint32_t x = (v >> (16 * i)) & 0xFFFF;
        return is_signed ? static_cast<std::int16_t>(x) : static_cast<std::int32_t>(x);
    };
    auto byte = [&](std::uint32_t v, int i) -> std::int32_t {
        const std::uint32_t x = (v >> (8 * i)) & 0xFF;
        return is_signed ? static_cast<std::int8_t>(x) : static_cast<std::int32_t>(x);
    };
    switch (op) {
    case 0: {
        const std::uint32_t hi = lane(h(a, 1), h(b, 1), true, 16), lo = lane(h(a, 0), h(b, 0), true, 16);
        result = hi << 16 | lo;
        break;
    }
    // Crossed operands: the upper lane adds b's lower half and the lower lane subtracts b's upper
    // half. Case 2 swaps the two operations.
    case 1: {
        const std::uint32_t hi = lane(h(a, 1), h(b, 0), true, 16), lo = lane(h(a, 0), h(b, 1), false, 16);
        result = hi << 16 | lo;
        break;
    }
    case 2: {
        const std::uint32_t hi = lane(h(a, 1), h(b, 0), false, 16), lo = lane(h(a, 0), h(b, 1), true, 16);
        result = hi << 16 | lo;
        break;
    }
    case 3: {
        const std::uint32_t hi = lane(h(a, 1), h(b, 1), false, 16), lo = lane(h(a, 0), h(b, 0), false, 16);
        result = hi << 16 | lo;
        break;
    }
    // Byte lanes: op 4 adds, and op 7, the other value the decoder passes, subtracts. The loop
    // runs downwards to keep the GE order.
    default: {
        const bool add = op == 4;
        for (int i = 3; i >= 0; i--) {
            result |= lane(byte(a, i), byte(b, i), add, 8) << (8 * i);
        }
        break;
    }
    }
    // Only the plain variant updates GE; execute_kind's case 32 later reads these bits to pick
    // bytes.
    if (variant == 1) {
        cpsr() = (cpsr() & ~0x000F0000u) | (ge & 0xF) << 16;
    }
    r[bits(w, 15, 12)] = result;
}

void executor::saturate() {
    const std::uint32_t rd = bits(w, 15, 12), rn = w & 0xF;
    const bool is_unsigned = w & (1u << 22);
    bool saturated = false;
    // This test separates the form that shifts and clamps one word from the one that clamps two
    // halfwords on their own.
    if ((w & 0x30) == 0x10) {
        const std::uint32_t sat = bits(w, 20, 16);
        std::uint32_t amount = bits(w, 11, 7);
        std::int32_t v;
        if (w & 0x40) {
            // A right shift encoded as 0 stands for 32. Shifting by 31 gives the same result, a
            // word filled with the sign bit.
            v = static_cast<std::int32_t>(r[rn]) >> (amount == 0 ? 31 : amount);
        } else {
            v = static_cast<std::int32_t>(r[rn] << amount);
        }
        // The signed width is the field plus one, giving 1 to 32, while the unsigned width is the
        // field itself and may be 0. An unsigned clamp to 8 bits turns 300 into 255 and sets Q.
        r[rd] = is_unsigned ? unsigned_saturate(v, static_cast<int>(sat), saturated)
                            : static_cast<std::uint32_t>(signed_saturate(v, static_cast<int>(sat) + 1, saturated));
    } else {
        const std::uint32_t sat = bits(w, 19, 16);
        std::uint32_t out = 0;
        for (int i = 0; i < 2; i++) {
            const std::int32_t v = static_cast<std::int16_t>(r[rn] >> (16 * i));
            const std::uint32_t s = is_unsigned
                                        ? unsigned_saturate(v, static_cast<int>(sat), saturated)
                                        : static_cast<std::uint32_t>(signed_saturate(v, static_cast<int>(sat) + 1, saturated));
            // The mask keeps the sign bits of a negative lower half out of the upper one.
            out |= (s & 0xFFFF) << (16 * i);
        }
        r[rd] = out;
    }
    if (saturated) {
        cpsr() |= flag_q;
    }
}

void executor::saturating_add_sub() {
    const std::uint32_t op = bits(w, 22, 21);
    bool saturated = false;
    std::int64_t n = static_cast<std::int32_t>(r[bits(w, 19, 16)]);
    const std::int64_t m = static_cast<std::int32_t>(r[w & 0xF]);
    // The doubling saturates on its own, and either clamp may set Q. With n = 0x60000000 and m =
    // -1, the doubled n clamps to 0x7FFFFFFF, and the sum is 0x7FFFFFFE with Q set.
    if (op & 2) {
        n = signed_saturate(2 * n, 32, saturated);
    }
    const std::int64_t v = (op & 1) ? m - n : m + n;
    r[bits(w, 15, 12)] = static_cast<std::uint32_t>(signed_saturate(v, 32, saturated));
    if (saturated) {
        cpsr() |= flag_q;
    }
}

void executor::extend() {
    const std::uint32_t op = bits(w, 22, 20), rn = bits(w, 19, 16);
    // The source is first rotated by 0, 8, 16 or 24 bits, which selects the byte or halfword to
    // extend.
    const std::uint32_t rot = bits(w, 11, 10) * 8;
    const std::uint32_t v = std::rotr(r[w & 0xF], static_cast<int>(rot));
    // Register 15 in this field means that nothing is added.
    const std::uint32_t add = rn == 15 ? 0 : r[rn];
    std::uint32_t result;
    switch (op) {
    case 0: {
        // The lanes are added separately, and a carry out of the lower one is masked away so that
        // it never reaches the upper half.
        const std::uint32_t lo = static_cast<std::uint32_t>(static_cast<std::int8_t>(v)) + add;
        const std::uint32_t hi = static_cast<std::uint32_t>(static_cast<std::int8_t>(v >> 16)) + (add >> 16);
        result = (hi << 16) | (lo & 0xFFFF);
        break;
    }
    case 2: result = static_cast<std::uint32_t>(static_cast<std::int8_t>(v)) + add; break;
    case 3: result = static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) + add; break;
    case 4: {
        const std::uint32_t lo = (v & 0xFF) + add;
        const std::uint32_t hi = ((v >> 16) & 0xFF) + (add >> 16);
        result = (hi << 16) | (lo & 0xFFFF);
        break;
    }
    case 6: result = (v & 0xFF) + add; break;
    default: result = (v & 0xFFFF) + add; break;
    }
    r[bits(w, 15, 12)] = result;
}

// Reads through the exclusive monitor, which store_exclusive later consults for the matching
// write. Bits 22-21 select the size: word, doubleword, byte or halfword. Values are byte-swapped
// here when the E bit is set.
void executor::load_exclusive() {
    const std::uint32_t a = r[bits(w, 19, 16)], rt = bits(w, 15, 12);
    const bool e = cpsr() & cpsr_e;
    switch (bits(w, 22, 21)) {
    case 0: {
        const std::uint32_t v = cpu.monitor->exclusive_read_32(&cpu, a);
        r[rt] = e ? common::byte_swap32(v) : v;
        break;
    }
    case 1: {
        const std::uint64_t v = cpu.monitor->exclusive_read_64(&cpu, a);
        std::uint32_t lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
        // Each word is swapped on its own, so the word at the lower address still goes to rt.
        if (e) {
            lo = common::byte_swap32(lo);
            hi = common::byte_swap32(hi);
        }
        r[rt] = lo;
        // The mask keeps the second register number within the 16 core registers.
        r[(rt + 1) & 15] = hi;
        break;
    }
    case 2: r[rt] = cpu.monitor->exclusive_read_8(&cpu, a); break;
    default: {
        const std::uint16_t v = cpu.monitor->exclusive_read_16(&cpu, a);
        r[rt] = e ? common::byte_swap16(v) : v;
        break;
    }
    }
}

void executor::store_exclusive() {
    const std::uint32_t a = r[bits(w, 19, 16)], rm = w & 0xF;
    const bool e = cpsr() & cpsr_e;
    bool stored;
    switch (bits(w, 22, 21)) {
    case 0: stored = cpu.monitor->exclusive_write_32(&cpu, a, e ? common::byte_swap32(r[rm]) : r[rm]); break;
    case 1: {
        std::uint32_t lo = r[rm], hi = r[(rm + 1) & 15];
        if (e) {
            lo = common::byte_swap32(lo);
            hi = common::byte_swap32(hi);
        }
        stored = cpu.monitor->exclusive_write_64(&cpu, a, static_cast<std::uint64_t>(hi) << 32 | lo);
        break;
    }
    case 2: stored = cpu.monitor->exclusive_write_8(&cpu, a, static_cast<std::uint8_t>(r[rm])); break;
    default: {
        const std::uint16_t v = static_cast<std::uint16_t>(r[rm]);
        stored = cpu.monitor->exclusive_write_16(&cpu, a, e ? common::byte_swap16(v) : v);
        break;
    }
    }
    // The guest reads 0 as success and 1 as failure. The status is written last, after address and
    // data have been read from the registers.
    r[bits(w, 15, 12)] = stored ? 0 : 1;
}

void executor::vfp_transfer(bool is_vldr) {
    const bool dbl = w & 0x100;
    const std::uint32_t imm8 = w & 0xFF, vd = bits(w, 15, 12), d = bits(w, 22, 22), rn = bits(w, 19, 16);
    // The extra bit d is the top bit of a double's number but the bottom bit of a single's. With d
    // = 1 and vd = 2, first is word 36 for a double and word 5 for a single.
    std::uint32_t count, first = dbl ? d * 32 + vd * 2 : vd * 2 + d;
    const std::uint32_t b = base(rn);
    std::uint32_t a, writeback = 0;
    if (is_vldr) {
        count = dbl ? 2 : 1;
        a = (w & (1u << 23)) ? b + imm8 * 4 : b - imm8 * 4;
    } else {
        // An odd double count transfers the even number of words below it, but the write-back uses
        // the whole imm8: 5 moves four words and shifts the base by 20 bytes.
        count = dbl ? (imm8 & ~1u) : imm8;
        if (w & (1u << 23)) {
            a = b;
            writeback = b + imm8 * 4;
        } else {
            // The decrementing form also transfers upwards, starting from the new base.
            a = writeback = b - imm8 * 4;
        }
    }
    const bool load = w & (1u << 20);
    std::uint32_t *vfp = r + reg_vfp;
    const bool e = cpsr() & cpsr_e;
    std::uint8_t *host = load ? cpu.read_host(a) : cpu.write_host(a);
    // Copies directly only in little-endian state, with a host pointer, and when the range stays
    // in one 4 KiB page, since the pointer covers no more. Offset 0xFF8 with two words ends
    // exactly at 4096 and fits. Other cases go word by word.
    if (!e && host && (a & 0xFFF) + 4 * count <= 4096) {
        if (load) {
            std::memcpy(vfp + first, host, 4 * count);
        } else {
            std::memcpy(host, vfp + first, 4 * count);
        }
    } else {
        for (std::uint32_t i = 0; i < count; i++) {
            // Big-endian doubles keep their high word first in memory.
            const std::uint32_t index = first + ((e && dbl) ? (i ^ 1) : i);
            if (load) {
                vfp[index & 63] = cpu.read_32(a + 4 * i);
            } else {
                cpu.write_32(a + 4 * i, vfp[index & 63]);
            }
        }
    }
    if (!is_vldr && (w & (1u << 21))) {
        r[rn] = writeback;
    }
}

// Exchanges a register with memory by compare and write: it reads the old value, then writes only
// if memory still holds it, retrying when another writer got in between. On failure it requests a
// stop and leaves both rt and the PC as they were.
void executor::swap() {
    const std::uint32_t a = r[bits(w, 19, 16)], rt = bits(w, 15, 12);
    const bool byte = w & (1u << 22);
    const bool e = cpsr() & cpsr_e;
    if (!byte && (a & 3)) {
        cpu.exception_callback(exception_type::read_fault, a);
        cpu.stop_requested.exchange(1);
        return;
    }
    bool write_fault_seen = false;
    // Testing the stop request on every round keeps a contended retry from holding the core after
    // a stop.
    while (!cpu.stop_requested.load(std::memory_order_relaxed)) {
        std::uint32_t old = 0;
        bool ok;
        if (byte) {
            std::uint8_t v = 0;
            ok = cpu.read_8_callback(a, &v);
            if (!ok) {
                // When the handler accepts the fault, the read is tried once more; a second
                // failure ends the swap.
                if (!cpu.exception_callback(exception_type::read_fault, a)) {
                    break;
                }
                ok = cpu.read_8_callback(a, &v);
            }
            old = v;
        } else {
            ok = cpu.read_32_callback(a, &old);
            if (!ok) {
                if (!cpu.exception_callback(exception_type::read_fault, a)) {
                    break;
                }
                ok = cpu.read_32_callback(a, &old);
            }
        }
        if (!ok) {
            break;
        }
        int result;
        if (byte) {
            result = cpu.exclusive_write_8_callback(a, static_cast<std::uint8_t>(r[w & 0xF]),
                                                    static_cast<std::uint8_t>(old));
        } else {
            // The new value is swapped to memory order, whereas old is compared exactly as it was
            // read and is swapped only when it reaches rt.
            const std::uint32_t value = e ? common::byte_swap32(r[w & 0xF]) : r[w & 0xF];
            result = cpu.exclusive_write_32_callback(a, value, old);
        }
        // 1 means the write happened, 0 that memory had changed and the swap must start again from
        // the read; other results are handled as a write fault.
        if (result == 1) {
            r[rt] = (!byte && e) ? common::byte_swap32(old) : old;
            next();
            return;
        }
        if (result == 0) {
            continue;
        }
        // The handler gets one chance to resolve a write fault; a second one ends the loop.
        if (write_fault_seen || !cpu.exception_callback(exception_type::write_fault, a)) {
            break;
        }
        write_fault_seen = true;
    }
    cpu.stop_requested.exchange(1);
}

}  // namespace

// Multiplies the two halfword pairs and adds or subtracts the products. Bit 5 crosses the pairs by
// rotating m, bit 6 subtracts, and bit 22 accumulates into the 64-bit pair rd:ra without touching
// Q. The PC is left to the caller.
void execute_dual_multiply(std::uint32_t w, std::uint32_t *r, std::uint32_t *cpsr) {
    const std::uint32_t rd = bits(w, 19, 16), ra = bits(w, 15, 12);
    const std::uint32_t n = r[w & 0xF];
    std::uint32_t m = r[bits(w, 11, 8)];
    if (w & 0x20) {
        m = std::rotr(m, 16);
    }
    const std::int64_t p1 = static_cast<std::int64_t>(static_cast<std::int16_t>(n)) * static_cast<std::int16_t>(m);
    const std::int64_t p2 =
        static_cast<std::int64_t>(static_cast<std::int16_t>(n >> 16)) * static_cast<std::int16_t>(m >> 16);
    // Kept in 64 bits because two products of -32768 by -32768 add up to 0x80000000, which does
    // not fit a signed word. The test below then sets Q even without an accumulator.
    const std::int64_t sum = (w & 0x40) ? p1 - p2 : p1 + p2;
    if (w & (1u << 22)) {
        std::uint64_t acc = static_cast<std::uint64_t>(r[rd]) << 32 | r[ra];
        acc += static_cast<std::uint64_t>(sum);
        r[ra] = static_cast<std::uint32_t>(acc);
        r[rd] = static_cast<std::uint32_t>(acc >> 32);
        return;
    }
    std::int64_t total = sum;
    if (ra != 15) {
        total += static_cast<std::int32_t>(r[ra]);
    }
    if (total != static_cast<std::int32_t>(total)) {
        *cpsr |= flag_q;
    }
    r[rd] = static_cast<std::uint32_t>(total);
}

namespace {

// Runs the instruction unconditionally: the condition stored with it is not tested here, so that
// is up to the caller. Cases that break fall through to next(), while cases that return have dealt
// with the PC themselves.
void execute_kind(interpreter &cpu, decoded_instruction instruction, std::uint32_t address, std::uint32_t size) {
    executor x{cpu, cpu.registers.data(), decoded_word(instruction), address, size};
    std::uint32_t *r = x.r;
    const std::uint32_t w = x.w;
    switch (decoded_kind(instruction)) {
    case 0:
    case 1:
        x.undefined();
        return;
    case 2:
        r[15] = execute_data_processing(w, r, &r[reg_cpsr], address, size);
        return;
    case 3:
        x.single_transfer();
        return;
    case 4:
        x.block_transfer();
        return;
    case 5: {
        // A field of 0xFFFFFE is -2 words, so the target is address + 8 - 8, the branch itself.
        const std::uint32_t target = address + 8 + (static_cast<std::uint32_t>(sign_extend(w & 0xFFFFFF, 24)) << 2);
        // The unconditional form always links and enters Thumb state; its bit 24 is not a link bit
        // but adds a halfword to the target.
        if ((w >> 28) == 15) {
            r[14] = address + size;
            r[reg_cpsr] |= cpsr_t;
            r[15] = target + ((w >> 24) & 1) * 2;
        } else {
            if (w & (1u << 24)) {
                r[14] = address + size;
            }
            r[15] = target;
        }
        return;
    }
    case 6: {
        // The target is read before the link register is written, so a linking branch through r14
        // goes to the old value.
        const std::uint32_t target = x.reg(w & 0xF);
        if (bits(w, 5, 4) == 3) {
            // Bit 0 marks a Thumb caller, so returning through this value restores Thumb state.
            r[14] = (address + size) | (size == 2 ? 1 : 0);
        }
        x.branch_interworking(target);
        return;
    }
    case 7: {
        // The low 32 bits of a product are the same for signed and unsigned operands, so one
        // multiplication serves both.
        std::uint32_t result = r[w & 0xF] * r[bits(w, 11, 8)];
        if (w & (1u << 21)) {
            result += r[bits(w, 15, 12)];
        }
        r[bits(w, 19, 16)] = result;
        if (w & (1u << 20)) {
            set_nz(r[reg_cpsr], result);
        }
        break;
    }
    case 8:
        x.halfword_transfer();
        return;
    case 9: {
        // Here w is the raw Thumb halfword. The unconditional form has an 11-bit offset, the
        // conditional one 8 bits: 0xE7FE yields -4 and thus branches to itself.
        const std::int32_t offset = (w >> 11) == 0x1C ? sign_extend(w & 0x7FF, 11) * 2 : sign_extend(w & 0xFF, 8) * 2;
        r[15] = address + 4 + static_cast<std::uint32_t>(offset);
        return;
    }
    case 10:
        // First half of a two-halfword call: the upper part of the target waits in r14 until kind
        // 11 completes it.
        r[14] = address + 4 + (static_cast<std::uint32_t>(sign_extend(w & 0x7FF, 11)) << 12);
        break;
    case 11: {
        // The target must be formed before r14 takes the return address. A prefix at 0x1000 with
        // offset 0, then 0xF802 at 0x1002, gives target 0x1008 and r14 = 0x1005.
        const std::uint32_t target = r[14] + (w & 0x7FF) * 2;
        r[14] = (address + 2) | 1;
        if ((w >> 11) == 0x1F) {
            r[15] = target & ~1u;
        } else {
            r[reg_cpsr] &= ~cpsr_t;
            r[15] = target & ~3u;
        }
        return;
    }
    case 12:
        // The PC is advanced before the callback, so the handler sees the following instruction
        // and any PC it sets is kept.
        r[15] = address + size;
        cpu.svc_callback(w & 0xFFFFFF);
        cpu.monitor->clear_exclusive();
        return;
    case 13:
        x.load_exclusive();
        break;
    case 14:
        x.store_exclusive();
        break;
    case 15:
        cpu.monitor->clear_exclusive();
        break;
    case 17:
        r[bits(w, 15, 12)] = r[reg_cpsr];
        break;
    case 18: {
        // Only the condition flags with Q, the GE bits and bit 9 can be written. The Thumb bit is
        // outside the mask, so this instruction cannot switch state.
        const std::uint32_t mask = ((w & (1u << 19)) ? 0xF8000000u : 0) | ((w & (1u << 18)) ? 0x000F0000u : 0) |
                                   ((w & (1u << 17)) ? 0x00000200u : 0);
        const std::uint32_t value =
            (w & (1u << 25)) ? std::rotr(w & 0xFF, static_cast<int>(bits(w, 11, 8) * 2)) : r[w & 0xF];
        r[reg_cpsr] = (value & mask) | (r[reg_cpsr] & ~mask);
        break;
    }
    case 19:
        x.multiply_long();
        break;
    case 20: {
        const std::uint32_t lo = bits(w, 15, 12), hi = bits(w, 19, 16);
        // Adding both words cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
        const std::uint64_t result = static_cast<std::uint64_t>(r[w & 0xF]) * r[bits(w, 11, 8)] + r[hi] + r[lo];
        r[lo] = static_cast<std::uint32_t>(result);
        r[hi] = static_cast<std::uint32_t>(result >> 32);
        break;
    }
    case 21: {
        const std::uint32_t ra = bits(w, 15, 12);
        // The accumulation wraps modulo 2^64, so it is made in unsigned arithmetic.
        const std::uint64_t acc = ra == 15 ? 0 : static_cast<std::uint64_t>(r[ra]) << 32;
        const auto product = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(r[w & 0xF])) *
                                                        static_cast<std::int32_t>(r[bits(w, 11, 8)]));
        std::uint64_t v = (w & 0x40) ? acc - product : acc + product;
        // Rounds to nearest instead of truncating: 0x180000000 has high word 1 but gives 2 once
        // rounded.
        if (w & 0x20) {
            v += 0x80000000u;
        }
        r[bits(w, 19, 16)] = static_cast<std::uint32_t>(v >> 32);
        break;
    }
    case 22: {
        // Bit 8 marks access to half of a double, with bit 21 choosing its upper word; otherwise
        // bit 7 is the low bit of a single's number.
        const std::uint32_t index = bits(w, 19, 16) * 2 + ((w & 0x100) ? bits(w, 7, 7) * 32 + bits(w, 21, 21)
                                                                        : bits(w, 7, 7));
        if (w & (1u << 20)) {
            r[bits(w, 15, 12)] = r[reg_vfp + index];
        } else {
            r[reg_vfp + index] = r[bits(w, 15, 12)];
        }
        break;
    }
    case 23: {
        const std::uint32_t rt = bits(w, 15, 12);
        if (!(w & (1u << 20))) {
            // With register 15 as destination only the four condition flags are copied, so that a
            // floating-point comparison can steer conditional instructions.
            r[reg_fpscr] = r[rt];
        } else if (rt == 15) {
            r[reg_cpsr] = (r[reg_cpsr] & 0x0FFFFFFF) | (r[reg_fpscr] & 0xF0000000);
        } else {
            r[rt] = r[reg_fpscr];
        }
        break;
    }
    case 24:
    case 28:
        x.vfp_transfer(decoded_kind(instruction) == 24);
        break;
    case 25: {
        // The pair may start at an odd single. The decoder refuses a start at single 31, and the
        // mask below keeps the second index within the 64 words.
        const std::uint32_t index = bits(w, 3, 0) * 2 + ((w & 0x100) ? bits(w, 5, 5) * 32 : bits(w, 5, 5));
        const std::uint32_t rt = bits(w, 15, 12), rt2 = bits(w, 19, 16);
        if (w & (1u << 20)) {
            r[rt] = r[reg_vfp + index];
            r[rt2] = r[reg_vfp + ((index + 1) & 63)];
        } else {
            r[reg_vfp + index] = r[rt];
            r[reg_vfp + ((index + 1) & 63)] = r[rt2];
        }
        break;
    }
    case 26: {
        const std::uint32_t source = r[reg_vfp + bits(w, 3, 0) * 2 + bits(w, 5, 5)];
        // Bit 7 selects a signed source. Every 32-bit integer converts to a double exactly, so
        // neither rounding mode nor exception flags come into play.
        const double value = (w & 0x80) ? static_cast<double>(static_cast<std::int32_t>(source))
                                        : static_cast<double>(source);
        const std::uint32_t dest = bits(w, 22, 22) * 32 + bits(w, 15, 12) * 2;
        std::memcpy(&r[reg_vfp + dest], &value, 8);
        break;
    }
    case 27: {
        auto &vfp = *reinterpret_cast<vfp_register_file *>(&r[reg_vfp]);
        const std::uint32_t fpscr = r[reg_fpscr];
        const std::uint32_t word = (w & 0x100) ? vfp_double_dispatch(vfp, w, fpscr, true)
                                               : vfp_single_dispatch(vfp, w, fpscr, true);
        // A non-zero result carries exceptions to merge into FPSCR; zero leaves the register
        // untouched.
        if (word) {
            r[reg_fpscr] = vfp_merge_exceptions(word, w, fpscr);
        }
        break;
    }
    case 29:
        // A zero source gives 32.
        r[bits(w, 15, 12)] = static_cast<std::uint32_t>(std::countl_zero(r[w & 0xF]));
        break;
    case 30:
        x.halfword_multiply();
        break;
    case 31:
        x.parallel_add_sub();
        break;
    case 32: {
        const std::uint32_t ge = bits(r[reg_cpsr], 19, 16);
        const std::uint32_t a = r[bits(w, 19, 16)], b = r[w & 0xF];
        std::uint32_t result = 0;
        for (int i = 0; i < 4; i++) {
            // GE bit i picks byte i from a when set and from b when clear: GE = 0b0011 takes the
            // two low bytes from a.
            result |= (((ge >> i) & 1) ? a : b) & (0xFFu << (8 * i));
        }
        r[bits(w, 15, 12)] = result;
        break;
    }
    case 33: {
        const std::uint32_t a = r[bits(w, 19, 16)], m = r[w & 0xF], sh = bits(w, 11, 7);
        // Bit 6 takes the lower half from the right-shifted m, where a shift of 0 again stands for
        // 32; otherwise the upper half comes from the left-shifted m.
        if (w & 0x40) {
            const std::uint32_t shifted =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> (sh == 0 ? 31 : sh));
            r[bits(w, 15, 12)] = (a & 0xFFFF0000) | (shifted & 0xFFFF);
        } else {
            r[bits(w, 15, 12)] = (a & 0xFFFF) | ((m << sh) & 0xFFFF0000);
        }
        break;
    }
    case 34:
        x.saturate();
        break;
    // Sums the absolute differences of four unsigned bytes, on top of ra unless that field is 15.
    case 35: {
        const std::uint32_t a = r[w & 0xF], b = r[bits(w, 11, 8)], ra = bits(w, 15, 12);
        std::uint32_t sum = ra == 15 ? 0 : r[ra];
        for (int i = 0; i < 4; i++) {
            const std::int32_t d = static_cast<std::int32_t>((a >> (8 * i)) & 0xFF) -
                                   static_cast<std::int32_t>((b >> (8 * i)) & 0xFF);
            sum += static_cast<std::uint32_t>(d < 0 ? -d : d);
        }
        r[bits(w, 19, 16)] = sum;
        break;
    }
    case 36:
        x.saturating_add_sub();
        break;
    case 37:
        if (w & (1u << 20)) {
            r[bits(w, 15, 12)] = r[reg_thread_id];
        } else {
            r[reg_thread_id] = r[bits(w, 15, 12)];
        }
        break;
    case 38: {
        const std::uint32_t m = r[w & 0xF];
        std::uint32_t result;
        // For 0x11223344 the full reversal gives 0x44332211 and the per-halfword one 0x22114433.
        // The form with bit 22 swaps the low halfword and sign-extends it, so 0x0080 becomes
        // 0xFFFF8000.
        if ((w & 0x0FFF0FF0) == 0x06BF0F30) {
            result = common::byte_swap32(m);
        } else if (w & (1u << 22)) {
            result = static_cast<std::uint32_t>(static_cast<std::int16_t>(((m & 0xFF) << 8) | ((m >> 8) & 0xFF)));
        } else {
            result = ((m & 0x00FF00FF) << 8) | ((m >> 8) & 0x00FF00FF);
        }
        r[bits(w, 15, 12)] = result;
        break;
    }
    case 39:
        x.extend();
        break;
    case 40:
        x.doubleword_transfer();
        return;
    case 41:
        cpu.exception_callback(exception_type::breakpoint, address);
        // Execution moves past the breakpoint only if the handler neither asked for a stop nor
        // changed the PC.
        if (cpu.stop_requested.load(std::memory_order_relaxed) || r[15] != address) {
            return;
        }
        break;
    case 42:
        // The instruction holds the new endianness at the same bit position as CPSR, so it is
        // copied without a shift.
        r[reg_cpsr] = (r[reg_cpsr] & ~cpsr_e) | (w & cpsr_e);
        break;
    case 43:
        x.dual_multiply();
        break;
    case 44:
        x.swap();
        return;
    case 45: {
        std::uint32_t value;
        // Separates the coprocessor 15 read, which yields 0, from the floating-point
        // identification registers, which yield fixed values.
        if (bits(w, 11, 8) == 15) {
            value = 0;
        } else {
            const std::uint32_t reg = bits(w, 19, 16);
            value = reg == 7 ? 0x11111111u : reg != 0 ? 0 : 0x410120B4u;
        }
        r[bits(w, 15, 12)] = value;
        break;
    }
    case 46:
        // A full host fence orders this core's accesses against those of other host threads.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        break;
    // Kinds without a case, such as 16, change nothing except the PC.
    default:
        break;
    }
    x.next();
}

}  // namespace

// The fault flag is cleared first so that the test afterwards reflects this instruction alone. If
// the fault was resolved and no stop is pending, the PC chosen by execute_kind stands.
void execute_instruction(interpreter &cpu, decoded_instruction instruction, std::uint32_t address, std::uint32_t size) {
    cpu.memory_fault = false;
    execute_kind(cpu, instruction, address, size);
    // A fault the host could not resolve stops the core; the guest then sees
    // the faulting instruction as the one to resume at.
    if (cpu.memory_fault && cpu.stop_requested.load(std::memory_order_relaxed)) {
        cpu.registers[15] = address;
    }
}

}  // namespace ulmaro::arm::soravel
