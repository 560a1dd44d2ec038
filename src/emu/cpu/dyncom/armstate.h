#pragma once

// CPU state of the dyncom interpreter: banked registers, status words, CP15,
// the VFP register file and the translation cache, with the guest memory
// routines the translator and the handlers use.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/byteswap.h"
#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"
#include "cpu/tlb_fill_list.h"

namespace ulmaro::arm {

class dyncom_core;

// One software TLB slot: the page may be read, written or executed through the
// slot when the matching tag equals its page address (0xFFFFFFFF: never).
struct tlb_entry {
    std::uint32_t read_tag = 0xFFFFFFFF;
    std::uint32_t write_tag = 0xFFFFFFFF;
    std::uint32_t exec_tag = 0xFFFFFFFF;
    std::uint8_t *host_page = nullptr;
};

inline constexpr std::uint32_t tlb_size = 512;

// The interpreters' software TLB, slot = (address >> 12) & 511; a flush
// empties only the slots filled since the last one.
struct software_tlb {
    tlb_entry entries[tlb_size];

    // Teaches the slot the page; each kind of access that the permission
    // allows gets its tag.
    void map(std::uint32_t page_address, std::uint8_t *host_pointer, std::uint32_t permission);
    // Empties the slot of the address when it holds that page.
    void unmap(std::uint32_t address);
    void flush();

private:
    tlb_fill_list filled;
};

// One page of a block transfer, remembered for the duration of one instruction.
struct last_page {
    std::uint8_t *host_page = nullptr;
    std::uint32_t page = 0;
};

struct fast_lookup_entry {
    std::uint64_t key;
    std::uint64_t offset;
};

inline constexpr std::uint64_t code_buffer_size = 131072000;
inline constexpr std::uint64_t code_buffer_limit = 0x7B00000;
inline constexpr std::uint32_t fast_lookup_size = 2048;

enum processor_mode : std::uint32_t {
    user_mode = 0x10,
    fiq_mode = 0x11,
    irq_mode = 0x12,
    supervisor_mode = 0x13,
    abort_mode = 0x17,
    undefined_mode = 0x1B,
    system_mode = 0x1F,
};

enum register_bank : std::uint32_t {
    user_bank = 0,
    fiq_bank = 1,
    irq_bank = 2,
    supervisor_bank = 3,
    abort_bank = 4,
    undefined_bank = 5,
    system_bank = 7,
};

inline constexpr int cp15_register_count = 84;
// Word of the CP15 user read/write thread id (c13, c0, 2).
inline constexpr int cp15_thread_urw = 33;

struct armstate {
    armstate(dyncom_core *owner, std::uint32_t initial_mode, std::uint32_t page_bits);

    std::uint32_t reg[16] = {};
    std::uint32_t reg_usr[2] = {};
    std::uint32_t reg_svc[2] = {};
    std::uint32_t reg_abort[2] = {};
    std::uint32_t reg_undef[2] = {};
    std::uint32_t reg_irq[2] = {};
    std::uint32_t reg_fiq[7] = {};
    std::uint32_t spsr[7] = {};
    std::uint32_t cp15[cp15_register_count] = {};
    std::uint32_t vfp_sys[7] = {};
    std::uint32_t ext_reg[64] = {};
    std::uint32_t cpsr = 0;
    std::uint32_t spsr_current = 0;
    std::uint32_t mode = 0;
    std::uint32_t bank = 0;
    // N, Z, C and V in bits 3 to 0, as in CPSR's top four bits: a condition
    // check is one shift of its mask by them.
    std::uint32_t nzcv = 0;
    std::uint32_t shifter_carry_out = 0;
    std::uint32_t t_flag = 0;
    // Written by stop() from any thread; the loop reads it when it enters a
    // block and after the handlers that call out of the core.
    std::atomic<std::uint64_t> budget{0};
    // Address of the first record of the running block that must not run:
    // the one past the budget, or 0 once a call out of the core from within a
    // record stopped it (the block then ends after that record).
    std::uintptr_t stop_limit = UINTPTR_MAX;
    std::atomic<std::uint32_t> irq_line{1};
    tlb_entry *tlb = nullptr;
    std::uint32_t page_bits = 12;
    std::uint32_t page_mask = 0xFFF;

    // Allocated at the first translation, so an idle core costs no buffer.
    std::unique_ptr<std::uint8_t[]> code_buffer;
    std::uint64_t code_buffer_top = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> block_map;
    // A translated block: its block_map key and the last byte of its instructions.
    struct block_extent {
        std::uint64_t key;
        std::uint32_t last;
    };
    // The blocks by each 4 KiB code page their instructions lie in, so that a change to a few
    // words drops only the blocks over them.
    std::unordered_map<std::uint32_t, std::vector<block_extent>> blocks_by_page;
    std::uint32_t asid = 0;
    fast_lookup_entry fast_lookup[fast_lookup_size];
    std::uint32_t generation = 2;
    dyncom_core *core = nullptr;

