#pragma once

// A process with a stack chunk on a real kernel and core, for calling bridged
// handlers with chosen registers and stack words.

#include <cstdint>
#include <vector>

#include "kernel/chunk.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

struct bridge_machine {
    static constexpr std::uint32_t stack_size = 0x2000;

    bridge_machine() {
        pr = machine.make_process();
        stack = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "stack", 0, stack_size, stack_size, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        stack_base = stack->base(pr);
    }

    arm::core *cpu() { return machine.cpu.get(); }

    // Writes the words at the middle of the stack chunk and points SP at them.
    void set_stack(const std::vector<std::uint32_t> &words) {
        const std::uint32_t sp = stack_base + stack_size / 2;
        pr->get_memory().write(sp, words.data(), static_cast<std::uint32_t>(words.size() * 4));
        cpu()->set_sp(sp);
    }

    kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::chunk *stack = nullptr;
    std::uint32_t stack_base = 0;
};

}  // namespace ulmaro::test
