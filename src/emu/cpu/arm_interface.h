#pragma once

// The contract between guest ARM code and the host: one abstract CPU core with
// its register file, run/step/stop engine, software TLB and the callbacks
// through which every guest memory access, SVC and exception leaves the core.
// Header-only so that the memory system can install callbacks without linking
// the CPU area.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ulmaro::arm {

using vaddress = std::uint32_t;

enum class exception_type : std::uint32_t {
    unknown = 0,
    read_fault = 1,
    write_fault = 2,
    breakpoint = 3,
    undefined_instruction = 4,
    unpredictable_instruction = 5,
    unimplemented_behaviour = 6,
};

// Register file of one guest thread, as the kernel keeps it per thread.
struct register_context {
    std::array<std::uint32_t, 16> gpr{};  // R0-R15; PC without the Thumb bit
    std::uint32_t cpsr = 0;
    std::array<std::uint32_t, 64> vfp{};  // S0-S63; Dn is words 2n and 2n+1
    std::uint32_t fpscr = 0;
    std::uint32_t user_thread_id = 0;     // CP15 c13, c0, 2
};
static_assert(sizeof(register_context) == 83 * 4);
static_assert(offsetof(register_context, cpsr) == 16 * 4);
static_assert(offsetof(register_context, vfp) == 17 * 4);
static_assert(offsetof(register_context, fpscr) == 81 * 4);
static_assert(offsetof(register_context, user_thread_id) == 82 * 4);

// Permission bits of a mapped page, as the memory system uses them.
enum page_permission : std::uint32_t {
    permission_read = 1,
    permission_write = 2,
    permission_execute = 4,
};

// Host pointers of every 4 KiB guest page of one address space (null where the
// page is absent or where a write must trap); the recompiler's fast path.
inline constexpr std::uint32_t page_table_entry_count = 1u << 20;
using host_page_table = std::array<std::uint8_t *, page_table_entry_count>;

using read_8_callback_type = std::function<bool(vaddress, std::uint8_t *)>;
using write_8_callback_type = std::function<bool(vaddress, std::uint8_t *)>;
using read_16_callback_type = std::function<bool(vaddress, std::uint16_t *)>;
using write_16_callback_type = std::function<bool(vaddress, std::uint16_t *)>;
using read_32_callback_type = std::function<bool(vaddress, std::uint32_t *)>;
using write_32_callback_type = std::function<bool(vaddress, std::uint32_t *)>;
using read_64_callback_type = std::function<bool(vaddress, std::uint64_t *)>;
using write_64_callback_type = std::function<bool(vaddress, std::uint64_t *)>;
using read_code_callback_type = std::function<bool(vaddress, std::uint32_t *)>;
// Compare-and-store: 1 stored, 0 memory no longer held the expected value, -1 unmapped.
using exclusive_write_8_callback_type = std::function<int(vaddress, std::uint8_t, std::uint8_t)>;
using exclusive_write_16_callback_type = std::function<int(vaddress, std::uint16_t, std::uint16_t)>;
using exclusive_write_32_callback_type = std::function<int(vaddress, std::uint32_t, std::uint32_t)>;
using exclusive_write_64_callback_type = std::function<int(vaddress, std::uint64_t, std::uint64_t)>;
using svc_callback_type = std::function<void(std::uint32_t)>;
using exception_callback_type = std::function<bool(exception_type, vaddress)>;
// The flat page table of an address space (id as given to set_asid), or null.
using page_table_callback_type = std::function<host_page_table *(std::int32_t)>;
// Called once a run has stepped over an instruction on request (see request_step_over).
using step_over_hook = void (*)(void *context);
// The host base of a 4 GiB view of an address space in which every guest page
// sits at its guest address with the guest's protection, or null.
using host_view_callback_type = std::function<std::uint8_t *(std::int32_t)>;

class core {
public:
    virtual ~core() = default;

    virtual void run(std::uint32_t budget) = 0;
    virtual void stop() = 0;
    virtual void step() = 0;

