#pragma once

// The soravel interpreter: a user-mode ARMv6 core with VFPv2 that decodes
// guest code once per 4 KiB page and runs it on three tiers, an ARM page
// engine, a Thumb page engine and a general path for everything else.

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/byteswap.h"
#include "cpu/arm_interface.h"
#include "cpu/dyncom/armstate.h"
#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm::soravel {

// Word indices of the flat register file, in the order of register_context.
inline constexpr int reg_cpsr = 16;
inline constexpr int reg_vfp = 17;
inline constexpr int reg_fpscr = 81;
inline constexpr int reg_thread_id = 82;
inline constexpr int register_count = 83;

inline constexpr std::uint32_t cpsr_t = 1u << 5;
inline constexpr std::uint32_t cpsr_e = 1u << 9;

// Bits 0-31 the instruction word, 32-39 the kind, 40-47 the condition.
using decoded_instruction = std::uint64_t;

constexpr decoded_instruction make_decoded(std::uint32_t word, std::uint32_t kind, std::uint32_t cond) {
    return word | static_cast<std::uint64_t>(kind & 0xFF) << 32 | static_cast<std::uint64_t>(cond & 0xFF) << 40;
}
constexpr std::uint32_t decoded_word(decoded_instruction d) { return static_cast<std::uint32_t>(d); }
constexpr std::uint32_t decoded_kind(decoded_instruction d) { return static_cast<std::uint32_t>(d >> 32) & 0xFF; }
constexpr std::uint32_t decoded_cond(decoded_instruction d) { return static_cast<std::uint32_t>(d >> 40) & 0xFF; }

struct arm_micro_op {
    std::uint8_t op = 0;
    std::uint8_t kind = 0;
    std::uint8_t rd = 0;
    std::uint8_t rn = 0;
    std::uint8_t rm = 0;
    std::uint8_t shift = 0;
    std::uint8_t flags = 0;
    std::uint8_t cond = 0;
    std::uint32_t imm = 0;
    // The operation a condition check or a loop head goes on to, and the
    // loop head's entry in the page's loops.
    std::uint8_t then_op = 0;
    std::uint8_t pad = 0;
    std::uint16_t loop = 0;
};
static_assert(sizeof(arm_micro_op) == 16);

struct loop_record {
    std::array<arm_micro_op, 16> ops{};
    std::uint32_t count = 0;
    std::uint32_t counter = 0;
    std::uint32_t limit = 0;
    std::uint32_t written = 0;
    bool greater_form = false;
};

struct thumb_micro_op {
    std::uint8_t op = 0;
    std::uint8_t dest = 0;
    std::uint8_t src = 0;
    std::uint8_t arg = 0;
};
static_assert(sizeof(thumb_micro_op) == 4);

inline constexpr std::uint32_t arm_ops_per_page = 1025;
// A Thumb page's halfwords and, after them, an entry that leaves for the next page.
inline constexpr std::uint32_t thumb_ops_per_page = 2049;
inline constexpr std::uint32_t page_record_limit = 512;

// A page's micro-operations and, for each, the guest instructions from it to
// the end of its block, the first later record whose handler may branch or
// leave: the engines take a whole block from the budget when they enter it.
template <typename op_type, std::uint32_t count>
struct page_code {
    std::array<op_type, count> ops{};
    std::array<std::uint16_t, count> remaining{};

    // Fills `remaining` backwards; the entry after the page's last leaves
    // before running anything and counts nothing.
    template <typename ends_type>
    void count_blocks(ends_type ends) {
        remaining[count - 1] = 0;
        for (std::uint32_t i = count - 1; i-- > 0;) {
            remaining[i] = static_cast<std::uint16_t>(ends(ops[i]) ? 1 : remaining[i + 1] + 1);
        }
    }
};
using arm_page_code = page_code<arm_micro_op, arm_ops_per_page>;
using thumb_page_code = page_code<thumb_micro_op, thumb_ops_per_page>;

struct page_record {
    std::uint64_t key = 0;
    std::unique_ptr<decoded_instruction[]> decoded;
    std::unique_ptr<arm_page_code> arm_code;
    std::vector<loop_record> loops;
    std::unique_ptr<thumb_page_code> thumb_code;
};

