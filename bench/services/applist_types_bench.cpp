// Choosing the application for a data type over 5,000 registrations beside a loop of plain
// compares of the same types, and application-information requests through the session beside
// the same requests sent to a session whose handler only completes them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "services/applist/applist_server.h"
#include "support/ipc_client.h"

using namespace ulmaro;

namespace {

constexpr std::size_t registration_count = 5000;

// Types in the shapes registrations declare: most exact, one in eight a pattern.
std::string declared_type(std::size_t i) {
    static const char *families[] = {"image", "audio", "video", "application", "text"};
    const std::string family = families[i % 5];
    return i % 8 == 0 ? family + "/*" : family + "/x-type-" + std::to_string(i);
}

std::vector<apa_app_registry> registrations() {
    std::vector<apa_app_registry> regs(registration_count);
    for (std::size_t i = 0; i < regs.size(); i++) {
        regs[i].info.uid = static_cast<std::uint32_t>(0x10000000 + i);
        regs[i].data_types = {{static_cast<std::int32_t>(i % 7), declared_type(i)},
            {1, "application/x-extra-" + std::to_string(i)}};
    }
    return regs;
}

struct type_server {
    test::ipc_client client;
    service::applist_server *server;
    type_server() {
        server = client.machine.kern->create<service::applist_server>(nullptr, 1);
        server->loaded_flags = 1;
        server->registrations = registrations();
    }
};

void bm_find_app_for_data_type(benchmark::State &state) {
    type_server s;
    const std::string wanted = "video/x-type-4997";
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.server->find_app_for_data_type(wanted, 0));
    }
}
BENCHMARK(bm_find_app_for_data_type)->Unit(benchmark::kMicrosecond);

// The reference: every declared type compared with the wanted one.
void bm_exact_compares(benchmark::State &state) {
    const std::vector<apa_app_registry> regs = registrations();
    const std::string wanted = "video/x-type-4997";
    for (auto _ : state) {
        std::uint32_t found = 0;
        for (const apa_app_registry &reg : regs) {
            for (const apa_data_type &type : reg.data_types) {
                if (type.type == wanted) {
                    found = reg.info.uid;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(bm_exact_compares)->Unit(benchmark::kMicrosecond);

// A session whose handler only completes the request.
class completing_session : public service::typical_session {
public:
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override { ctx->complete(0); }
};

class completing_server : public service::typical_server {
public:
    explicit completing_server(kernel_system *kern)
        : typical_server(kern, nullptr, "BenchCompleting") {}
    void connect(service::ipc_context &ctx) override { create_session<completing_session>(&ctx); }
};

// range(0): 1 for the application list's session, 0 for one that only completes.

void bm_app_info_requests(benchmark::State &state) {
    type_server s;
    service::server *target = s.server;
    if (!state.range(0)) {
        target = s.client.machine.kern->create<completing_server>();
    }
    service::session *ss = s.client.machine.kern->create<service::session>(target, 0);
    if (s.client.send(ss, service::connect_function, test::ipc_args(1)) != 0) {
        state.SkipWithError("no session");
        return;
    }
    const std::uint32_t out = s.client.buffer8(std::string(), sizeof(apa_app_info));
    const kernel::ipc_arg args = test::ipc_args(0x10000000 + 2500, out, 0, 0, test::des8_arg(1));
    const std::uint32_t mark = s.client.used;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.client.send(ss, 6, args));
        // Each request's status takes client memory: the same words again.
        s.client.used = mark;
    }
}
BENCHMARK(bm_app_info_requests)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
