#pragma once

// A started system without a device whose script manager is the real one, on an epoc94 kernel
// whose executive calls the test answers (tests/support/guest_kernel.h), with helpers for
// processes, code in shared and per-process chunks, and a module for the test's functions.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_backend.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "mem/memory_system.h"
#include "scripting/manager.h"
#include "support/guest_kernel.h"
#include "system/system_test_support.h"

namespace ulmaro::test {

struct script_machine {
    explicit script_machine(const std::string &name,
        std::int32_t backend = static_cast<std::int32_t>(arm::cpu_backend::dynarmic), epocver version = epoc94)
        : t(name, components()) {
        t.sys->set_cpu_backend(backend);
        t.sys->startup();
        t.sys->set_symbian_version_use(version);
        kern().set_cpu_clock_hz(10000000);
        auto made = std::make_unique<manager::scripts>(t.sys.get());
        m = made.get();
        system_peer::set_scripts(*t.sys, std::move(made));
        module = std::make_shared<manager::script_module>();
        module->is_free = [](manager::function_slot &slot) { return slot == nullptr; };
        module->release = [](manager::function_slot &slot) { slot.reset(); };
        m->modules().emplace("test", module);
        m->set_current_module(module);
    }

    system_components components() {
        system_components made;
        made.lib_manager = make_test_calls_factory(calls);
        return made;
    }

    kernel_system &kern() { return *t.sys->get_kernel_system(); }
    arm::core *cpu() { return t.sys->get_cpu(); }
    ulmaro::system &sys() { return *t.sys; }

    kernel::process *make_process(const std::string &name, std::uint32_t uid3) {
        kernel::process *pr = make_guest_process(kern(), name);
        pr->set_uids({0x1000007A, 0, uid3});
        return pr;
    }

    // A thread of the process, current on the scheduler.
    kernel::thread *make_current(kernel::process *pr) {
        kernel::thread *thr = kern().create<kernel::thread>(kern().get_memory_system(), kern().get_ntimer(), pr,
            kernel::local_access, "t", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
        kern().get_thread_scheduler()->make_ready(thr);
        for (int i = 0; i < 64 && kern().current_thread() != thr; i++) {
            if (kernel::thread *current = kern().current_thread()) {
                current->charge_ticks(current->get_time_slice_length());
            }
            kern().reschedule();
        }
        return thr;
    }

    // A code chunk that every process sees at one address, holding the bytes.
    kernel::chunk *shared_code(const std::vector<std::uint8_t> &bytes, std::uint32_t size = 0x2000) {
        auto *chunk = kern().create<kernel::chunk>(kern().get_memory_system(), nullptr, "code", 0, size, size, 7,
            kernel::chunk_type::normal, kernel::chunk_access::code, kernel::chunk_named);
        std::memcpy(chunk->host_base(), bytes.data(), bytes.size());
        return chunk;
    }

    test_calls *calls = nullptr;
    system_test::system_under_test t;
    manager::scripts *m = nullptr;
    std::shared_ptr<manager::script_module> module;
};

inline std::uint32_t word_at(const std::uint8_t *host) {
    std::uint32_t word = 0;
    std::memcpy(&word, host, 4);
    return word;
}

inline std::uint16_t half_at(const std::uint8_t *host) {
    std::uint16_t half = 0;
    std::memcpy(&half, host, 2);
    return half;
}

}  // namespace ulmaro::test
