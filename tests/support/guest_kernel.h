#pragma once

// Guest threads on a real kernel and CPU core: programs built from
// tests/guest/kernel are loaded into a process's chunk, and the executive
// calls of kernel_calls.h are answered by a library manager of the test's
// own, which calls the kernel directly (a send goes the way the message
// executive calls go: a host server serves it before the call returns). The
// run loop is the system's: run the current thread's slice, charge it,
// reschedule.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "elf_image.h"
#include "guest/kernel/kernel_calls.h"
#include "kernel/lib_manager.h"
#include "kernel/server.h"
#include "kernel/session.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

class test_calls final : public hle::lib_manager {
public:
    explicit test_calls(kernel_system &kern)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , kern(kern) {}

    bool call_svc(std::uint32_t number) override {
        // Patched code resumes through the library manager's own entry.
        if (number == 0xFF) {
            return lib_manager::call_svc(number);
        }
        std::lock_guard guard(kern.lock());
        arm::core *cpu = kern.get_cpu();
        const std::uint32_t r0 = cpu->get_reg(0);
        calls++;
        switch (number) {
        case kernel_call_wait:
            if (auto *sema = kern.get<kernel::semaphore>(r0)) {
                sema->wait();
            }
            break;
        case kernel_call_signal:
            if (auto *sema = kern.get<kernel::semaphore>(r0)) {
                sema->signal(1);
            }
            break;
        case kernel_call_record:
            records.push_back(r0);
            break;
        case kernel_call_exit:
            kern.current_thread()->kill(kernel::entity_exit_type::kill, u"Kill", static_cast<std::int32_t>(r0));
            break;
        case kernel_call_send_sync:
        case kernel_call_send_async:
            cpu->set_reg(0, static_cast<std::uint32_t>(send(number == kernel_call_send_sync, r0)));
            break;
        case kernel_call_wait_request:
            kern.current_thread()->wait_request_signal();
            break;
        default:
            kern.current_thread()->kill(kernel::entity_exit_type::panic, u"KERN-EXEC", 3);
            break;
        }
        return true;
    }
    // r0 session handle, r1 function, r2 argument 0, r3 request status.
    std::int32_t send(bool sync, std::uint32_t handle) {
        arm::core *cpu = kern.get_cpu();
        auto *ss = kern.get<service::session>(handle);
        if (!ss) {
            return -8;
        }
        service::server *svr = ss->get_server();
        if (!svr) {
            return -15;
        }
        const auto function = static_cast<std::int32_t>(cpu->get_reg(1));
        const kernel::ipc_arg args(cpu->get_reg(2), 0);
        const std::uint32_t status = cpu->get_reg(3);
        kern.run_ipc_send_callbacks(svr->name(), function, args, status, kern.current_thread());
        const int result = sync ? ss->send_receive_sync(function, args, status) : ss->send_receive(function, args, status);
        if (svr->is_hle()) {
            svr->process_accepted_msg();
        }
        return result;
    }

    std::uint32_t get_thread_entry_stub() override { return 0; }
    bool build_eka1_thread_bootstrap() override { return false; }

    kernel_system &kern;
    std::vector<std::uint32_t> records;
    std::uint64_t calls = 0;
};

// Loads the program at the section it was linked for, in a chunk of the
// process; the entry point, or 0 (with the reason) when it cannot.
inline std::uint32_t load_guest_program(kernel_system &kern, kernel::process *pr, const std::string &path,
    std::string &error) {
    guest::elf_image image;
    if (!guest::load_elf_image(path, image, error)) {
        return 0;
    }
    std::uint32_t low = 0xFFFFFFFF;
    std::uint32_t high = 0;
    for (const auto &segment : image.segments) {
        low = std::min(low, segment.address);
        high = std::max(high, segment.address + segment.memory_size);
    }
    const std::uint32_t base = low & ~0xFFFFFu;
    auto *code = kern.create<kernel::chunk>(kern.get_memory_system(), pr, "image", 0, high - base, 0x100000, 7,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named, 0, base);
    if (!code->has_memory() || code->base(pr) != base) {
        error = "can't place the image";
        return 0;
    }
    for (const auto &segment : image.segments) {
        if (segment.bytes.empty()) {
            continue;
        }
        std::memcpy(code->host_base() + (segment.address - base), segment.bytes.data(), segment.bytes.size());
    }
    return image.entry;
}

// A thread of the process, made ready; its create info's user data word holds `user_data`.
inline kernel::thread *make_guest_thread(kernel_system &kern, kernel::process *pr, const std::string &name,
    std::uint32_t entry, std::uint32_t user_data, std::int32_t priority = 0) {
    auto *thr = kern.create<kernel::thread>(kern.get_memory_system(), kern.get_ntimer(), pr, kernel::local_access,
        name, entry, 0x4000, 0, 0, true, user_data, 0, priority);
    kern.get_thread_scheduler()->make_ready(thr);
    return thr;
}

// A library manager factory that answers with test_calls, leaving the latest made in `made`.
inline kernel_system::lib_manager_factory make_test_calls_factory(test_calls *&made) {
    return [&made](kernel_system &kern) {
        auto calls = std::make_unique<test_calls>(kern);
        made = calls.get();
        return calls;
    };
}

struct guest_kernel {
    explicit guest_kernel(std::int32_t backend, epocver version = epoc94) : machine(version, backend) {
        machine.kern->set_lib_manager_factory(make_test_calls_factory(calls));
        machine.kern->set_epoc_version(version);
    }

    std::uint32_t load(kernel::process *pr, const std::string &path, std::string &error) {
        return load_guest_program(*machine.kern, pr, path, error);
    }

    kernel::thread *make_thread(kernel::process *pr, const std::string &name, std::uint32_t entry,
        std::uint32_t user_data, std::int32_t priority = 0) {
        return make_guest_thread(*machine.kern, pr, name, entry, user_data, priority);
    }

    // Runs slices until no thread is left to run or the slice count runs out;
    // false when it ran out.
    bool run(std::uint64_t max_slices = 1000000) { return run_slices(machine, max_slices); }

    test::kernel_machine machine;
    test_calls *calls = nullptr;
};

}  // namespace ulmaro::test
