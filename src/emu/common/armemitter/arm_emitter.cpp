// Emitter state, operands, register numbering, branch fix-ups and the literal pool.

#include "common/armemitter/arm_emitter.h"

#include "common/log.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace ulmaro::common::armgen {

namespace {

constexpr u32 bkpt0_word = 0xE1200070u;
constexpr u32 nop_bits = 0x01A00000u; // MOV R0, R0 without its condition

std::intptr_t address_of(const void *p) {
    return reinterpret_cast<std::intptr_t>(p);
}

// A branch at `from` reaches `to` when the distance fits the signed 26-bit byte offset.
bool branch_distance_ok(std::intptr_t distance) {
    return distance >= -0x1FFFFFF && distance <= 0x1FFFFFF;
}

} // namespace

u32 operand2::GetData() const {
    switch (kind) {
    case TYPE_IMM:
        return static_cast<u32>(rotation) << 8 | (value & 0xFF);
    case TYPE_REG:
        return value;
    case TYPE_IMMSREG:
        return shift_kind << 5 | (static_cast<u32>(shift) & 0x1F) << 7 | value;
    case TYPE_RSR:
        return static_cast<u32>(shift) << 8 | shift_kind << 5 | value | 0x10;
    default:
        LOG_ERROR(common, "GetData with Invalid Type");
        return 0;
    }
}

bool armx_emitter::immediate_fits(const char *name, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value >= low && value <= high)
        return true;
    LOG_ERROR(common, "{} cannot encode the immediate {}", name, value);
    return false;
}

bool armx_emitter::operand_fits(const char *name, const operand2 &op) {
    switch (op.kind) {
    case TYPE_IMM:
        return immediate_fits(name, op.value, 0, 0xFF) && immediate_fits(name, op.rotation, 0, 15);
    case TYPE_IMMSREG:
        // LSL by 0 to 31; LSR and ASR by 1 to 32 (32 encoded as 0); ROR by 1 to 31.
        if (op.shift_kind == ST_LSL)
            return immediate_fits(name, op.shift, 0, 31);
        return immediate_fits(name, op.shift, 1, op.shift_kind == ST_ROR ? 31 : 32);
    default:
        return true;
    }
}

u32 operand2::Imm16() const {
    if (kind != TYPE_IMM)
        LOG_ERROR(common, "Imm16 not IMM");
    return value;
}

u32 operand2::Imm5() const {
    if (kind != TYPE_IMM)
        LOG_ERROR(common, "Imm5 not IMM value");
    return value;
}

u32 operand2::Imm12Mod() const {
    if (kind != TYPE_IMM)
        LOG_ERROR(common, "Imm12Mod not IMM");
    return static_cast<u32>(rotation) << 8 | (value & 0xFF);
}

u32 operand2::Imm8VFP() const {
    if (kind != TYPE_IMM)
        LOG_ERROR(common, "Imm8VFP not IMM");
    return value;
}

u32 operand2::Imm8ASIMD() const {
    if (kind != TYPE_IMM)
        LOG_ERROR(common, "Imm8ASIMD not IMM");
    return value;
}

u32 register_bank_index(arm_reg reg) {
    const s32 n = static_cast<s32>(reg);
    if (n >= Q0)
        return static_cast<u32>(n - Q0) * 2;
    if (n >= D0)
        return static_cast<u32>(n - D0);
    if (n >= S0)
        return static_cast<u32>(n - S0);
    return static_cast<u32>(n);
}

const char *register_name(arm_reg reg) {
    static const char *const names[] = {
        "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "PC",
        "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15",
        "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30",
        "s31", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14",
        "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29",
        "d30", "d31", "q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9", "q10", "q11", "q12", "q13",
        "q14", "q15",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == 96);
    const s32 n = static_cast<s32>(reg);
    if (n < 0 || n > Q15)
        return "(bad)";
    return names[n];
}

