#pragma once

// A ring of guest threads that pass a token through semaphores (the program
// tests/guest/kernel/pingpong.c), and the same C code run by host threads
// through host semaphores, whose record of turns the guest run must match.
// Tests that use it compile tests/support/guest_ring.cpp and pingpong.c.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/guest_kernel.h"

namespace ulmaro::test {

// What the threads of a host model record, in the order they record it.
struct host_records {
    std::mutex lock;
    std::vector<std::uint32_t> values;
};

// Where the host's kernel_record appends, for host models of other programs; null when none runs.
void set_active_host_records(host_records *records);

// The turns ring_member records when run by host threads.
std::vector<std::uint32_t> run_host_ring(std::uint32_t members, std::uint32_t rounds);

// The ELF of the ring program for "arm" or "thumb".
inline std::string guest_ring_program(const std::string &mode) {
    return std::string(ULMARO_BINARY_DIR) + "/guest/kernel_pingpong_" + mode + ".elf";
}

// Makes the members, spread over the processes, ready to run; each thread
// holds a reference the caller releases. Empty, with the reason, on failure.
inline std::vector<kernel::thread *> make_guest_ring(kernel_system &kern, const std::string &program,
    std::uint32_t members, std::uint32_t processes, std::uint32_t rounds, std::string &error) {
    std::vector<kernel::process *> owners;
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> data;
    for (std::uint32_t p = 0; p < processes; p++) {
        owners.push_back(make_guest_process(kern, "ring" + std::to_string(p)));
        entries.push_back(load_guest_program(kern, owners.back(), program, error));
        if (entries.back() == 0) {
            return {};
        }
        data.push_back(make_guest_data(kern, owners.back(), 0x1000));
    }
    // One global semaphore per member, with the same handle in every process.
    std::vector<std::uint32_t> handles;
    for (std::uint32_t i = 0; i < members; i++) {
        auto *sema = kern.create<kernel::semaphore>(nullptr, "ring" + std::to_string(i), i == 0 ? 1 : 0,
            kernel::global_access);
        for (kernel::process *pr : owners) {
            const std::uint32_t handle = pr->get_handles().add(sema);
            if (handles.size() == i) {
                handles.push_back(handle);
            } else if (handles[i] != handle) {
                error = "the semaphores got different handles in the processes";
                return {};
            }
        }
    }
    std::vector<kernel::thread *> threads;
    for (std::uint32_t i = 0; i < members; i++) {
        const std::uint32_t p = i % processes;
        const std::uint32_t args_address = data[p] + 16 * i;
        const ring_args args{handles[i], handles[(i + 1) % members], rounds, i};
        if (!owners[p]->get_memory().write_value(args_address, args)) {
            error = "can't write the arguments";
            return {};
        }
        threads.push_back(make_guest_thread(kern, owners[p], "member" + std::to_string(i), entries[p], args_address));
        threads.back()->add_ref();
    }
    return threads;
}

}  // namespace ulmaro::test
