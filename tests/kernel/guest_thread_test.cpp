// Guest threads on every CPU backend: a ring of threads passes a token
// through semaphores, one switch per hand-off, and must record the same turns
// as the same C code run by host threads through host semaphores; and a
// producer and a consumer exchange values through a host server on sessions,
// and must record what the same C code records on host threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <semaphore>
#include <thread>

#include "support/guest_ring.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct guest_ring_case {
    std::int32_t backend;
    const char *program;
    std::uint32_t members;
    std::uint32_t processes;
};

// Builds names such as "<backend>_arm_4threads_2processes". Every field of the case takes part, so
// cases that differ in any of them get different names, as the test framework requires.
std::string case_name(const ::testing::TestParamInfo<guest_ring_case> &info) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(info.param.backend))) + "_" +
        info.param.program + "_" + std::to_string(info.param.members) + "threads_" +
        std::to_string(info.param.processes) + "processes";
}

struct guest_ring_test : ::testing::TestWithParam<guest_ring_case> {};

}  // namespace

TEST_P(guest_ring_test, records_the_same_turns_as_host_threads) {
    const guest_ring_case &c = GetParam();
    constexpr std::uint32_t rounds = 50;
    test::guest_kernel guest(c.backend);
    std::string error;
    const std::vector<thread *> threads = test::make_guest_ring(*guest.machine.kern,
        test::guest_ring_program(c.program), c.members, c.processes, rounds, error);
    // An empty list means the ring could not be made, and error then holds the reason.
    ASSERT_FALSE(threads.empty()) << error;

    ASSERT_TRUE(guest.run());
    EXPECT_EQ(guest.calls->records, test::run_host_ring(c.members, rounds));
    // Equal records alone would also pass if both sides recorded nothing. The size rules that out:
    // 3 members with 50 rounds must leave 150 records.
    EXPECT_EQ(guest.calls->records.size(), c.members * rounds);
    for (thread *thr : threads) {
        // A thread that faulted or panicked would show another exit type or category, so this
        // tells a normal end from one that merely came after the last record.
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::kill);
        EXPECT_EQ(thr->get_exit_category(), u"Kill");
        thr->release_ref();
    }
}

// Each backend gets the same three shapes: two ARM threads and three Thumb threads in one process,
// and four ARM threads spread over two processes.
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

namespace {

// Pairs puts with gets in arrival order: the get receives the put's value and
// completes with 0, the put completes with the number of its pairing.
template <typename Request>
struct exchange_pairing {
    std::deque<Request> puts;
    std::deque<Request> gets;
    std::uint32_t pairs = 0;

