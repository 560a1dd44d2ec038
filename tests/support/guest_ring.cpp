/*
 * Runs ring_member on one host thread per member and answers the kernel calls with host semaphores
 * and a locked list, reached through two file-wide pointers, so one ring can run at a time.
 */
#include "support/guest_ring.h"

#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace ulmaro::test {

namespace {

// Handles index the host semaphores.
struct host_ring {
    std::vector<std::unique_ptr<std::counting_semaphore<>>> semaphores;
    host_records records;
};
host_ring *active_ring = nullptr;
host_records *active_records = nullptr;

}  // namespace

void set_active_host_records(host_records *records) {
    active_records = records;
}

std::vector<std::uint32_t> run_host_ring(std::uint32_t members, std::uint32_t rounds) {
    host_ring ring;
    for (std::uint32_t i = 0; i < members; i++) {
        // Only member 0's semaphore starts at 1, so it takes the first turn.
        ring.semaphores.push_back(std::make_unique<std::counting_semaphore<>>(i == 0 ? 1 : 0));
    }
    active_ring = &ring;
    set_active_host_records(&ring.records);
    // Sized before any thread starts, because the threads keep pointers into it.
    std::vector<ring_args> args(members);
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < members; i++) {
        // With 3 members, member 2 gets handles 2 and 0, which closes the ring.
        args[i] = ring_args{i, (i + 1) % members, rounds, i};
        threads.emplace_back([&args, i]() { ring_member(&args[i]); });
    }
    for (std::thread &t : threads) {
        // Threads use the ring through the pointers, so they must end before these are cleared.
        t.join();
    }
    active_ring = nullptr;
    set_active_host_records(nullptr);
    return ring.records.values;
}

}  // namespace ulmaro::test

extern "C" void kernel_wait(std::uint32_t handle) {
    ulmaro::test::active_ring->semaphores[handle]->acquire();
}

extern "C" void kernel_signal(std::uint32_t handle) {
    ulmaro::test::active_ring->semaphores[handle]->release();
}

extern "C" void kernel_record(std::uint32_t value) {
    std::lock_guard guard(ulmaro::test::active_records->lock);
    ulmaro::test::active_records->values.push_back(value);
}
