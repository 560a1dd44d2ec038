/*
 * Runs guest code by placing an instruction budget in the CPU state and calling the interpreter
 * loop on it. The core owns that state, the software TLB the state points into, and the counts of
 * executed and charged instructions. A breakpoint's request waits in step_over until the loop
 * returns; run then steps one instruction, calls the hook and resumes with what is left. A stop
 * zeroes the budget and raises a flag. Setting the address space opens a window, closed by the
 * next run or step, in which a full translation flush does nothing.
 */
#include "cpu/dyncom/dyncom_core.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "cpu/dyncom/arm_dyncom_interpreter.h"
#include "cpu/dyncom/vfp/vfp.h"

namespace ulmaro::arm {

dyncom_core::dyncom_core(arm::exclusive_monitor *monitor, std::uint64_t bits)
    : exclusive_monitor(monitor), page_bits(bits), page_mask((1ull << bits) - 1) {
    // The fallback is applied before the state is built, so armstate receives the corrected size.
    // The TLB lookups have 12 page bits compiled in and could not serve another size.
    if (bits != armstate::tlb_page_bits) {
        LOG_ERROR(cpu_dyncom, "Page size of {} bits is not supported, using 4 KiB pages", bits);
        page_bits = armstate::tlb_page_bits;
        page_mask = (1ull << page_bits) - 1;
    }
    state = std::make_unique<armstate>(this, user_mode, static_cast<std::uint32_t>(page_bits));
    state->tlb = tlb.entries;
}

dyncom_core::~dyncom_core() {
    // The state is released in the body because it holds a pointer into the tlb member, which is
    // destroyed after the body ends.
    state->block_map.clear();
    state.reset();
}

void dyncom_core::run(std::uint32_t count) {
    switching = false;
    executed = 0;
    charged = 0;
    stopped.store(false);
    running = true;
    state->budget.store(count);
    dyncom_main_loop(*state, &executed);
    // A breakpoint asked for a step over: one instruction, the hook, and on with the budget. A
    // stop since then leaves the step to the slices; each budget is set before the stop flag is
    // looked at, so a stop in between is not overwritten.
    while (step_over && !stopped.load()) {
        // The request is taken out before the step, so a breakpoint reached after the loop resumes
        // can place a new one. While running is false, request_step_over refuses requests from
        // within the step.
        const step_over_hook hook = std::exchange(step_over, nullptr);
        const std::uint32_t before = executed;
        running = false;
        state->budget.store(1);
        const std::uint32_t stepped = stopped.load() ? 0 : step_apart();
        running = true;
        executed = before + stepped;
        if (stepped == 0) {
            break;
        }
        hook(step_over_context);
        if (executed + charged >= count) {
            break;
        }
        // Only the charged ticks come off, since executed carries on from its earlier value. With
        // count 1000, executed 301 and charged 200 the budget becomes 800, leaving 499
        // instructions.
        state->budget.store(count - charged);
        if (stopped.load()) {
            break;
        }
        dyncom_main_loop(*state, &executed);
    }
    state->budget.store(0);
    running = false;
    step_over = nullptr;
}

void dyncom_core::stop() {
    // The flag must rise before the budget falls. In the other order run could store a fresh
    // budget over the zero, still read the flag as false, and lose the stop.
    stopped.store(true);
    state->budget.store(0);
}

bool dyncom_core::request_step_over(step_over_hook hook, void *context) {
    if (!running || !hook) {
        return false;
    }
    step_over = hook;
    step_over_context = context;
    return true;
}

void dyncom_core::step() {
    switching = false;
    charged = 0;
    state->budget.store(1, std::memory_order_relaxed);
    executed = step_apart();
}

std::uint32_t dyncom_core::step_apart() {
    const std::uint64_t top = state->code_buffer_top;
    state->step_apart = true;
    std::uint32_t stepped = 0;
    dyncom_main_loop(*state, &stepped);
    state->step_apart = false;
    // Unless the translation had to empty the buffer first, the step's records go.
    if (state->code_buffer_top >= top) {
        state->code_buffer_top = top;
    }
    return stepped;
}

std::uint32_t dyncom_core::get_reg(int index) { return state->reg[index]; }
std::uint32_t dyncom_core::get_sp() { return state->reg[13]; }
std::uint32_t dyncom_core::get_pc() { return state->reg[15]; }
std::uint32_t dyncom_core::get_lr() { return state->reg[14]; }
std::uint32_t dyncom_core::get_vfp(int index) { return state->ext_reg[index]; }
void dyncom_core::set_reg(int index, std::uint32_t value) { state->reg[index] = value; }
void dyncom_core::set_pc(std::uint32_t value) { state->reg[15] = value; }
void dyncom_core::set_lr(std::uint32_t value) { state->reg[14] = value; }
void dyncom_core::set_sp(std::uint32_t value) { state->reg[13] = value; }
void dyncom_core::set_vfp(int index, std::uint32_t value) { state->ext_reg[index] = value; }
std::uint32_t dyncom_core::get_cpsr() { return state->cpsr; }
// Stores the status word alone: the separate mode, bank, nzcv and t_flag fields keep their values
// here, while is_thumb sees the new word at once.
void dyncom_core::set_cpsr(std::uint32_t value) { state->cpsr = value; }
std::uint32_t dyncom_core::get_fpscr() { return state->vfp_sys[vfp_fpscr]; }
void dyncom_core::set_fpscr(std::uint32_t value) { state->vfp_sys[vfp_fpscr] = value; }
bool dyncom_core::is_thumb() { return (state->cpsr >> 5) & 1; }

void dyncom_core::save_context(register_context &ctx) {
    ctx.cpsr = state->cpsr;
    for (int i = 0; i < 16; i++)
        ctx.gpr[i] = state->reg[i];
    for (int i = 0; i < 64; i++)
        ctx.vfp[i] = state->ext_reg[i];
    ctx.fpscr = state->vfp_sys[vfp_fpscr];
    ctx.user_thread_id = state->cp15[cp15_thread_urw];
}

void dyncom_core::load_context(const register_context &ctx) {
    // Until an address space id has been set, blocks of different contexts cannot be told apart by
    // it, so a context load drops them. The switching window cannot suppress this flush, because
    // set_asid sets both flags together.
    if (!asid_set)
        clear_icache();
    for (int i = 0; i < 16; i++)
        state->reg[i] = ctx.gpr[i];
    for (int i = 0; i < 64; i++)
        state->ext_reg[i] = ctx.vfp[i];
    set_cpsr(ctx.cpsr);
    state->cp15[cp15_thread_urw] = ctx.user_thread_id;
    set_fpscr(ctx.fpscr);
}

void dyncom_core::map_page(vaddress address, std::uint8_t *host_pointer, std::uint32_t permission) {
    tlb.map(address, host_pointer, permission);
}

void dyncom_core::unmap_page(vaddress address) { tlb.unmap(address); }

void dyncom_core::flush_tlb() { tlb.flush(); }

void dyncom_core::clear_icache() {
    if (!switching)
        state->clear_translations();
}

// Unlike clear_icache, this takes effect inside the switching window too.
void dyncom_core::clear_icache_range(vaddress start, std::uint32_t size) { state->clear_translations_in(start, size); }

void dyncom_core::address_space_released(std::uint32_t asid) { state->clear_translations_of(asid); }

void dyncom_core::set_asid(std::uint32_t asid) {
    state->asid = asid;
    asid_set = true;
    switching = true;
}

bool dyncom_core::reserved_query() { return false; }

std::uint32_t dyncom_core::executed_count() {
    // charged makes the sum 64 bits wide, so a large total is clamped to 0xFFFFFFFF instead of
    // wrapping to a small count.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(executed + charged, 0xFFFFFFFF));
}

void dyncom_core::charge(std::uint32_t ticks) {
    charged += ticks;
    // The budget counts instructions from the run's start; a stop's 0 stays.
    std::uint64_t budget = state->budget.load(std::memory_order_relaxed);
    // A failed exchange reloads the budget, so a stop from another thread is seen as 0 and ends
    // the loop; a plain store could overwrite it. A budget of 100 charged 30 becomes 70, and
    // charged 150 becomes 0.
    while (budget != 0 &&
           !state->budget.compare_exchange_weak(budget, budget > ticks ? budget - ticks : 0, std::memory_order_relaxed)) {
    }
}

} // namespace ulmaro::arm