u32 encode_vd(arm_reg vd) {
    const u32 i = register_bank_index(vd);
    if (vd >= D0)
        return (i & 15) << 12 | ((i >> 4) & 1) << 22;
    return (i >> 1) << 12 | (i & 1) << 22;
}

u32 encode_vn(arm_reg vn) {
    const u32 i = register_bank_index(vn);
    if (vn >= D0)
        return (i & 15) << 16 | ((i >> 4) & 1) << 7;
    return (i >> 1) << 16 | (i & 1) << 7;
}

u32 encode_vm(arm_reg vm) {
    const u32 i = register_bank_index(vm);
    if (vm >= D0)
        return (i & 15) | ((i >> 4) & 1) << 5;
    return (i >> 1) | (i & 1) << 5;
}

arm_reg scalar_register(arm_reg dreg, int lane) {
    const u32 index = register_bank_index(dreg) & 15;
    return static_cast<arm_reg>(D0 + static_cast<s32>(static_cast<u32>(lane) << 4 | index));
}

arm_reg q_scalar_register(arm_reg qreg, int lane) {
    const u32 first = register_bank_index(qreg) & 15;
    const u32 l = static_cast<u32>(lane);
    return static_cast<arm_reg>(D0 + static_cast<s32>(first + (l >> 1) + (l & 1) * 16));
}

armx_emitter::armx_emitter(u8 *code) : code_(code), last_cache_flush_(code) {}

armx_emitter::~armx_emitter() = default;

void armx_emitter::write32(u32 word) {
    std::memcpy(code_, &word, sizeof(word));
    code_ += sizeof(word);
}

void armx_emitter::set_write_ptr(u8 *ptr) {
    code_ = ptr;
    last_cache_flush_ = ptr;
}

const u8 *armx_emitter::flush_icache() {
    // The words are guest code executed by the emulated CPU, so no host cache needs flushing.
    last_cache_flush_ = code_;
    return code_;
}

void armx_emitter::fill_breakpoints(int bytes) {
    for (int i = 0; i < bytes / 4; ++i)
        write32(bkpt0_word);
}

const u8 *armx_emitter::align_code_16() {
    fill_breakpoints(static_cast<int>((16 - (address_of(code_) & 15)) & 15));
    return code_;
}

const u8 *armx_emitter::align_code_page() {
    fill_breakpoints(static_cast<int>((4096 - (address_of(code_) & 4095)) & 4095));
    return code_;
}

void armx_emitter::write_nops(int count) {
    for (int i = 0; i < count; ++i)
        write32(condition_ | nop_bits);
}

fixup_branch armx_emitter::branch_placeholder() {
    fixup_branch branch{code_, condition_, 0};
    write32(condition_ | nop_bits);
    return branch;
}

fixup_branch armx_emitter::branch_placeholder_cc(cc_flags cond) {
    fixup_branch branch{code_, static_cast<u32>(cond) << 28, 0};
    write32(condition_ | nop_bits);
    return branch;
}

fixup_branch armx_emitter::bl_placeholder() {
    fixup_branch branch{code_, condition_, 1};
    write32(condition_ | nop_bits);
    return branch;
}

fixup_branch armx_emitter::bl_placeholder_cc(cc_flags cond) {
    fixup_branch branch{code_, static_cast<u32>(cond) << 28, 1};
    write32(condition_ | nop_bits);
    return branch;
}

void armx_emitter::patch_branch_target(const fixup_branch &branch) {
    const std::intptr_t distance = address_of(code_) - (address_of(branch.ptr) + 8);
    if (!branch_distance_ok(distance))
        LOG_ERROR(common, "SetJumpTarget out of range ({} calls {})", static_cast<const void *>(code_),
                  static_cast<const void *>(branch.ptr));
    const u32 word = (static_cast<u32>(distance >> 2) & 0xFFFFFF) | branch.condition |
                     (branch.type == 0 ? 0x0A000000u : 0x0B000000u);
    std::memcpy(branch.ptr, &word, sizeof(word));
}