// Bit NZCV of entry c tells whether condition c holds for those flags.
inline constexpr std::array<std::uint16_t, 14> condition_table = [] {
    std::array<std::uint16_t, 14> t{};
    for (std::uint32_t f = 0; f < 16; f++) {
        const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
        const bool holds[14] = {z, !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v, n != v, !z && n == v,
                                z || n != v};
        for (int k = 0; k < 14; k++) {
            if (holds[k]) {
                t[k] = static_cast<std::uint16_t>(t[k] | 1u << f);
            }
        }
    }
    return t;
}();

// Whether condition `cond` (0-13) holds for the flags in CPSR bits 31-28.
inline bool condition_passed(std::uint32_t cond, std::uint32_t cpsr) {
    return (condition_table[cond] >> (cpsr >> 28)) & 1;
}

inline std::uint32_t load_le32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t load_le16(const std::uint8_t *p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store_le32(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store_le16(std::uint8_t *p, std::uint16_t v) { std::memcpy(p, &v, 2); }

class interpreter final : public core {
public:
    explicit interpreter(exclusive_monitor *monitor);
    ~interpreter() override;

    void run(std::uint32_t budget) override;
    void stop() override;
    void step() override;

    std::uint32_t get_reg(int index) override { return registers[index]; }
    std::uint32_t get_sp() override { return registers[13]; }
    std::uint32_t get_pc() override { return registers[15]; }
    std::uint32_t get_vfp(int index) override { return registers[reg_vfp + index]; }
    void set_reg(int index, std::uint32_t value) override { registers[index] = value; }
    void set_cpsr(std::uint32_t value) override { registers[reg_cpsr] = value; }
    void set_fpscr(std::uint32_t value) override { registers[reg_fpscr] = value; }
    void set_pc(std::uint32_t value) override { registers[15] = value; }
    void set_lr(std::uint32_t value) override { registers[14] = value; }
    void set_sp(std::uint32_t value) override { registers[13] = value; }
    void set_vfp(int index, std::uint32_t value) override { registers[reg_vfp + index] = value; }
    std::uint32_t get_lr() override { return registers[14]; }
    std::uint32_t get_cpsr() override { return registers[reg_cpsr]; }
    std::uint32_t get_fpscr() override { return registers[reg_fpscr]; }

    void save_context(register_context &ctx) override;
    void load_context(const register_context &ctx) override;

    bool is_thumb() override { return (registers[reg_cpsr] & cpsr_t) != 0; }

    void map_page(vaddress page_address, std::uint8_t *host_pointer, std::uint32_t permission) override;
    void unmap_page(vaddress address) override;
    void flush_tlb() override;

    // Nothing between set_asid and the next run or step (see arm_interface.h).
    void clear_icache() override {
        if (!switching) {
            clear_page_cache();
        }
    }
    void clear_icache_range(vaddress start, std::uint32_t size) override;
    bool request_step_over(step_over_hook hook, void *context) override;
    // A step decodes its instruction for itself (step_apart).
    bool steps_apart_from_runs() const override { return true; }
    void address_space_released(std::uint32_t id) override;

    void set_asid(std::uint32_t id) override;
    bool reserved_query() override { return false; }
    std::uint32_t executed_count() override {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{executed} + charged, 0xFFFFFFFF));
    }
    // Kept apart from the instructions, which the engines count against their own limits.
    void charge(std::uint32_t ticks) override { charged += ticks; }

    page_record &find_page_record(std::uint32_t page_number, std::uint32_t instruction_set);
    void clear_page_cache();

    // Host byte of a guest address when the slot's tag of that kind matches.
    std::uint8_t *read_host(std::uint32_t address) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        return e.read_tag == (address & ~0xFFFu) ? e.host_page + (address & 0xFFF) : nullptr;
    }
    std::uint8_t *write_host(std::uint32_t address) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        return e.write_tag == (address & ~0xFFFu) ? e.host_page + (address & 0xFFF) : nullptr;
    }
    std::uint8_t *exec_host(std::uint32_t address) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        return e.exec_tag == (address & ~0xFFFu) ? e.host_page + (address & 0xFFF) : nullptr;
    }

    // The page engines' transfers: the value moves only when the access lies
    // wholly in one page whose TLB slot matches; false sends them to the general
    // path. A matching tag always comes with its page, so no pointer is tested.
    bool host_read_32(std::uint32_t address, std::uint32_t &v) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        if ((address & 0xFFF) > 0xFFC || e.read_tag != (address & ~0xFFFu)) return false;
        v = load_le32(e.host_page + (address & 0xFFF));
        return true;
    }
    bool host_write_32(std::uint32_t address, std::uint32_t v) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        if ((address & 0xFFF) > 0xFFC || e.write_tag != (address & ~0xFFFu)) return false;
        store_le32(e.host_page + (address & 0xFFF), v);
        return true;
    }
    bool host_read_16(std::uint32_t address, std::uint32_t &v) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        if ((address & 0xFFF) == 0xFFF || e.read_tag != (address & ~0xFFFu)) return false;
        v = load_le16(e.host_page + (address & 0xFFF));
        return true;
    }
    bool host_write_16(std::uint32_t address, std::uint32_t v) const {
        const tlb_entry &e = tlb.entries[(address >> 12) & 0x1FF];
        if ((address & 0xFFF) == 0xFFF || e.write_tag != (address & ~0xFFFu)) return false;
        store_le16(e.host_page + (address & 0xFFF), static_cast<std::uint16_t>(v));
        return true;
    }

    // The general path's single transfers: TLB, then the callback with one
    // retry after the exception callback; big-endian data when CPSR.E is set.
    std::uint32_t read_8(std::uint32_t address);
    std::uint32_t read_16(std::uint32_t address);
    std::uint32_t read_32(std::uint32_t address);
    void write_8(std::uint32_t address, std::uint32_t value);
    void write_16(std::uint32_t address, std::uint32_t value);
    void write_32(std::uint32_t address, std::uint32_t value);

    // Lets tests and diagnostics run everything through the general path.
    void set_page_engines(bool enabled) { page_engines = enabled; }
    std::size_t page_record_count() const { return page_cache.size(); }

    std::unordered_map<std::uint64_t, std::unique_ptr<page_record>> page_cache;
    std::array<page_record *, 512> page_front_table{};
    std::array<std::uint32_t, register_count> registers{};
    software_tlb tlb;
    std::uint64_t page_bits = 12;
    std::uint64_t page_offset_mask = 0xFFF;
    exclusive_monitor *monitor;
    std::uint32_t asid = 0;
    std::uint32_t executed = 0;
    // What the run's SVCs charged beside its instructions.
    std::uint64_t charged = 0;
    bool asid_aware = false;
    bool switching = false;
    // 1 once stopped; 2 while the run is asked to leave the code it runs and step over the
    // instruction at the PC (request_step_over), which a stop overrides.
    std::atomic<std::uint8_t> stop_requested{0};
    bool running = false;
    step_over_hook step_over = nullptr;
    void *step_over_context = nullptr;
    bool page_engines = true;
    // Set when a data access of the current instruction failed its callback.
    bool memory_fault = false;