    // The loop's threaded dispatch table, by record handler (see dyncom_main_loop).
    std::vector<const void *> dispatch;
    // Set for a step: its one instruction is translated as the code is now, run, and dropped,
    // and no translation of the runs is used or made (so a breakpoint stepped over, with the
    // instruction it replaced put back for the step only, leaves the runs' translations right).
    bool step_apart = false;

    // Set when an access failed and the exception callback stopped the core:
    // the run then ends with PC on the faulting instruction.
    bool stopped_on_fault = false;
    std::uint32_t fault_pc = 0;
    void end_block_when_stopped() {
        if (budget.load(std::memory_order_relaxed) == 0)
            stop_limit = 0;
    }
    void note_failed_access() {
        if (budget.load(std::memory_order_relaxed) == 0 && !stopped_on_fault) {
            stopped_on_fault = true;
            fault_pc = reg[15];
        }
    }

    // Switches loop recognition and the fused pairs off, for comparisons.
    bool loop_acceleration = true;
    bool fused_pairs = true;

    // The word at the address when it can be fetched, through the TLB or the callback, without
    // reporting a fault: what translation reads ahead of the instruction it starts from.
    bool peek_code(std::uint32_t address, std::uint32_t &word);
    // The same, reporting a failed fetch to the exception callback (which may map the page, and
    // the fetch is tried once more); false when the word cannot be had.
    bool fetch_code(std::uint32_t address, std::uint32_t &word);
    std::uint8_t read_8(std::uint32_t address);
    std::uint16_t read_16(std::uint32_t address);
    std::uint32_t read_32(std::uint32_t address);
    std::uint64_t read_64(std::uint32_t address);
    void write_8(std::uint32_t address, std::uint8_t value);
    void write_16(std::uint32_t address, std::uint16_t value);
    void write_32(std::uint32_t address, std::uint32_t value);
    void write_64(std::uint32_t address, std::uint64_t value);
    std::uint32_t read_32_cached(std::uint32_t address, last_page &cache);
    void write_32_cached(std::uint32_t address, std::uint32_t value, last_page &cache);

    void raise_exception(exception_type type, std::uint32_t address);
    void call_svc(std::uint32_t number);
    exclusive_monitor *monitor();
    arm::core *owner();

    std::uint32_t change_mode(std::uint32_t new_mode);
    // No value, and false, for an access CP15 does not serve in the current mode.
    std::optional<std::uint32_t> read_cp15(std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm,
                                           std::uint32_t opcode_2);
    bool write_cp15(std::uint32_t value, std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm,
                    std::uint32_t opcode_2);
    void reset();
    void reset_cp15();
    void clear_translations();
    // Drops the blocks translated in one address space.
    void clear_translations_of(std::uint32_t space);
    // Drops the blocks, of every address space, with an instruction in the range.
    void clear_translations_in(std::uint32_t start, std::uint32_t size);
    // Records the block at the key, its instructions from the key's address up to `end`.
    void add_block(std::uint64_t key, std::uint64_t offset, std::uint32_t end);
    std::uint8_t *ensure_code_buffer();

    bool big_endian() const { return (cpsr & 0x200) != 0; }
    bool in_privileged_mode() const { return mode != user_mode; }