    template <typename Pair>
    void arrive(bool is_put, Request request, Pair &&pair) {
        // Looks in the opposite queue, so at most one of the two queues holds anything at a time.
        // With puts A and B waiting, a get X takes A as pairing 0 and B stays at the front for the
        // next get.
        std::deque<Request> &waiting = is_put ? gets : puts;
        if (waiting.empty()) {
            (is_put ? puts : gets).push_back(request);
            return;
        }
        Request other = waiting.front();
        // The partner leaves its queue before the callback runs, so a request that has been
        // completed can no longer be paired again.
        waiting.pop_front();
        // Whichever side came last, the callback receives the put first and the get second. The
        // number counts from 0 and goes up by one per pairing.
        pair(is_put ? request : other, is_put ? other : request, pairs++);
    }
};

// The host model of the exchange: a host server under a mutex, and one host
// semaphore per thread as its request semaphore.
struct host_request {
    // The arg field holds the value itself for a put and the address to write the value to for a
    // get. The requester is the semaphore of the thread that sent the request, kept here because
    // the partner's thread completes it.
    kernel_request_status *status;
    std::uintptr_t arg;
    std::counting_semaphore<> *requester;
};

struct host_exchange {
    std::mutex lock;
    exchange_pairing<host_request> pairing;
    test::host_records records;
};
// The extern "C" calls further down carry no context, so they find the running exchange here and
// their own thread's semaphore in the variable below.
host_exchange *active_exchange = nullptr;
thread_local std::counting_semaphore<> *own_request_semaphore = nullptr;

// The status is written before the release, so a thread that wakes from acquire is sure to see its
// completion code.
void complete_host(const host_request &request, std::int32_t code) {
    request.status->status = code;
    request.requester->release();
}

std::int32_t host_send(std::int32_t function, std::uintptr_t arg, kernel_request_status *status) {
    // One lock covers both the pairing and the completions, since the producer and the consumer
    // send from different threads.
    std::lock_guard guard(active_exchange->lock);
    active_exchange->pairing.arrive(function == exchange_put, host_request{status, arg, own_request_semaphore},
        [](const host_request &put, const host_request &get, std::uint32_t number) {
            *reinterpret_cast<volatile std::uint32_t *>(get.arg) = static_cast<std::uint32_t>(put.arg);
            // The value is stored before the get is completed, because the consumer may read it as
            // soon as it is released.
            complete_host(get, 0);
            complete_host(put, static_cast<std::int32_t>(number));
        });
    return 0;
}

std::vector<std::uint32_t> run_host_exchange(const std::vector<exchange_args> &members) {
    host_exchange exchange;
    active_exchange = &exchange;
    test::set_active_host_records(&exchange.records);
    std::vector<std::thread> threads;
    for (const exchange_args &args : members) {
        // Each thread keeps its semaphore on its own stack and publishes the address through the
        // thread-local pointer before the member code runs. The reference to args stays valid
        // because the threads are joined before this function returns.
        threads.emplace_back([&args]() {
            std::counting_semaphore<> own(0);
            own_request_semaphore = &own;
            exchange_member(&args);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // Cleared only after the joins, since the members use both pointers until they end.
    active_exchange = nullptr;
    test::set_active_host_records(nullptr);
    return exchange.records.values;
}

// Each role's records in order: the roles run side by side, so only their own orders are fixed.
std::vector<std::uint32_t> by_role(std::vector<std::uint32_t> records) {
    // The upper 16 bits of a record are its role and the sort is stable: 0x00020001, 0x00010005,
    // 0x00010006 becomes 0x00010005, 0x00010006, 0x00020001, with each role's own order kept.
    std::stable_sort(records.begin(), records.end(),
        [](std::uint32_t a, std::uint32_t b) { return (a >> 16) < (b >> 16); });
    return records;
}

// The guest's exchange server: a host server that holds each request until
// its partner arrives, then writes the value into the consumer's memory.
struct exchange_server : service::server {
    explicit exchange_server(kernel_system *kern)
        : server(kern, nullptr, nullptr, "exchange", true, false, service::share_global) {}

    void process_accepted_msg() override {
        while (ipc_msg *msg = pop_delivered_message()) {
            // Anything but a put or a get is counted as a closing session and released without
            // being completed or paired.
            if (msg->function != exchange_put && msg->function != exchange_get) {
                closed++;
                msg->unref();
                continue;
            }
            // A message that has to wait keeps its reference while it sits in the queue; the
            // callback gives it up after completing the message.
            pairing.arrive(msg->function == exchange_put, msg, [](ipc_msg *put, ipc_msg *get, std::uint32_t number) {
                // The address in the get belongs to the consumer's process, which need not be the
                // producer's, so the write goes through the memory of the get's sender.
                get->sender->owning_process()->get_memory().write_value(get->args.args[0], put->args.args[0]);
                get->complete_request(0);
                get->unref();
                put->complete_request(static_cast<std::int32_t>(number));
                put->unref();
            });
        }
    }

    exchange_pairing<ipc_msg *> pairing;
    // Disconnect messages of the sessions that closed.
    std::uint32_t closed = 0;
};

struct guest_exchange_case {
    std::int32_t backend;
    const char *program;
    std::uint32_t processes;
};

std::string exchange_case_name(const ::testing::TestParamInfo<guest_exchange_case> &info) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(info.param.backend))) + "_" +
        info.param.program + "_" + std::to_string(info.param.processes) + "processes";
}

struct guest_exchange_test : ::testing::TestWithParam<guest_exchange_case> {};

}  // namespace

