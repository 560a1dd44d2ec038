// Requests through the socket server's session and a socket subsession to a socket that
// completes at once, beside the pipe round trip between two host threads of
// central_repo_bench.cpp (bm_pipe_round_trip, same run): a request should cost less. And a
// subsession closed and opened again in a session holding few or many: the same cost.

#include <cstring>

#include <benchmark/benchmark.h>

#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/socket/fake_socket_protocol.h"
#include "services/socket/socket_server.h"
#include "support/ipc_client.h"

using namespace ulmaro;

namespace {

struct socket_bench_fixture {
    socket_bench_fixture() {
        log.quiet = true;
        server = client.machine.kern->create<service::socket_server>(nullptr);
        server->add_protocol(std::make_unique<test::fake_protocol>(&log));
        ss = client.machine.kern->create<service::session>(server, 0);
        client.send(ss, service::connect_function, test::ipc_args(0x00010001u));
        const std::uint32_t cell = client.buffer8(std::string(4, '\0'), 4);
        client.send(ss, 6, test::ipc_args(test::fake_family, 1, test::fake_protocol_number, cell, test::des8_arg(3)));
        const std::string handle_bytes = client.contents<char>(cell);
        std::memcpy(&handle, handle_bytes.data(), 4);
        data = client.buffer8("0123456789abcdef", 16);
        status = client.alloc(8);
    }

    void request(std::int32_t function, const kernel::ipc_arg &args) {
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, initial, 8);
        ss->send_receive_sync(function, args, status);
        server->process_accepted_msg();
    }

    test::fake_log log;
    test::ipc_client client;
    service::socket_server *server = nullptr;
    service::session *ss = nullptr;
    std::uint32_t handle = 0;
    std::uint32_t data = 0;
    std::uint32_t status = 0;
};

// A send on the socket: session, subsession, argument checks and the socket's completion.
void bm_socket_send_request(benchmark::State &state) {
    socket_bench_fixture f;
    const kernel::ipc_arg args = test::ipc_args(0, 0, f.data, f.handle, test::desc8_arg(2));
    for (auto _ : state) {
        f.request(9, args);
    }
    if (f.client.read(f.status) != 0) {
        state.SkipWithError("the send did not complete");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_socket_send_request);

// A request the session answers itself (start protocol).
void bm_socket_session_request(benchmark::State &state) {
    socket_bench_fixture f;
    const kernel::ipc_arg args = test::ipc_args(test::fake_family, 1, test::fake_protocol_number);
    for (auto _ : state) {
        f.request(3, args);
    }
    if (f.client.read(f.status) != 0) {
        state.SkipWithError("the request failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_socket_session_request);

// Closes the last of `range(0)` blank subsessions and opens one again, which takes its slot.
void bm_socket_reopen_beside_open_subsessions(benchmark::State &state) {
    socket_bench_fixture f;
    const auto open_blank = [&f] {
        const std::uint32_t mark = f.client.used;
        const std::uint32_t cell = f.client.buffer8(std::string(4, '\0'), 4);
        f.request(7, test::ipc_args(0, 0, 0, cell, test::des8_arg(3)));
        f.client.used = mark;
    };
    // The fixture's socket is handle 1.
    const std::uint32_t last = static_cast<std::uint32_t>(state.range(0)) + 1;
    for (std::uint32_t handle = 2; handle <= last; handle++) {
        open_blank();
    }
    const kernel::ipc_arg close = test::ipc_args(0, 0, 0, last);
    for (auto _ : state) {
        f.request(29, close);
        open_blank();
    }
    if (f.client.read(f.status) != 0) {
        state.SkipWithError("the open failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_socket_reopen_beside_open_subsessions)->Arg(10)->Arg(1000);

}  // namespace
