// The central repository beside its references, in one run: a key lookup beside
// std::unordered_map::find of the same keys; a GetInt request served through the server's
// dispatch beside a pipe round trip between two host threads; and saving a repository of
// 2,000 keys as a close does (measure, write, rename) beside cp of its file.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "services/centralrepo/cenrep_fixture.h"
#include "support/command_timer.h"

using namespace ulmaro;

namespace {

// Spread-out keys, and the order they are looked up in.
std::vector<std::uint32_t> keys_of(std::int64_t count) {
    std::vector<std::uint32_t> keys;
    for (std::int64_t i = 0; i < count; i++) {
        keys.push_back(static_cast<std::uint32_t>(i) * 2654435761u + 0x1000);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

service::central_repo repo_of(const std::vector<std::uint32_t> &keys) {
    service::central_repo repo;
    service::central_repo_entry_variant value;
    for (const std::uint32_t key : keys) {
        value.intd = static_cast<std::int32_t>(key);
        repo.add_new_entry(key, value);
    }
    return repo;
}

void bm_find_entry(benchmark::State &state) {
    std::vector<std::uint32_t> keys = keys_of(state.range(0));
    service::central_repo repo = repo_of(keys);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    for (auto _ : state) {
        for (const std::uint32_t key : keys) {
            benchmark::DoNotOptimize(repo.find_entry(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_find_entry)->Arg(100)->Arg(1000)->Arg(10000);

void bm_unordered_map_find(benchmark::State &state) {
    std::vector<std::uint32_t> keys = keys_of(state.range(0));
    std::unordered_map<std::uint32_t, service::central_repo_entry> map;
    for (const std::uint32_t key : keys) {
        service::central_repo_entry entry;
        entry.key = key;
        entry.data.intd = static_cast<std::int32_t>(key);
        map.emplace(key, entry);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    for (auto _ : state) {
        for (const std::uint32_t key : keys) {
            benchmark::DoNotOptimize(map.find(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_unordered_map_find)->Arg(100)->Arg(1000)->Arg(10000);

// A GetInt sent on a session and served by the server, as the send call does.
void bm_get_int_request(benchmark::State &state) {
    test::cenrep_client c("bench-get");
    c.drives.put("z/rm-kit/private/10202be9/1000.txt", test::cenrep_text("0x100 int 42\n"));
    service::session *ss = c.connect();
    const std::uint32_t id = static_cast<std::uint32_t>(c.open(ss, 0x1000));
    const std::uint32_t out = c.client.buffer8("", 4);
    const std::uint32_t status = c.client.alloc(8);
    const kernel::ipc_arg args = test::ipc_args(0x100, out, 0, id, test::des8_arg(1));
    for (auto _ : state) {
        ss->send_receive_sync(5, args, status);
        c.server->process_accepted_msg();
    }
    if (c.client.read(status) != 0 || test::word_at(c.client.contents<char>(out)) != 42) {
        state.SkipWithError("the request was not served");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_get_int_request);

// Four bytes to a host thread through one pipe and back through another.
void bm_pipe_round_trip(benchmark::State &state) {
    int to_peer[2];
    int from_peer[2];
    if (::pipe(to_peer) != 0 || ::pipe(from_peer) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    std::thread peer([&] {
        std::uint32_t word = 0;
        while (::read(to_peer[0], &word, 4) == 4 && word != 0) {
            if (::write(from_peer[1], &word, 4) != 4) {
                break;
            }
        }
    });
    std::uint32_t word = 1;
    for (auto _ : state) {
        if (::write(to_peer[1], &word, 4) != 4 || ::read(from_peer[0], &word, 4) != 4) {
            state.SkipWithError("the pipe broke");
            break;
        }
    }
    word = 0;
    ::write(to_peer[1], &word, 4);
    peer.join();
    for (const int fd : {to_peer[0], to_peer[1], from_peer[0], from_peer[1]}) {
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_pipe_round_trip);

// The save of a close: measure, write the temporary file, rename it over the old one.
void bm_close_save(benchmark::State &state) {
    test::cenrep_drives drives("bench-save");
    std::filesystem::create_directories(drives.root / test::cenrep_drives::device_persists());
    service::central_repo repo = repo_of(keys_of(2000));
    repo.drive = drive_c;
    repo.uid = 0x2000;
    for (auto _ : state) {
        if (!repo.write_changes(&drives.io, &drives.devices)) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_close_save)->UseRealTime();

// cp of the file that save writes.
void bm_cp_of_the_file(benchmark::State &state) {
    test::cenrep_drives drives("bench-cp");
    const std::string folder = (drives.root / test::cenrep_drives::device_persists()).string();
    std::filesystem::create_directories(folder);
    service::central_repo repo = repo_of(keys_of(2000));
    repo.drive = drive_c;
    repo.uid = 0x2000;
    repo.write_changes(&drives.io, &drives.devices);
    for (auto _ : state) {
        if (bench::command_seconds({"/bin/cp", folder + "2000.cre", folder + "copy.cre"}) < 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_cp_of_the_file)->UseRealTime();

} // namespace
