#pragma once

// A kernel on a real memory system, time base and CPU core, with helpers
// that make processes and threads and let the scheduler pick them.

#include <memory>
#include <string>

#include "common/epocver.h"
#include "config/state.h"
#include "cpu/arm_interface.h"
#include "cpu/cpu_backend.h"
#include "cpu/exclusive_monitor.h"
#include "cpu/memory_ports.h"
#include "disasm/disasm.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "loader/rom.h"
#include "mem/memory_options.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"
#include "mem/ntimer.h"

namespace ulmaro::test {

struct kernel_machine {
    // A core of the backend, or the one given; the kernel's file system when given.
    explicit kernel_machine(epocver version = epoc94,
        std::int32_t backend = static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
        std::unique_ptr<arm::core> given_core = nullptr, io_system *io = nullptr)
        : timing(434000000) {
        conf.cpu_load_save = false;
        monitor = arm::make_exclusive_monitor(backend, 1);
        cpu = given_core ? std::move(given_core) : arm::make_cpu_core(monitor.get(), backend);
        monitor_port = std::make_unique<arm::monitor_memory_port>(monitor.get());
        core_port = std::make_unique<arm::core_memory_port>(cpu.get());
        monitor_port->attach(cpu.get(), core_port.get());
        memory = std::make_unique<mem::memory_system>(monitor_port.get(), &options, mem::memory_model_of(version),
            mem::uses_eka1_layout(version));
        kern = std::make_unique<kernel_system>(&timing, io, &conf, nullptr, &rom_image, cpu.get(), core_port.get(),
            &disassembler);
        kern->set_memory_system(memory.get());
        kern->set_epoc_version(version);
    }

    ~kernel_machine() {
        timing.stop_thread();
        kern.reset();
        memory.reset();
    }

    kernel::process *make_process(const std::string &name = "proc") {
        return kern->create<kernel::process>(memory.get(), name, common::guest_path(u"C:\\sys\\bin\\proc.exe"), u"");
    }

    // An initial thread starts at its entry point itself.
    kernel::thread *make_thread(kernel::process *owner, const std::string &name = "thr", std::int32_t priority = 0,
        std::uint32_t entry = 0x1000, std::uint32_t stack_size = 0x2000) {
        return kern->create<kernel::thread>(memory.get(), &timing, owner, kernel::local_access, name, entry, stack_size,
            0x1000, 0x100000, true, 0, 0, priority);
    }

    kernel::thread_scheduler &scheduler() { return *kern->get_thread_scheduler(); }

    // Makes the thread ready and reschedules; it is current when nothing outranks it.
    void start(kernel::thread *thr) {
        scheduler().make_ready(thr);
        kern->reschedule();
    }

    // Makes the thread current, as when it makes an executive call: the
    // threads ahead of it spend their slices until it is picked (a test's
    // earlier threads have blocked by then). False when it never comes up.
    bool become(kernel::thread *thr) {
        scheduler().make_ready(thr);
        for (int i = 0; i < 64 && kern->current_thread() != thr; i++) {
            if (kernel::thread *current = kern->current_thread()) {
                current->charge_ticks(current->get_time_slice_length());
            }
            kern->reschedule();
        }
        return kern->current_thread() == thr;
    }

    config::state conf;
    // An empty ROM: tests that need one set its base and size.
    loader::rom rom_image;
    mem::ntimer timing;
    std::unique_ptr<arm::exclusive_monitor> monitor;
    std::unique_ptr<arm::core> cpu;
    std::unique_ptr<arm::monitor_memory_port> monitor_port;
    std::unique_ptr<arm::core_memory_port> core_port;
    mem::memory_options options;
    std::unique_ptr<mem::memory_system> memory;
    disasm disassembler;
    std::unique_ptr<kernel_system> kern;
};

}  // namespace ulmaro::test
