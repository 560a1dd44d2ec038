/*
 * The register setters and load_context write one shared ctx, which the getters and save_context
 * read, so a context loaded by a thread switch can be checked register by register. Since run and
 * step do nothing, registers change only when a caller sets them. Calls such as set_asid and
 * flush_tlb leave their trace in public counters and lists. No method resets these, so measure one
 * switch against values read before it.
 */
#pragma once

// A CPU core that runs nothing: it keeps a register file and counts the
// calls that switch address spaces or drop translations, so tests can see
// what a thread switch asks of a core.

#include <cstdint>
#include <utility>
#include <vector>

#include "cpu/arm_interface.h"

namespace ulmaro::test {

class counting_core final : public arm::core {
public:
    void run(std::uint32_t) override {}
    void stop() override { stops++; }
    void step() override {}

    // The mask keeps the index within 0 to 15: 16 wraps to register 0.
    std::uint32_t get_reg(int index) override { return ctx.gpr[index & 15]; }
    std::uint32_t get_sp() override { return ctx.gpr[13]; }
    std::uint32_t get_pc() override { return ctx.gpr[15]; }
    std::uint32_t get_vfp(int index) override { return ctx.vfp[index & 63]; }
    void set_reg(int index, std::uint32_t value) override { ctx.gpr[index & 15] = value; }
    void set_cpsr(std::uint32_t value) override { ctx.cpsr = value; }
    void set_fpscr(std::uint32_t value) override { ctx.fpscr = value; }
    void set_pc(std::uint32_t value) override { ctx.gpr[15] = value; }
    void set_lr(std::uint32_t value) override { ctx.gpr[14] = value; }
    void set_sp(std::uint32_t value) override { ctx.gpr[13] = value; }
    void set_vfp(int index, std::uint32_t value) override { ctx.vfp[index & 63] = value; }
    std::uint32_t get_lr() override { return ctx.gpr[14]; }
    std::uint32_t get_cpsr() override { return ctx.cpsr; }
    std::uint32_t get_fpscr() override { return ctx.fpscr; }

    void save_context(arm::register_context &out) override { out = ctx; }
    void load_context(const arm::register_context &in) override {
        ctx = in;
        loads++;
    }
    // Bit 5 of the cpsr is the Thumb state bit: 0x30 gives true, 0x10 gives false.
    bool is_thumb() override { return (ctx.cpsr & 0x20) != 0; }

    void map_page(arm::vaddress, std::uint8_t *, std::uint32_t) override {}
    void unmap_page(arm::vaddress) override {}
    void flush_tlb() override { tlb_flushes++; }
    void clear_icache() override { icache_clears++; }
    // Also counted in icache_clears, so the number of full clears is that counter minus the size
    // of cleared_ranges.
    void clear_icache_range(arm::vaddress start, std::uint32_t size) override {
        icache_clears++;
        cleared_ranges.emplace_back(start, size);
    }
    void set_asid(std::uint32_t asid) override { asids.push_back(asid); }
    // Nothing is executed, so this is just the sum of the charges: 5 and then 7 give 12.
    std::uint32_t executed_count() override { return charged; }
    void charge(std::uint32_t ticks) override { charged += ticks; }

    arm::register_context ctx;
    std::uint32_t charged = 0;
    int stops = 0;
    int loads = 0;
    int tlb_flushes = 0;
    int icache_clears = 0;
    // Kept in call order with repeats, so a redundant switch to the same value shows up.
    std::vector<std::uint32_t> asids;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cleared_ranges;
};

}  // namespace ulmaro::test
