// Guest threads on every CPU backend: a ring of threads passes a token
// through semaphores, one switch per hand-off, and must record the same turns
// as the same C code run by host threads through host semaphores.

#include <gtest/gtest.h>

#include <memory>
#include <semaphore>
#include <thread>

#include "support/guest_kernel.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The host model: ring_member on host threads, handles index host semaphores.
struct host_ring {
    std::vector<std::unique_ptr<std::counting_semaphore<>>> semaphores;
    std::mutex lock;
    std::vector<std::uint32_t> records;
};
host_ring *active_ring = nullptr;

std::vector<std::uint32_t> run_host_ring(std::uint32_t members, std::uint32_t rounds) {
    host_ring ring;
    for (std::uint32_t i = 0; i < members; i++) {
        ring.semaphores.push_back(std::make_unique<std::counting_semaphore<>>(i == 0 ? 1 : 0));
    }
    active_ring = &ring;
    std::vector<ring_args> args(members);
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < members; i++) {
        args[i] = ring_args{i, (i + 1) % members, rounds, i};
        threads.emplace_back([&args, i]() { ring_member(&args[i]); });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    active_ring = nullptr;
    return ring.records;
}

struct guest_ring_case {
    std::int32_t backend;
    const char *program;
    std::uint32_t members;
    std::uint32_t processes;
};

std::string case_name(const ::testing::TestParamInfo<guest_ring_case> &info) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(info.param.backend))) + "_" +
        info.param.program + "_" + std::to_string(info.param.members) + "threads_" +
        std::to_string(info.param.processes) + "processes";
}

struct guest_ring_test : ::testing::TestWithParam<guest_ring_case> {};

}  // namespace

extern "C" void kernel_wait(std::uint32_t handle) {
    active_ring->semaphores[handle]->acquire();
}

extern "C" void kernel_signal(std::uint32_t handle) {
    active_ring->semaphores[handle]->release();
}

extern "C" void kernel_record(std::uint32_t value) {
    std::lock_guard guard(active_ring->lock);
    active_ring->records.push_back(value);
}

TEST_P(guest_ring_test, records_the_same_turns_as_host_threads) {
    const guest_ring_case &c = GetParam();
    constexpr std::uint32_t rounds = 50;
    test::guest_kernel guest(c.backend);
    kernel_system &kern = *guest.machine.kern;
    const std::string path = std::string(ULMARO_BINARY_DIR) + "/guest/kernel_pingpong_" + c.program + ".elf";

    std::vector<process *> processes;
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> data;
    for (std::uint32_t p = 0; p < c.processes; p++) {
        processes.push_back(guest.machine.make_process("ring" + std::to_string(p)));
        std::string error;
        entries.push_back(guest.load(processes.back(), path, error));
        ASSERT_NE(entries.back(), 0u) << error;
        data.push_back(guest.make_data(processes.back(), 0x1000));
    }
    // One global semaphore per member, with the same handle in every process.
    std::vector<std::uint32_t> handles;
    for (std::uint32_t i = 0; i < c.members; i++) {
        auto *sema = kern.create<semaphore>(nullptr, "ring" + std::to_string(i), i == 0 ? 1 : 0, global_access);
        for (process *pr : processes) {
            const std::uint32_t handle = pr->get_handles().add(sema);
            ASSERT_TRUE(handles.size() == i || handles[i] == handle);
            if (handles.size() == i) {
                handles.push_back(handle);
            }
        }
    }
    std::vector<thread *> threads;
    for (std::uint32_t i = 0; i < c.members; i++) {
        const std::uint32_t p = i % c.processes;
        const std::uint32_t args_address = data[p] + 16 * i;
        const ring_args args{handles[i], handles[(i + 1) % c.members], rounds, i};
        ASSERT_TRUE(processes[p]->get_memory().write_value(args_address, args));
        threads.push_back(guest.make_thread(processes[p], "member" + std::to_string(i), entries[p], args_address));
        threads.back()->add_ref();
    }

    ASSERT_TRUE(guest.run());
    EXPECT_EQ(guest.calls->records, run_host_ring(c.members, rounds));
    EXPECT_EQ(guest.calls->records.size(), c.members * rounds);
    for (thread *thr : threads) {
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::kill);
        EXPECT_EQ(thr->get_exit_category(), u"Kill");
        thr->release_ref();
    }
}

INSTANTIATE_TEST_SUITE_P(backends, guest_ring_test,
    ::testing::ValuesIn(std::vector<guest_ring_case>{
        {static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "arm", 2, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "thumb", 3, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "arm", 4, 2},
        {static_cast<std::int32_t>(arm::cpu_backend::dyncom), "arm", 2, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::dyncom), "thumb", 3, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::dyncom), "arm", 4, 2},
        {static_cast<std::int32_t>(arm::cpu_backend::soravel), "arm", 2, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::soravel), "thumb", 3, 1},
        {static_cast<std::int32_t>(arm::cpu_backend::soravel), "arm", 4, 2},
    }),
    case_name);
