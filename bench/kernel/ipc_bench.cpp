// Requests to a host server: a send on a session, served inside the send by
// the server, completed into the guest request status and waited for on the
// request semaphore; beside a reference that hands the same request to a
// handler table through a locked queue and a host semaphore, the least a
// host server could cost without the kernel's messages.

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <unordered_map>

#include "kernel/server.h"
#include "kernel/session.h"
#include "support/kernel_machine.h"

namespace {

using namespace ulmaro;

// Completes every request with its first argument.
struct echo_server : service::server {
    explicit echo_server(kernel_system *kern)
        : server(kern, nullptr, nullptr, "echo", true, false, service::share_global) {}

    void process_accepted_msg() override {
        while (kernel::ipc_msg *msg = pop_delivered_message()) {
            msg->complete_request(static_cast<std::int32_t>(msg->args.args[0]));
            msg->unref();
        }
    }
};

void host_server_request(benchmark::State &state, bool sync) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    auto *svr = kern.create<echo_server>();
    kernel::process *pr = machine.make_process();
    kernel::thread *client = machine.make_thread(pr, "client");
    if (!machine.become(client)) {
        state.SkipWithError("the client thread did not come up");
        return;
    }
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 4, error);
    const std::uint32_t status = machine.make_data(pr);
    std::uint32_t i = 0;
    for (auto _ : state) {
        const kernel::ipc_arg args(i++ & 0xFFFF, 0);
        const int result = sync ? ss->send_receive_sync(1, args, status) : ss->send_receive(1, args, status);
        svr->process_accepted_msg();
        client->wait_request_signal();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(host_server_request, sync_message, true);
BENCHMARK_CAPTURE(host_server_request, slot_message, false);

void reference_locked_queue(benchmark::State &state) {
    struct request {
        std::int32_t function;
        std::uint32_t arg;
        std::int32_t *status;
    };
    std::mutex lock;
    std::deque<request> queue;
    std::unordered_map<std::int32_t, std::function<void(request &)>> handlers;
    handlers[1] = [](request &r) { *r.status = static_cast<std::int32_t>(r.arg); };
    std::counting_semaphore<> done(0);
    std::int32_t status = 0;
    std::uint32_t i = 0;
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            queue.push_back({1, i++ & 0xFFFF, &status});
            request r = queue.front();
            queue.pop_front();
            handlers.find(r.function)->second(r);
        }
        done.release();
        done.acquire();
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(reference_locked_queue);

}  // namespace