    virtual std::uint32_t get_reg(int index) = 0;
    virtual std::uint32_t get_sp() = 0;
    virtual std::uint32_t get_pc() = 0;
    virtual std::uint32_t get_vfp(int index) = 0;
    virtual void set_reg(int index, std::uint32_t value) = 0;
    virtual void set_cpsr(std::uint32_t value) = 0;
    virtual void set_fpscr(std::uint32_t value) = 0;
    virtual void set_pc(std::uint32_t value) = 0;
    virtual void set_lr(std::uint32_t value) = 0;
    virtual void set_sp(std::uint32_t value) = 0;
    virtual void set_vfp(int index, std::uint32_t value) = 0;
    virtual std::uint32_t get_lr() = 0;
    virtual std::uint32_t get_cpsr() = 0;
    virtual std::uint32_t get_fpscr() = 0;

    virtual void save_context(register_context &ctx) = 0;
    virtual void load_context(const register_context &ctx) = 0;

    virtual bool is_thumb() = 0;

    virtual void map_page(vaddress page_address, std::uint8_t *host_pointer, std::uint32_t permission) = 0;
    virtual void unmap_page(vaddress address) = 0;
    virtual void flush_tlb() = 0;

    // Discards translated code. Every core keeps its translations per address
    // space (the id given to set_asid), and each change that can make them
    // stale reaches it on its own: clear_icache_range for code that is
    // destroyed or rewritten (the memory model and the kernel's IMB calls),
    // address_space_released for an id given back. So a thread switch,
    // set_asid, flush_tlb, clear_icache and load_context in that order, drops
    // nothing: clear_icache between set_asid and the next run or step keeps
    // every translation, and flush_tlb empties only what the space switched
    // to may not use.
    virtual void clear_icache() = 0;
    virtual void clear_icache_range(vaddress start, std::uint32_t size) = 0;
    // Whether a step runs a translation of its own, made for steps alone: then code that is
    // changed for a step only and put back before the next run (a breakpoint stepped over)
    // leaves every translation right, and needs no clear_icache_range.
    virtual bool steps_apart_from_runs() const { return false; }
    // Asked by a breakpoint's exception callback in place of stop(): the run in progress leaves
    // the code it was running, steps the one instruction at the PC, calls the hook, and goes on
    // with the rest of its budget. A stop before the step (from the callback, a fault, a switch
    // of address space or another thread) ends the run as stop() does, and then neither the step
    // nor the hook happens. False, with nothing asked, when no run is in progress (a step) or
    // the core cannot do it; the caller then stops the core itself.
    virtual bool request_step_over(step_over_hook /*hook*/, void * /*context*/) { return false; }
    // The memory system gave this address-space id back: its translations go,
    // so a new address space with the same id runs its own code.
    virtual void address_space_released(std::uint32_t /*asid*/) {}

    virtual void set_asid(std::uint32_t /*asid*/) {}
    virtual bool reserved_query() { return true; }
    virtual std::uint32_t executed_count() = 0;
    // Counts ticks into the run in progress as if that many instructions had run (what an SVC's
    // callback charges for the call it served): they come off the run's budget, so that the run
    // ends that much sooner, and they are part of executed_count.
    virtual void charge(std::uint32_t ticks) = 0;

    std::uint64_t core_number = 0;

    read_8_callback_type read_8_callback;
    write_8_callback_type write_8_callback;
    read_16_callback_type read_16_callback;
    write_16_callback_type write_16_callback;
    read_32_callback_type read_32_callback;
    write_32_callback_type write_32_callback;
    read_64_callback_type read_64_callback;
    write_64_callback_type write_64_callback;
    read_code_callback_type read_code_callback;
    exclusive_write_8_callback_type exclusive_write_8_callback;
    exclusive_write_16_callback_type exclusive_write_16_callback;
    exclusive_write_32_callback_type exclusive_write_32_callback;
    exclusive_write_64_callback_type exclusive_write_64_callback;
    svc_callback_type svc_callback;
    exception_callback_type exception_callback;

    // Optional: lets a backend with a per-address-space fast path reach the
    // memory system's flat page table of the address space named by set_asid.
    page_table_callback_type page_table_callback;
    // Optional, for the same backends: the address space's view, where the
    // generated code reaches memory without a table lookup.
    host_view_callback_type host_view_callback;
};

}  // namespace ulmaro::arm