bool armx_emitter::is_in_branch_range(const void *target) const {
    const std::intptr_t distance = address_of(target) - address_of(code_);
    return distance >= -0x1FFFFF7 && distance <= 0x2000007 && (distance & 1) == 0;
}

void armx_emitter::write_branch(u32 base, const void *target, const char *what) {
    const std::intptr_t distance = address_of(target) - (address_of(code_) + 8);
    if (!branch_distance_ok(distance))
        LOG_ERROR(common, "{} out of range ({} calls {})", what, static_cast<const void *>(code_), target);
    write32(base | (static_cast<u32>(distance >> 2) & 0xFFFFFF));
}

void armx_emitter::add_literal(u32 value) {
    literals_.push_back(literal_pool_entry{nullptr, code_, value});
}

void armx_emitter::flush_literal_pool() {
    for (std::size_t i = 0; i < literals_.size(); ++i) {
        literal_pool_entry &entry = literals_[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (literals_[j].value == entry.value) {
                entry.literal_address = literals_[j].literal_address;
                break;
            }
        }
        if (!entry.literal_address) {
            entry.literal_address = code_;
            write32(entry.value);
        }

        const s32 distance = static_cast<s32>(static_cast<u32>(address_of(entry.literal_address)) -
                                              static_cast<u32>(address_of(entry.load_address) + 8));
        u32 magnitude = distance >= 0 ? static_cast<u32>(distance) : 0u - static_cast<u32>(distance);
        // A larger magnitude would spill into the register fields and load the wrong register.
        if (magnitude > 0xFFF) {
            LOG_ERROR(common, "Literal out of range ({} loads {})", static_cast<const void *>(entry.load_address),
                      static_cast<const void *>(entry.literal_address));
            magnitude &= 0xFFF;
        }
        u32 word;
        std::memcpy(&word, entry.load_address, sizeof(word));
        word |= (distance >= 0 ? 1u : 0u) << 23 | magnitude;
        std::memcpy(entry.load_address, &word, sizeof(word));
    }
    literals_.clear();
}

bool armx_emitter::try_make_operand2(u32 value, operand2 &op) {
    if (value < 256) {
        op = operand2(static_cast<u8>(value), 0);
        return true;
    }
    for (u32 r = 1; r < 16; ++r) {
        const u32 mask = std::rotr(0xFFu, static_cast<int>(2 * r));
        if ((value & ~mask) == 0) {
            op = operand2(static_cast<u8>(std::rotl(value, static_cast<int>(2 * r))), static_cast<u8>(r));
            return true;
        }
    }
    return false;
}

bool armx_emitter::try_make_operand2_allow_inverse(u32 value, operand2 &op, bool *inverse) {
    if (try_make_operand2(value, op))
        return true;
    *inverse = true;
    return try_make_operand2(~value, op);
}

bool armx_emitter::try_make_operand2_allow_negation(u32 value, operand2 &op, bool *negated) {
    if (try_make_operand2(value, op))
        return true;
    *negated = true;
    return try_make_operand2(0u - value, op);
}

bool armx_emitter::try_make_float_imm8(u32 bits, operand2 &op) {
    if ((bits & 0x7FFFF) != 0)
        return false;
    const u32 bit30 = (bits >> 30) & 1;
    const u32 exponent_run = (bits >> 25) & 0x1F;
    if (exponent_run != (bit30 ? 0u : 0x1Fu))
        return false;
    op = operand2(static_cast<u8>((bits >> 31) << 7 | (bit30 ^ 1) << 6 | ((bits >> 19) & 0x3F)), 0);
    return true;
}

operand2 armx_emitter::assume_make_operand2(u32 value) {
    operand2 op(0u);
    if (!try_make_operand2(value, op))
        LOG_ERROR(common, "Could not make assumed operand2.");
    return op;
}

} // namespace ulmaro::common::armgen
