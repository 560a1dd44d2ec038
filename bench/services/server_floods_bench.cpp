// Floods of one kind of request at a server, each timed in windows of the same run: the first
// window of requests beside the last. A server whose requests cost the same however many came
// before keeps the counter last_over_first near 1 (it must stay within 1.5); one whose requests
// walk what the flood left behind grows it. The floods: change notifications of a repository
// session, joins of new domains and new system agent states (kernel properties), system agent
// states set while a wait on many conditions is pending, telephony module loads and unloads
// with the look-ups of a client between them, application parameters of new window groups,
// view activations with and without the events taken. Beside them, reading a text repository
// whose settings have no metadata of their own among many metadata ranges, and a store-form
// application file whose entries all point at one long text, by size: a linear reader keeps
// the time per setting or per entry flat.

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/stream.h"
#include "services/applist/registration_readers.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "services/centralrepo/cenrep_text.h"
#include "services/domain/domain.h"
#include "services/etel/etel_module_manager.h"
#include "services/sysagt/sysagt.h"
#include "services/ui/cap/akncap_app_params_store.h"
#include "services/ui/view/view_server.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using clock_type = std::chrono::steady_clock;

namespace {

// Runs requests 0 to count - 1 through `one` and reports, over the benchmark's iterations, the
// milliseconds of the first and the last `window` of them and their ratio. `make` builds a
// fresh server for each iteration, outside the timing; it returns the request to run.
void flood(benchmark::State &state, std::size_t count, std::size_t window,
    const std::function<std::function<void(std::size_t)>()> &make) {
    double first = 0;
    double last = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::function<void(std::size_t)> one = make();
        state.ResumeTiming();
        const auto start = clock_type::now();
        auto window_end = start;
        for (std::size_t i = 0; i < count; i++) {
            if (i == count - window) {
                window_end = clock_type::now();
            }
            one(i);
            if (i + 1 == window) {
                first += std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
            }
        }
        last += std::chrono::duration<double, std::milli>(clock_type::now() - window_end).count();
        state.PauseTiming();
        one = nullptr;
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first / runs;
    state.counters["last_ms"] = last / runs;
    state.counters["last_over_first"] = first > 0 ? last / first : 0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// A request that may stay pending, sent with a status word of its own and served at once.
struct sender {
    test::ipc_client &client;
    std::uint32_t status;

    explicit sender(test::ipc_client &client)
        : client(client)
        , status(client.alloc(8)) {}
    std::int32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        ss->send_receive_sync(function, args, status);
        ss->get_server()->process_accepted_msg();
        return client.read(status);
    }
};

void bm_flood_repository_notifications(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<test::cenrep_client> c;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        c = std::make_unique<test::cenrep_client>("bench-notify");
        c->drives.put("z/rm-kit/private/10202be9/1000.txt", test::cenrep_text("0x100 int 1\n"));
        service::session *ss = c->connect();
        const std::uint32_t id = static_cast<std::uint32_t>(c->open(ss, 0x1000));
        auto send = std::make_shared<sender>(c->client);
        return [ss, id, send](std::size_t i) {
            send->post(ss, 20, test::ipc_args(0x10000 + static_cast<std::uint32_t>(i), 0, 0, id));
        };
    });
    c.reset();
}
BENCHMARK(bm_flood_repository_notifications)->Args({20000, 10000})->Iterations(3)->Unit(benchmark::kMillisecond);

// Domain joins and system agent states each make a kernel property for a new key.
template <typename Server>
void flood_new_properties(benchmark::State &state, std::int32_t function) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<test::ipc_client> client;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        client = std::make_unique<test::ipc_client>();
        auto *svr = client->machine.kern->create<Server>(nullptr);
        service::session *ss = client->machine.kern->create<service::session>(svr, 8);
        client->send(ss, service::connect_function, test::ipc_args(1));
        auto send = std::make_shared<sender>(*client);
        return [ss, send, function](std::size_t i) {
            const auto key = static_cast<std::uint32_t>(i);
            send->post(ss, function, test::ipc_args(function == 0 ? key >> 8 : 0x30000000 + key, key & 0xFF));
        };
    });
    client.reset();
}

