// Requests through a typical server's dispatch beside a direct call of the
// session's handler on the same kind of context, a request held and completed
// later beside the context copy it replaced, and object lookups in the server
// object container beside a std::map.

#include <map>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "services/framework/held_request.h"
#include "support/server_rig.h"

using namespace ulmaro;

namespace {

class trivial_session : public service::typical_session {
public:
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override { ctx->complete(0); }
};

// Request 1 is kept; request 2 completes the kept one, then itself.
class holding_session : public service::typical_session {
public:
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override {
        if (ctx->msg->function == 1) {
            held = service::held_request(*ctx);
            return;
        }
        held.complete(0);
        ctx->complete(0);
    }

    service::held_request held;
};

// The same, kept as a copy of the context whose original no longer frees the message.
class copying_session : public service::typical_session {
public:
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override {
        if (ctx->msg->function == 1) {
            held.emplace(*ctx);
            ctx->auto_free = false;
            return;
        }
        service::ipc_context request = *held;
        held->auto_free = false;
        held.reset();
        request.complete(0);
        ctx->complete(0);
    }

    std::optional<service::ipc_context> held;
};

template <typename Session>
class session_server : public service::typical_server {
public:
    session_server(kernel_system *kern) : typical_server(kern, nullptr, "TrivialServer") {}
    void connect(service::ipc_context &ctx) override { create_session<Session>(&ctx); }
};

using trivial_server = session_server<trivial_session>;
using server_rig = bench::server_rig<trivial_server>;

// Sent on the client's session and served by the dispatch, as the send call does.
void bm_dispatch(benchmark::State &state) {
    server_rig rig;
    const kernel::ipc_arg args(1, 2, 0);
    for (auto _ : state) {
        rig.ss->send_receive_sync(1, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_dispatch);

// The same handler called directly on a context over a message of the client.
void bm_direct_fetch(benchmark::State &state) {
    server_rig rig;
    service::typical_session *session = rig.svr->find_session(rig.ss->unique_id());
    kernel::ipc_msg msg(rig.thr);
    msg.function = 1;
    msg.request_status_addr = rig.status;
    for (auto _ : state) {
        msg.ref();
        service::ipc_context ctx(nullptr, rig.machine.kern.get(), &msg);
        session->fetch(&ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_direct_fetch);

// A request kept by its session and completed by the next one, each through the dispatch.
template <typename Session>
void bm_hold_then_complete(benchmark::State &state) {
    bench::server_rig<session_server<Session>> rig;
    const kernel::ipc_arg args(1, 2, 0);
    for (auto _ : state) {
        rig.ss->send_receive(1, args, rig.status + 8);
        rig.svr->process_accepted_msg();
        rig.ss->send_receive_sync(2, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_hold_then_complete<holding_session>)->Name("bm_hold_then_complete/held_request");
BENCHMARK(bm_hold_then_complete<copying_session>)->Name("bm_hold_then_complete/context_copy");

constexpr std::uint32_t object_count = 1024;

void bm_container_get(benchmark::State &state) {
    service::normal_object_container c;
    for (std::uint32_t i = 0; i < object_count; i++) {
        c.make_new<epoc::ref_count_object>();
    }
    std::uint32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.get(id % object_count + 1));
        id += 7;
    }
}
BENCHMARK(bm_container_get);

void bm_map_find(benchmark::State &state) {
    std::map<std::uint32_t, std::unique_ptr<epoc::ref_count_object>> m;
    for (std::uint32_t i = 0; i < object_count; i++) {
        m.emplace(i + 1, std::make_unique<epoc::ref_count_object>());
    }
    std::uint32_t id = 0;
    for (auto _ : state) {
        const auto found = m.find(id % object_count + 1);
        benchmark::DoNotOptimize(found == m.end() ? nullptr : found->second.get());
        id += 7;
    }
}
BENCHMARK(bm_map_find);

}  // namespace
