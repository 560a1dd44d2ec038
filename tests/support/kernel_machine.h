#pragma once

// A kernel on a real memory system, time base and CPU core, with helpers
// that make processes and threads and let the scheduler pick them.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

inline kernel::process *make_guest_process(kernel_system &kern, const std::string &name = "proc") {
    return kern.create<kernel::process>(kern.get_memory_system(), name, common::guest_path(u"C:\\sys\\bin\\proc.exe"),
        u"");
}

// A page (or more) of read-write memory of the process for test data; its guest address.
inline std::uint32_t make_guest_data(kernel_system &kern, kernel::process *pr, std::uint32_t size = 0x1000) {
    auto *data = kern.create<kernel::chunk>(kern.get_memory_system(), pr, "data", 0, size, size, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    return data->base(pr);
}

struct kernel_machine {
    // A core of the backend, or the one given; the kernel's file system and per-application
    // settings when given.
    explicit kernel_machine(epocver version = epoc94,
        std::int32_t backend = static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
        std::unique_ptr<arm::core> given_core = nullptr, io_system *io = nullptr,
        config::app_settings *settings = nullptr)
        : timing(434000000) {
        conf.cpu_load_save = false;
        monitor = arm::make_exclusive_monitor(backend, 1);
        cpu = given_core ? std::move(given_core) : arm::make_cpu_core(monitor.get(), backend);
        monitor_port = std::make_unique<arm::monitor_memory_port>(monitor.get());
        core_port = std::make_unique<arm::core_memory_port>(cpu.get());
        monitor_port->attach(cpu.get(), core_port.get());
        memory = std::make_unique<mem::memory_system>(monitor_port.get(), &options, mem::memory_model_of(version),
            mem::uses_eka1_layout(version));
        kern = std::make_unique<kernel_system>(&timing, io, &conf, settings, &rom_image, cpu.get(), core_port.get(),
            &disassembler);
        kern->set_memory_system(memory.get());
        kern->set_epoc_version(version);
    }

    ~kernel_machine() {
        timing.stop_thread();
        kern.reset();
        memory.reset();
    }

    kernel::process *make_process(const std::string &name = "proc") { return make_guest_process(*kern, name); }

    // An initial thread starts at its entry point itself.
    kernel::thread *make_thread(kernel::process *owner, const std::string &name = "thr", std::int32_t priority = 0,
        std::uint32_t entry = 0x1000, std::uint32_t stack_size = 0x2000) {
        return kern->create<kernel::thread>(memory.get(), &timing, owner, kernel::local_access, name, entry, stack_size,
            0x1000, 0x100000, true, 0, 0, priority);
    }

    kernel::thread_scheduler &scheduler() { return *kern->get_thread_scheduler(); }

    // A page of read-write memory of the process for test data; its guest address.
    std::uint32_t make_data(kernel::process *pr, std::uint32_t size = 0x1000) { return make_guest_data(*kern, pr, size); }

    // Polls the condition under the kernel lock until it holds, while the
    // time base's thread runs; false after ten seconds.
    bool wait_until(const std::function<bool()> &condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard guard(kern->lock());
                if (condition()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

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

// Runs the machine's guest threads slice by slice, each for its time slice, until no thread
// is left to run (true) or the slice count runs out (false).
inline bool run_slices(kernel_machine &machine, std::uint64_t max_slices) {
    kernel_system &kern = *machine.kern;
    kern.reschedule();
    for (std::uint64_t i = 0; i < max_slices; i++) {
        kernel::thread *current = kern.current_thread();
        if (!current) {
            return true;
        }
        const std::uint32_t slice = current->get_time_slice();
        machine.cpu->run(slice ? slice : current->get_time_slice_length());
        current->charge_ticks(machine.cpu->executed_count());
        kern.reschedule();
    }
    return false;
}

// Request statuses in a page of a process's memory.
struct status_page {
    status_page(kernel_machine &machine, kernel::process *pr) : pr(pr), base(machine.make_data(pr)) {}

    // The status word at the offset, marked pending; its address.
    std::uint32_t pending(std::uint32_t offset) const {
        pr->get_memory().write_value(base + offset, epoc::status_pending);
        return base + offset;
    }
    // A request of the thread on the status at the offset, marked pending.
    epoc::notify_info request(kernel::thread *thr, std::uint32_t offset) const {
        return epoc::notify_info(pending(offset), thr);
    }
    std::int32_t status(std::uint32_t offset) const {
        std::int32_t value = 0;
        pr->get_memory().read_value(base + offset, value);
        return value;
    }

    kernel::process *pr;
    std::uint32_t base;
};

}  // namespace ulmaro::test
