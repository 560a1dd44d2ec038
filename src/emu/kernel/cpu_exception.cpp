// Guest CPU exceptions: what the kernel repairs (the EKA1 I/O stub mapping,
// two instruction forms the cores treat as unpredictable), what it reports to
// the debugger, and how it ends a thread whose fault nothing explains.

#include <algorithm>
#include <cstring>
#include <mutex>

#include <capstone/arm.h>

#include "common/log.h"
#include "cpu/arm_analyser.h"
#include "cpu/cpu_backend.h"
#include "disasm/disasm.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro {

namespace {

constexpr std::uint32_t thumb_bit = 0x20;
constexpr std::uint32_t io_window_start = 0x58000000;
constexpr std::uint32_t io_window_end = 0x60000000;
constexpr std::uint32_t stub_io_size = 0x100000;
// Thumb keys are marked so that they never meet an ARM word.
constexpr std::uint64_t thumb_key_marker = 1ull << 32;

std::string thread_name_of(kernel::thread *thr) {
    return thr ? thr->object_name() : std::string("(none)");
}

// Moves the PC to the value, with the Thumb state from its bit 0.
void branch_to(arm::core *core, std::uint32_t value) {
    const std::uint32_t cpsr = core->get_cpsr();
    core->set_cpsr((value & 1) ? (cpsr | thumb_bit) : (cpsr & ~thumb_bit));
    core->set_pc(value & ~1u);
}

}  // namespace

bool kernel_system::is_panic_blacklisted(kernel::thread *thr, const std::string &category, std::int32_t reason) {
    if (!thr || !thr->owning_process()) {
        return false;
    }
    return panic_blacklist.contains(thr->owning_process()->object_name(), thr->object_name(), category, reason);
}

bool kernel_system::map_stub_io(std::uint32_t address) {
    if (epoc_ver > epoc81a || address < io_window_start || address > io_window_end) {
        return false;
    }
    // A second fault at a stubbed address means the stub did not serve it:
    // repeating the repair would loop for ever.
    if (std::find(stub_io_faults.begin(), stub_io_faults.end(), address) != stub_io_faults.end()) {
        return false;
    }
    auto *stub = create<kernel::chunk>(mem, nullptr, "StubIOMapping", 0, stub_io_size, stub_io_size, 3,
        kernel::chunk_type::normal, kernel::chunk_access::io_mapping, kernel::chunk_named, 0, address);
    const std::uint32_t base = stub->base(nullptr);
    if (!stub->has_memory() || address < base || address - base >= stub_io_size) {
        destroy(stub);
        return false;
    }
    stub_io_faults.push_back(address);
    return true;
}

bool kernel_system::current_thread_faulted() {
    kernel::thread *thr = current_thread();
    return thr && faulted_thread == thr->unique_id();
}

bool kernel_system::report_guest_exception(arm::exception_type type, std::uint32_t value) {
    // The core reports from inside its run, where no executive call holds the lock, while the
    // timing thread's events may: what the report repairs or records is kernel state.
    const std::lock_guard guard(kern_lock);
    kernel::thread *thr = current_thread();
    // A thread that has ended, or faulted already, may still fault before the core stops.
    if (!thr || thr->current_state() == kernel::thread_state::stopped || current_thread_faulted()) {
        cpu->stop();
        return false;
    }
    switch (type) {
    case arm::exception_type::read_fault:
    case arm::exception_type::write_fault:
        if (map_stub_io(value)) {
            return true;
        }
        LOG_ERROR(kernel, "Access violation {} address 0x{:X} in thread {}",
            type == arm::exception_type::read_fault ? "reading" : "writing", value, thread_name_of(thr));
        break;
    case arm::exception_type::breakpoint:
        breakpoint_hit_callbacks.for_each([&](std::function<breakpoint_hit_callback> &f) { f(cpu, thr, value); });
        return true;
    case arm::exception_type::undefined_instruction:
        LOG_ERROR(kernel, "Undefined instruction encountered in thread {}", thread_name_of(thr));
        break;
    case arm::exception_type::unpredictable_instruction:
        if (cpu_exception_handle_unpredictable(cpu, value)) {
            return true;
        }
        break;
    case arm::exception_type::unimplemented_behaviour:
        LOG_ERROR(kernel, "Unimplemented instruction behaviour in thread {}", thread_name_of(thr));
        break;
    default:
        LOG_ERROR(kernel, "Unknown exception encountered in thread {}", thread_name_of(thr));
        break;
    }
    // A core reports some faults before its registers are in step (the
    // recompiler mid-block): the thread ends once the core has returned.
    faulted_thread = thr->unique_id();
    cpu->stop();
    return false;
}

