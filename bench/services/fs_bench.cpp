// The file server's request path and path rules: a request it answers with nothing but 0
// (130), sent and served like bm_dispatch's trivial session in framework_bench.cpp; and the
// resolution plus caging check of a guest path beside a plain copy of that path.

#include <benchmark/benchmark.h>

#include "services/fs/fs_server.h"
#include "services/fs/paths.h"
#include "support/server_rig.h"

using namespace ulmaro;

namespace {

struct fs_rig : bench::server_rig<fs_server> {
    fs_rig() : server_rig(nullptr) {}
};

void bm_fs_noop_request(benchmark::State &state) {
    fs_rig rig;
    const kernel::ipc_arg args(1, 2, 0);
    for (auto _ : state) {
        rig.ss->send_receive_sync(130, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_noop_request);

const common::guest_path session_path(u"C:\\Private\\10203040\\");
const common::guest_path given(u"Data\\Saves\\..\\Saves\\slot1.dat");

void bm_fs_resolve_and_cage(benchmark::State &state) {
    fs_rig rig;
    const epoc::security_policy all_files = epoc::make_security_policy({11});
    const epoc::security_policy tcb = epoc::make_security_policy({0});
    for (auto _ : state) {
        const std::optional<common::guest_path> path = epoc::make_absolute_path(session_path, given);
        benchmark::DoNotOptimize(epoc::check_data_caging(*path, rig.pr, all_files, tcb, tcb));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_resolve_and_cage);

void bm_guest_path_copy(benchmark::State &state) {
    for (auto _ : state) {
        common::guest_path copy = given;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_guest_path_copy);

}  // namespace