private:
    bool fault(exception_type kind, std::uint32_t address);
    // One instruction; decoded as the code is now, without the decoded pages of the runs, when
    // not cached.
    void general_step(bool cached = true);
    // A step's instruction, decoded for it alone.
    void step_apart();
};

decoded_instruction decode_instruction(std::uint32_t word, bool thumb);
void execute_instruction(interpreter &cpu, decoded_instruction instruction, std::uint32_t address, std::uint32_t size);
// The ARM shifter and the data-processing executor, shared by the general
// path and the page engines; inline so the engines' handlers can take them in.
inline constexpr std::uint32_t field(std::uint32_t w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

inline std::uint32_t barrel_shift(std::uint32_t v, std::uint32_t type, std::uint32_t n, bool immediate_form,
                           std::uint32_t *carry) {
    if (n == 0) {
        if (!immediate_form || type == 0) {
            return v;
        }
        switch (type) {
        case 1: *carry = v >> 31; return 0;
        case 2: *carry = v >> 31; return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
        default: {
            const std::uint32_t result = (v >> 1) | (*carry << 31);
            *carry = v & 1;
            return result;
        }
        }
    }
    switch (type) {
    case 0:
        *carry = n <= 32 ? (n == 32 ? v & 1 : (v >> (32 - n)) & 1) : 0;
        return n < 32 ? v << n : 0;
    case 1:
        *carry = n <= 32 ? (v >> (n - 1)) & 1 : 0;
        return n < 32 ? v >> n : 0;
    case 2:
        if (n >= 32) {
            *carry = v >> 31;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
        }
        *carry = (v >> (n - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> n);
    default: {
        const std::uint32_t result = std::rotr(v, static_cast<int>(n & 31));
        *carry = result >> 31;
        return result;
    }
    }
}

inline std::uint32_t execute_data_processing(std::uint32_t w, std::uint32_t *r, std::uint32_t *cpsr, std::uint32_t address,
                                      std::uint32_t size) {
    std::uint32_t c = (*cpsr >> 29) & 1;
    std::uint32_t operand;
    const bool immediate = w & (1u << 25);
    if (immediate) {
        const std::uint32_t rotate = field(w, 11, 8) * 2;
        operand = std::rotr(w & 0xFF, static_cast<int>(rotate));
        if (rotate) {
            c = operand >> 31;
        }
    } else {
        const bool by_register = w & 0x10;
        const std::uint32_t rm = w & 0xF;
        const std::uint32_t m = rm == 15 ? address + (by_register ? 3 : 2) * size : r[rm];
        std::uint32_t amount;
        if (by_register) {
            const std::uint32_t rs = field(w, 11, 8);
            amount = (rs == 15 ? address + 2 * size : r[rs]) & 0xFF;
        } else {
            amount = field(w, 11, 7);
        }
        operand = barrel_shift(m, field(w, 6, 5), amount, !by_register, &c);
    }
    const std::uint32_t rn = field(w, 19, 16);
    std::uint32_t first = r[rn];
    if (rn == 15) {
        first = address + 2 * size;
        if (size == 2 && immediate) {
            first &= ~3u;
        }
    }
    const std::uint32_t op = field(w, 24, 21);
    std::uint32_t result;
    std::uint32_t v = (*cpsr >> 28) & 1;
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t carry_in) {
        const std::uint64_t sum = static_cast<std::uint64_t>(a) + b + carry_in;
        const std::uint32_t res = static_cast<std::uint32_t>(sum);
        c = static_cast<std::uint32_t>(sum >> 32);
        v = ((~(a ^ b) & (a ^ res)) >> 31) & 1;
        return res;
    };
    const std::uint32_t carry_flag = (*cpsr >> 29) & 1;
    switch (op) {
    case 0: case 8: result = first & operand; break;
    case 1: case 9: result = first ^ operand; break;
    case 2: case 10: result = add(first, ~operand, 1); break;
    case 3: result = add(operand, ~first, 1); break;
    case 4: case 11: result = add(first, operand, 0); break;
    case 5: result = add(first, operand, carry_flag); break;
    case 6: result = add(first, ~operand, carry_flag); break;
    case 7: result = add(operand, ~first, carry_flag); break;
    case 12: result = first | operand; break;
    case 13: result = operand; break;
    case 14: result = first & ~operand; break;
    default: result = ~operand; break;
    }
    if (w & (1u << 20)) {
        *cpsr = (*cpsr & 0x0FFFFFFF) | (result & (1u << 31)) | (result == 0 ? (1u << 30) : 0) | c << 29 | v << 28;
    }
    if (op >= 8 && op <= 11) {
        return address + size;
    }
    const std::uint32_t rd = field(w, 15, 12);
    if (rd == 15) {
        return result & ~(size - 1);
    }
    r[rd] = result;
    return address + size;
}

bool vfp_data_processing_supported(std::uint32_t word);
bool vfp_transfer_multiple_supported(std::uint32_t word);
void execute_dual_multiply(std::uint32_t word, std::uint32_t *registers, std::uint32_t *cpsr);

arm_micro_op classify_arm_micro_op(std::uint32_t word, std::uint8_t kind, std::uint8_t cond);
std::uint32_t accelerate_loop(const loop_record &loop, std::uint32_t *registers, std::uint32_t budget,
                              interpreter &cpu);
void run_arm_page(interpreter &cpu, std::uint32_t limit);
void run_thumb_page(interpreter &cpu, std::uint32_t limit);

}  // namespace ulmaro::arm::soravel