    // TLB lookups that honour the kind of access; null when the slot does not
    // serve it. The fast path takes only accesses aligned to their size, which
    // therefore stay in their page; the others take the memory routines.
    // Pages are 4 KiB in every configuration the system builds.
    static constexpr std::uint32_t tlb_page_bits = 12;
    static constexpr std::uint32_t tlb_page_mask = (1u << tlb_page_bits) - 1;
    // The tag a slot must hold to serve the access: the page address, or no
    // page at all for a misaligned access.
    static constexpr std::uint32_t tlb_tag(std::uint32_t address, std::uint32_t size) {
        return address & (~tlb_page_mask | (size - 1));
    }
    const tlb_entry &tlb_slot(std::uint32_t address) const { return tlb[(address >> tlb_page_bits) & (tlb_size - 1)]; }
    std::uint8_t *tlb_read_pointer(std::uint32_t address, std::uint32_t size) const {
        const tlb_entry &e = tlb_slot(address);
        if (tlb_tag(address, size) != e.read_tag)
            return nullptr;
        return e.host_page + (address & tlb_page_mask);
    }
    std::uint8_t *tlb_write_pointer(std::uint32_t address, std::uint32_t size) const {
        const tlb_entry &e = tlb_slot(address);
        if (tlb_tag(address, size) != e.write_tag)
            return nullptr;
        return e.host_page + (address & tlb_page_mask);
    }
    std::uint8_t *tlb_exec_pointer(std::uint32_t address) const {
        const tlb_entry &e = tlb_slot(address);
        if ((address & ~tlb_page_mask) != e.exec_tag)
            return nullptr;
        return e.host_page + (address & tlb_page_mask);
    }
};

// Data accesses: TLB fast path, else the memory routines; CPSR.E reverses the
// bytes of 16, 32 and 64-bit values on both paths.
template <typename T>
inline T byte_reverse(T v) {
    if constexpr (sizeof(T) == 1)
        return v;
    else
        return common::byte_swap(v);
}

template <typename T>
[[gnu::noinline]] T mem_read_slow(armstate &s, std::uint32_t address) {
    if constexpr (sizeof(T) == 1)
        return s.read_8(address);
    else if constexpr (sizeof(T) == 2)
        return s.read_16(address);
    else if constexpr (sizeof(T) == 4)
        return s.read_32(address);
    else
        return s.read_64(address);
}

template <typename T>
[[gnu::noinline]] void mem_write_slow(armstate &s, std::uint32_t address, T value) {
    if constexpr (sizeof(T) == 1)
        s.write_8(address, value);
    else if constexpr (sizeof(T) == 2)
        s.write_16(address, value);
    else if constexpr (sizeof(T) == 4)
        s.write_32(address, value);
    else
        s.write_64(address, value);
}

// The TLB fast paths: true when the slot served the access.
template <typename T>
[[gnu::always_inline]] inline bool tlb_load(const armstate &s, std::uint32_t address, T &value) {
    const tlb_entry &e = s.tlb_slot(address);
    if (armstate::tlb_tag(address, sizeof(T)) != e.read_tag) [[unlikely]]
        return false;
    std::memcpy(&value, e.host_page + (address & armstate::tlb_page_mask), sizeof(T));
    if (s.big_endian())
        value = byte_reverse(value);
    return true;
}

template <typename T>
[[gnu::always_inline]] inline bool tlb_store(const armstate &s, std::uint32_t address, T value) {
    const tlb_entry &e = s.tlb_slot(address);
    if (armstate::tlb_tag(address, sizeof(T)) != e.write_tag) [[unlikely]]
        return false;
    if (s.big_endian())
        value = byte_reverse(value);
    std::memcpy(e.host_page + (address & armstate::tlb_page_mask), &value, sizeof(T));
    return true;
}

template <typename T>
[[gnu::always_inline]] inline T mem_read(armstate &s, std::uint32_t address) {
    T v;
    return tlb_load(s, address, v) ? v : mem_read_slow<T>(s, address);
}

template <typename T>
[[gnu::always_inline]] inline void mem_write(armstate &s, std::uint32_t address, T value) {
    if (!tlb_store(s, address, value))
        mem_write_slow<T>(s, address, s.big_endian() ? byte_reverse(value) : value);
}

// The same for handlers that leave R15 behind while they run: the slow path,
// which may report a fault, first sets R15 to the instruction's address.
template <typename T>
[[gnu::always_inline]] inline T mem_read_at(armstate &s, std::uint32_t address, std::uint32_t instruction) {
    T v;
    if (tlb_load(s, address, v))
        return v;
    s.reg[15] = instruction;
    return mem_read_slow<T>(s, address);
}

template <typename T>
[[gnu::always_inline]] inline void mem_write_at(armstate &s, std::uint32_t address, T value, std::uint32_t instruction) {
    if (tlb_store(s, address, value))
        return;
    s.reg[15] = instruction;
    mem_write_slow<T>(s, address, s.big_endian() ? byte_reverse(value) : value);
}

// Saturating and overflow helpers of the media and DSP instructions.
std::uint8_t unsigned_absolute_difference(std::uint32_t a, std::uint32_t b);
bool add_overflow(std::uint32_t a, std::uint32_t b, std::uint32_t r);
bool sub_overflow(std::uint32_t a, std::uint32_t b, std::uint32_t r);
bool add_overflow_q(std::uint32_t a, std::uint32_t b);
std::uint8_t signed_saturated_add_8(std::uint8_t a, std::uint8_t b);
std::uint8_t signed_saturated_sub_8(std::uint8_t a, std::uint8_t b);
std::uint16_t signed_saturated_add_16(std::uint16_t a, std::uint16_t b);
std::uint16_t signed_saturated_sub_16(std::uint16_t a, std::uint16_t b);
std::uint8_t unsigned_saturated_add_8(std::uint8_t a, std::uint8_t b);
std::uint16_t unsigned_saturated_add_16(std::uint16_t a, std::uint16_t b);
std::uint8_t unsigned_saturated_sub_8(std::uint8_t a, std::uint8_t b);
std::uint16_t unsigned_saturated_sub_16(std::uint16_t a, std::uint16_t b);
std::int32_t signed_sat_q(std::int64_t value, std::uint32_t n, bool &saturated);
std::uint32_t unsigned_sat_q(std::int64_t value, std::uint32_t n, bool &saturated);

} // namespace ulmaro::arm