void bm_flood_domain_joins(benchmark::State &state) {
    flood_new_properties<service::dm_domain_server>(state, 0);
}
BENCHMARK(bm_flood_domain_joins)->Args({20000, 10000})->Args({4000, 2000})->Iterations(3)->Unit(benchmark::kMillisecond);

void bm_flood_system_agent_states(benchmark::State &state) {
    flood_new_properties<service::system_agent_server>(state, 9);
}
BENCHMARK(bm_flood_system_agent_states)->Args({20000, 10000})->Args({4000, 2000})->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// States set again and again while another session waits on 256 conditions of other states.
void bm_flood_states_with_a_condition_wait(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<test::ipc_client> client;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        client = std::make_unique<test::ipc_client>();
        auto *svr = client->machine.kern->create<service::system_agent_server>(nullptr);
        const auto connect = [&] {
            service::session *ss = client->machine.kern->create<service::session>(svr, 8);
            client->send(ss, service::connect_function, test::ipc_args(1));
            return ss;
        };
        service::session *waiter = connect();
        service::session *setter = connect();
        auto setting = std::make_shared<sender>(*client);
        for (std::uint32_t uid = 0; uid < 2256; uid++) {
            setting->post(setter, 9, test::ipc_args(0x40000000 + uid, 0));
        }
        std::vector<service::system_agent_condition> conditions;
        for (std::uint32_t i = 0; i < 256; i++) {
            conditions.push_back({0x40000000 + 2000 + i, 1, service::state_equals});
        }
        const std::string bytes(reinterpret_cast<const char *>(conditions.data()), conditions.size() * 12);
        const std::uint32_t d = client->buffer8(bytes, static_cast<std::uint32_t>(bytes.size()));
        client->send(waiter, 8, test::ipc_args(256, d, 0, 0, test::des8_arg(1)));
        auto send = std::make_shared<sender>(*client);
        send->post(waiter, 4, test::ipc_args());
        return [setter, setting](std::size_t i) {
            setting->post(setter, 9, test::ipc_args(0x40000000 + static_cast<std::uint32_t>(i % 2000), 7));
        };
    });
    client.reset();
}
BENCHMARK(bm_flood_states_with_a_condition_wait)->Args({20000, 10000})->Iterations(3)->Unit(benchmark::kMillisecond);

// A client loading and unloading a module again and again, counting the phones, reading the
// first line's place and opening the phone by name between the cycles.
void bm_flood_telephony_cycles(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<service::etel_module_manager> mngr;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        mngr = std::make_unique<service::etel_module_manager>();
        mngr->load_tsy(epoc94, 0, "phonetsy");
        service::etel_module_manager *m = mngr.get();
        return [m](std::size_t) {
            m->load_tsy(epoc94, 7, "cycle.tsy");
            benchmark::DoNotOptimize(m->count_entries_of_type(service::etel_entity_type::line));
            benchmark::DoNotOptimize(m->get_entry_real_index(4, service::etel_entity_type::line));
            benchmark::DoNotOptimize(m->find_phone_by_name("DefaultPhone"));
            m->unload_tsy(7, "cycle");
        };
    });
    mngr.reset();
}
BENCHMARK(bm_flood_telephony_cycles)->Args({20000, 10000})->Iterations(3)->Unit(benchmark::kMillisecond);

void bm_flood_application_parameters(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<service::akncap_app_params_store> store;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        store = std::make_unique<service::akncap_app_params_store>();
        service::akncap_app_params_store *s = store.get();
        return [s](std::size_t i) { s->set_params(static_cast<std::int32_t>(0x10000 + i), 0, 1, 2, -1); };
    });
    store.reset();
}
BENCHMARK(bm_flood_application_parameters)->Args({20000, 10000})->Iterations(3)->Unit(benchmark::kMillisecond);