// The exchange code calls this and the two send functions by these names, and here they lead to
// the host model. One acquire takes one completion, whichever request of this thread it belongs
// to.
extern "C" void kernel_wait_request() {
    own_request_semaphore->acquire();
}

// Returns as soon as the request is queued or paired, without waiting for its completion; the
// caller learns of that through its status and semaphore. The first parameter is ignored, as the
// host has a single exchange.
extern "C" std::int32_t kernel_send_sync(std::uint32_t, std::int32_t function, std::uintptr_t arg,
    kernel_request_status *status) {
    return host_send(function, arg, status);
}

extern "C" std::int32_t kernel_send_async(std::uint32_t, std::int32_t function, std::uintptr_t arg,
    kernel_request_status *status) {
    return host_send(function, arg, status);
}

TEST_P(guest_exchange_test, records_what_host_threads_record) {
    const guest_exchange_case &c = GetParam();
    constexpr std::uint32_t rounds = 40;
    test::guest_kernel guest(c.backend);
    kernel_system &kern = *guest.machine.kern;
    auto *svr = kern.create<exchange_server>();
    const std::string path = std::string(ULMARO_BINARY_DIR) + "/guest/kernel_exchange_" + c.program + ".elf";

    std::vector<process *> processes;
    std::vector<std::uint32_t> entries;
    for (std::uint32_t p = 0; p < c.processes; p++) {
        processes.push_back(guest.machine.make_process("exchange" + std::to_string(p)));
        std::string error;
        entries.push_back(guest.load(processes.back(), path, error));
        ASSERT_NE(entries.back(), 0u) << error;
    }
    std::vector<exchange_args> members;
    std::vector<thread *> threads;
    for (std::uint32_t role : {std::uint32_t{exchange_put}, std::uint32_t{exchange_get}}) {
        // With two processes role 1 goes to process 0 and role 2 to process 1; with one process
        // both go to process 0.
        const std::uint32_t p = (role - 1) % c.processes;
        process *pr = processes[p];
        std::int32_t error = 0;
        service::session *ss = service::make_session(kern, svr, 2, error);
        ASSERT_NE(ss, nullptr);
        // The handle is made in the table of the process that will use it, as a number from
        // another process would mean nothing there. The same members are later given to the host
        // run.
        members.push_back(exchange_args{pr->get_handles().add(ss), role, rounds, 1000 * role});
        const std::uint32_t args_address = guest.machine.make_data(pr, 0x1000);
        // The struct is copied as it lies in host memory, so its layout must be the same for the
        // guest program.
        ASSERT_TRUE(pr->get_memory().write_value(args_address, members.back()));
        threads.push_back(guest.make_thread(pr, role == exchange_put ? "producer" : "consumer", entries[p],
            args_address));
        threads.back()->add_ref();
    }

    ASSERT_TRUE(guest.run());
    EXPECT_EQ(by_role(guest.calls->records), by_role(run_host_exchange(members)));
    // Two roles with 40 rounds each leave 80 records.
    EXPECT_EQ(guest.calls->records.size(), 2 * rounds);
    EXPECT_TRUE(svr->pairing.puts.empty() && svr->pairing.gets.empty());
    // The processes ended with the threads, and closed their sessions.
    EXPECT_EQ(svr->closed, 2u);
    EXPECT_TRUE(svr->get_sessions().empty());
    for (thread *thr : threads) {
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::kill);
        EXPECT_EQ(thr->get_exit_category(), u"Kill");
        thr->release_ref();
    }
}

INSTANTIATE_TEST_SUITE_P(backends, guest_exchange_test,
    ::testing::ValuesIn(std::vector<guest_exchange_case>{
        {static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "arm", 1},
        {static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "thumb", 2},
        {static_cast<std::int32_t>(arm::cpu_backend::dyncom), "arm", 2},
        {static_cast<std::int32_t>(arm::cpu_backend::dyncom), "thumb", 1},
        {static_cast<std::int32_t>(arm::cpu_backend::soravel), "arm", 1},
        {static_cast<std::int32_t>(arm::cpu_backend::soravel), "thumb", 2},
    }),
    exchange_case_name);