void kernel_system::handle_cpu_exception(arm::core *core) {
    kernel::process *pr = current_process();
    const auto log_instruction = [&](const char *what, std::uint32_t address, bool thumb) {
        const std::uint32_t size = thumb ? 2 : 4;
        std::uint8_t *host = pr ? pr->translate_address(address, size) : nullptr;
        if (!host) {
            return;
        }
        const std::string text = disassembler->disassemble(host, size, address, thumb);
        std::uint32_t word = 0;
        std::memcpy(&word, host, size);
        LOG_TRACE(kernel, "{} instruction: {} (0x{:x})", what, text, word);
    };
    log_instruction("Last", core->get_pc(), (core->get_cpsr() & thumb_bit) != 0);
    const std::uint32_t lr = core->get_lr();
    log_instruction("LR", lr & ~1u, (lr & 1) != 0);

    kernel::thread *thr = current_thread();
    core->stop();
    if (!thr) {
        return;
    }
    core->save_context(thr->get_context());
    arm::dump_cpu_context(thr->get_context());
    thr->kill(kernel::entity_exit_type::terminate, u"KERN-EXEC", 3);
}

bool kernel_system::cpu_exception_handle_unpredictable(arm::core *core, std::uint32_t address) {
    const bool thumb = (address & 1) != 0;
    const std::uint32_t instruction_address = address & ~1u;
    const std::uint32_t next_pc = instruction_address + (thumb ? 2 : 4);
    kernel::process *pr = current_process();

    std::uint64_t key = 0;
    if (pr && pr->has_address_space()) {
        if (thumb) {
            std::uint16_t half = 0;
            if (pr->get_memory().read_value(instruction_address, half)) {
                key = half | thumb_key_marker;
            }
        } else {
            std::uint32_t word = 0;
            pr->get_memory().read_value(instruction_address, word);
            key = word;
        }
    }
    if (auto it = fixups.find(key); it != fixups.end()) {
        const kernel_system::fixup_result result = it->second(core);
        if (result == fixup_move_pc) {
            core->set_pc(next_pc);
        }
        return result != fixup_failed;
    }

    if (!analyser) {
        analyser = arm::make_arm_analyser(arm::analyser_kind_capstone, [this](std::uint32_t at) {
            std::uint32_t word = 0;
            kernel::process *current = current_process();
            if (current && current->has_address_space()) {
                current->get_memory().read_value(at, word);
            }
            return word;
        });
        if (!analyser) {
            return false;
        }
    }
    const std::shared_ptr<arm::arm_instruction_base> instruction = analyser->next_instruction(address);
    if (!instruction) {
        return false;
    }

    if (instruction->id == ARM_INS_MOV && instruction->operands.size() == 2 &&
        instruction->operands[0].type == arm::arm_operand::type_register &&
        instruction->operands[1].type == arm::arm_operand::type_register) {
        const int destination = instruction->operands[0].reg;
        const int source = instruction->operands[1].reg;
        if (destination >= arm::other_register || source >= arm::other_register) {
            return false;
        }
        const auto move = [destination, source](arm::core *c) {
            const std::uint32_t value = c->get_reg(source);
            if (destination == 15) {
                branch_to(c, value);
                return fixup_pc_set;
            }
            c->set_reg(destination, value);
            return fixup_move_pc;
        };
        // The first time the PC stays: another destination traps again and
        // the cached fix-up then moves past the instruction.
        move(core);
        fixups.emplace(key, move);
        return true;
    }

    if (instruction->id == ARM_INS_POP) {
        std::uint16_t mask = 0;
        for (const arm::arm_operand &operand : instruction->operands) {
            if (operand.type == arm::arm_operand::type_register && operand.reg < arm::other_register) {
                mask |= static_cast<std::uint16_t>(1u << operand.reg);
            }
        }
        const auto pop = [mask](arm::core *c) {
            const std::uint32_t sp = c->get_reg(13);
            std::uint32_t k = 0;
            std::uint32_t loaded_pc = 0;
            bool pc_loaded = false;
            for (int i = 0; i < 16; i++) {
                if (!(mask & (1u << i))) {
                    continue;
                }
                const std::uint32_t word_address = sp + 4 * k;
                std::uint32_t value = 0;
                if (c->read_32_callback && c->read_32_callback(word_address, &value)) {
                    if (i == 15) {
                        loaded_pc = value;
                        pc_loaded = true;
                    } else {
                        c->set_reg(i, value);
                    }
                } else {
                    LOG_WARN(kernel, "Failed to read DWORD for POP at address 0x{:X}", word_address);
                }
                k++;
            }
            c->set_reg(13, sp + 4 * k);
            if (!(mask & 0x8000)) {
                return fixup_move_pc;
            }
            // Without the return address there is nowhere to go on: staying on
            // the instruction would trap again with the stack moving on.
            if (!pc_loaded) {
                return fixup_failed;
            }
            branch_to(c, loaded_pc);
            return fixup_pc_set;
        };
        const fixup_result result = pop(core);
        if (result == fixup_move_pc) {
            core->set_pc(next_pc);
        }
        fixups.emplace(key, pop);
        return result != fixup_failed;
    }
    return false;
}

}  // namespace ulmaro