// A session activating its own view again and again: with its events taken after each (range 2
// is 1) or never taken.
void bm_flood_view_activations(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool taken = state.range(2) != 0;
    std::unique_ptr<test::ipc_client> client;
    flood(state, count, static_cast<std::size_t>(state.range(1)), [&]() -> std::function<void(std::size_t)> {
        client = std::make_unique<test::ipc_client>();
        auto *svr = client->machine.kern->create<service::view_server>(nullptr);
        service::session *ss = client->machine.kern->create<service::session>(svr, 8);
        client->send(ss, service::connect_function, test::ipc_args(1));
        const service::view_id view{0xA0000001, 1};
        const std::uint32_t id = client->buffer8(std::string(reinterpret_cast<const char *>(&view), 8), 8);
        client->send(ss, 2, test::ipc_args(id, 0, 0, 0, test::des8_arg(0)));
        const std::uint32_t message = client->buffer8("message", 7);
        const std::uint32_t event = client->buffer8(std::string(28, '\0'), 28);
        auto send = std::make_shared<sender>(*client);
        return [ss, id, message, event, send, taken](std::size_t) {
            send->post(ss, 12, test::ipc_args(id, 0, message, 0, test::des8_arg(0) | test::des8_arg(2)));
            if (taken) {
                send->post(ss, 4, test::ipc_args(event, 0, 0, 0, test::des8_arg(0)));
                send->post(ss, 4, test::ipc_args(event, 0, 0, 0, test::des8_arg(0)));
            }
        };
    });
    client.reset();
}
BENCHMARK(bm_flood_view_activations)->Args({20000, 10000, 1})->Args({20000, 10000, 0})->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A text repository of `range(0)` settings without metadata and as many metadata ranges none of
// them falls in; the time per setting.
void bm_repository_text_metadata(benchmark::State &state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    test::cenrep_drives drives("bench-meta");
    std::string head = "[defaultmeta]\n0x10\n";
    std::string settings;
    for (std::uint32_t i = 0; i < count; i++) {
        head += std::to_string(0x10000000 + 4 * i) + " " + std::to_string(0x10000000 + 4 * i + 1) + " 0x20\n";
        settings += std::to_string(i) + " int 1\n";
    }
    const std::string path = drives.put("text.txt", test::cenrep_text(settings, head)).string();
    for (auto _ : state) {
        service::central_repo repo;
        if (!service::parse_cenrep_ini_file(path, repo) || repo.entries().size() != count) {
            state.SkipWithError("the repository was not read");
            break;
        }
    }
    state.counters["us_per_setting"] = benchmark::Counter(static_cast<double>(count) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_repository_text_metadata)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A store-form application file whose `range(0)` owned files all point at one text of 4,000
// characters; the time per entry.
void put_word(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_cardinality(std::vector<std::uint8_t> &out, std::uint32_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n << 1));
    } else if (n < 0x4000) {
        const std::uint32_t v = (n << 2) | 1;
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        put_word(out, (n << 3) | 3);
    }
}

std::vector<std::uint8_t> shared_text_file(std::uint32_t entries) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t word : {0x10000037u, 0x10003A12u, 0x10001051u, 0u, 0u}) {
        put_word(out, word);
    }
    const auto text_at = static_cast<std::uint32_t>(out.size());
    put_cardinality(out, 4000 << 1 | 1);
    out.insert(out.end(), 4000, 'o');
    const auto root = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 16, &root, 4);
    put_cardinality(out, 1);
    put_word(out, text_at);
    out.push_back(1);
    out.push_back(0);
    put_cardinality(out, 0);
    for (const std::uint32_t word : {1u, 2u, 1u, 0u, 3u}) {
        put_word(out, word);
    }
    put_cardinality(out, 0);
    put_cardinality(out, 0);
    put_cardinality(out, entries);
    for (std::uint32_t i = 0; i < entries; i++) {
        put_word(out, text_at);
    }
    return out;
}

void bm_store_file_shared_entries(benchmark::State &state) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes = shared_text_file(entries);
    for (auto _ : state) {
        common::ro_buf_stream stream(bytes.data(), bytes.size());
        apa_app_registry reg;
        benchmark::DoNotOptimize(epoc::apa::read_app_registration(stream, reg, 2, 1));
        benchmark::DoNotOptimize(reg.owned_files.size());
    }
    state.counters["us_per_entry"] = benchmark::Counter(static_cast<double>(entries) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_store_file_shared_entries)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
