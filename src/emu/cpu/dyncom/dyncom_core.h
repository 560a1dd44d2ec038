#pragma once

// The arm::core backend over the dyncom interpreter; also the interpreter
// the recompiler falls back to.

#include <atomic>
#include <cstdint>
#include <memory>

#include "cpu/arm_interface.h"
#include "cpu/dyncom/armstate.h"
#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm {

class dyncom_core : public core {
public:
    dyncom_core(arm::exclusive_monitor *monitor, std::uint64_t page_bits);
    ~dyncom_core() override;

    void run(std::uint32_t count) override;
    void stop() override;
    void step() override;

    std::uint32_t get_reg(int index) override;
    std::uint32_t get_sp() override;
    std::uint32_t get_pc() override;
    std::uint32_t get_vfp(int index) override;
    void set_reg(int index, std::uint32_t value) override;
    void set_cpsr(std::uint32_t value) override;
    void set_fpscr(std::uint32_t value) override;
    void set_pc(std::uint32_t value) override;
    void set_lr(std::uint32_t value) override;
    void set_sp(std::uint32_t value) override;
    void set_vfp(int index, std::uint32_t value) override;
    std::uint32_t get_lr() override;
    std::uint32_t get_cpsr() override;
    std::uint32_t get_fpscr() override;

    void save_context(register_context &ctx) override;
    void load_context(const register_context &ctx) override;

    bool is_thumb() override;

    void map_page(vaddress page_address, std::uint8_t *host_pointer, std::uint32_t permission) override;
    void unmap_page(vaddress address) override;
    void flush_tlb() override;

    void clear_icache() override;
    void clear_icache_range(vaddress start, std::uint32_t size) override;
    bool request_step_over(step_over_hook hook, void *context) override;
    // A step translates its instruction for itself (see armstate::step_apart).
    bool steps_apart_from_runs() const override { return true; }

    void address_space_released(std::uint32_t asid) override;

    void set_asid(std::uint32_t asid) override;
    bool reserved_query() override;
    std::uint32_t executed_count() override;
    void charge(std::uint32_t ticks) override;

    armstate &cpu_state() { return *state; }
    // One instruction on its own translation, whose records are given back; the count run.
    std::uint32_t step_apart();

    arm::exclusive_monitor *exclusive_monitor;
    std::unique_ptr<armstate> state;
    software_tlb tlb;
    std::uint64_t page_bits;
    std::uint64_t page_mask;
    std::uint32_t executed = 0;
    // What the run's SVCs charged beside the instructions it executed.
    std::uint64_t charged = 0;
    bool asid_set = false;
    // Set by set_asid until the next run or step: the switch sequence's
    // window, in which clear_icache drops nothing (see arm_interface.h).
    bool switching = false;
    // Whether run is in progress, so that a step over may be asked of it, and what was asked:
    // the loop leaves its block after the breakpoint that asked.
    bool running = false;
    step_over_hook step_over = nullptr;
    void *step_over_context = nullptr;
    // Set by stop (from any thread) until the next run: the budget alone does not tell a stop
    // from the loop's own end.
    std::atomic<bool> stopped{false};
};

} // namespace ulmaro::arm
