// The messaging entry store beside its references, in one run: the visible-folder cache's add,
// find and folder listing beside a std::map of the same entries; and the index's listing of a
// folder's children, cold (a new index) and warm (from its cache), beside the same query on
// raw sqlite3 prepared statements over the same database.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "services/msv/entry_indexer.h"
#include "services/msv/visible_folder.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;

namespace {

// 4098 in decimal, the form in which store_folder's SQL text spells it. The two must stay equal,
// or the children queries find no messages.
constexpr std::uint32_t folder_id = 0x1002;

// Ids run from 0x100000 without gaps, so benchmarks can compute them from an index instead of
// keeping the list. Parent and visible parent are the same folder here.
std::vector<entry> entries_of(std::int64_t count) {
    std::vector<entry> out;
    for (std::int64_t i = 0; i < count; i++) {
        entry ent;
        ent.id = 0x100000 + static_cast<std::uint32_t>(i);
        ent.parent_id = folder_id;
        ent.visible_parent = folder_id;
        ent.type_uid = message_entry_uid;
        ent.description = u"A message of the benchmark";
        out.push_back(ent);
    }
    // The fixed seed gives the cache and the reference containers the same insertion order in
    // every run, and one that is not sorted by id.
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

// A new folder is filled in each iteration, so its construction and the release of all its entries
// are timed too. The map version below does the same, which keeps the two comparable.
void bm_msv_cache_add(benchmark::State &state) {
    const std::vector<entry> entries = entries_of(state.range(0));
    for (auto _ : state) {
        visible_folder folder(folder_id);
        for (const entry &ent : entries) {
            benchmark::DoNotOptimize(folder.add_entry(ent));
        }
    }
    // Items are entries, not passes, so the rates for 10000 and 100000 entries can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_cache_add)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void bm_msv_map_add(benchmark::State &state) {
    const std::vector<entry> entries = entries_of(state.range(0));
    for (auto _ : state) {
        std::map<std::uint32_t, entry> map;
        for (const entry &ent : entries) {
            benchmark::DoNotOptimize(map.emplace(ent.id, ent));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_map_add)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void bm_msv_cache_find(benchmark::State &state) {
    std::vector<entry> entries = entries_of(state.range(0));
    visible_folder folder(folder_id);
    for (const entry &ent : entries) {
        folder.add_entry(ent);
    }
    // A second shuffle makes the look-up order differ from the insertion order. bm_msv_map_find
    // uses the same two seeds and so asks for the same ids in the same order.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(11));
    for (auto _ : state) {
        for (const entry &ent : entries) {
            benchmark::DoNotOptimize(folder.find_entry(ent.id));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_cache_find)->Arg(10000)->Arg(100000);

void bm_msv_map_find(benchmark::State &state) {
    std::vector<entry> entries = entries_of(state.range(0));
    std::map<std::uint32_t, entry> map;
    for (const entry &ent : entries) {
        map.emplace(ent.id, ent);
    }
    std::shuffle(entries.begin(), entries.end(), std::mt19937(11));
    for (auto _ : state) {
        for (const entry &ent : entries) {
            benchmark::DoNotOptimize(map.find(ent.id));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_map_find)->Arg(10000)->Arg(100000);

// A folder's direct children, a tenth of its entries lying deeper.
std::vector<entry> mixed_entries_of(std::int64_t count) {
    std::vector<entry> entries = entries_of(count);
    // The entries are already shuffled, so the moved ones are spread over the id range. Of 10000,
    // 1000 get another parent and 9000 stay direct children. visible_parent is left alone, so all
    // of them still belong to the same visible folder.
    for (std::size_t i = 0; i < entries.size(); i += 10) {
        entries[i].parent_id = 0x100000;
    }
    return entries;
}

void bm_msv_cache_get_children(benchmark::State &state) {
    std::vector<entry> entries = mixed_entries_of(state.range(0));
    visible_folder folder(folder_id);
    folder.add_entries(entries, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(folder.get_children(folder_id));
    }
    // Counts the entries held, not the children returned, in line with the map version, which has
    // to visit every entry.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_cache_get_children)->Arg(10000)->Arg(100000);

// The map has no index by parent, so each listing is a full scan that keeps pointers to the
// matches, in id order.
void bm_msv_map_get_children(benchmark::State &state) {
    std::map<std::uint32_t, entry> map;
    for (const entry &ent : mixed_entries_of(state.range(0))) {
        map.emplace(ent.id, ent);
    }
    for (auto _ : state) {
        std::vector<entry *> children;
        for (auto &[id, ent] : map) {
            if (ent.parent_id == folder_id) {
                children.push_back(&ent);
            }
        }
        benchmark::DoNotOptimize(children);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_map_get_children)->Arg(10000)->Arg(100000);

// A messaging folder on a host drive whose database holds a folder of n messages, written in
// one transaction.
struct store_folder {
    std::filesystem::path root;
    io_system io;
    // The guest's name for root/mail, through the mount of drive C on `root`. The indexer reaches
    // the database by this path and open() by the host path.
    common::guest_path msg_folder{u"C:\\mail\\"};

    // With `folders`, the messages lie one each in as many folders below the folder, each a
    // visible folder of its own.
    explicit store_folder(std::int64_t count, bool folders = false)
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "bench-scratch" /
              ("msv-" + std::to_string(count) + "-" + std::to_string(::getpid()))) {
        // The directory name holds the entry count and the process id, so parallel runs keep
        // apart. Anything left under the same name is removed first, because old rows would clash
        // with the ids inserted below.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "mail");
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        io.mount_host_dir(drive_c, drive_media::physical, internal, root.string() + "/");
        {
            // The indexer creates the database and the IndexEntry table that the raw inserts rely
            // on. Its scope ends before open(), so it is gone when the second connection starts
            // writing.
            sql_entry_indexer schema(io, msg_folder, 1);
            entry folder;
            folder.id = folder_id;
            folder.parent_id = root_entry_id;
            folder.type_uid = folder_entry_uid;
            schema.add_entry(folder);
        }
        sqlite3 *db = open();
        // Outside a transaction, SQLite would commit every INSERT on its own, which makes
        // thousands of rows very slow to write.
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        for (std::int64_t i = 0; i < count; i++) {
            // With `folders`, message i goes into folder first_folder + i: message 0x100002 lies
            // in folder 0x800002. Otherwise all go into 4098, which is folder_id.
            const std::string parent = folders ? std::to_string(first_folder + i) : "4098";
            // No column names are given, so the values must match the table's columns in number
            // and order. The parent appears twice, as parent and as visible parent.
            const std::string row = "INSERT INTO IndexEntry VALUES(" + std::to_string(0x100000 + i) + ", " +
                parent + ", 4097, 268439409, 268439402, 0, 0, 120, 0, 0, 0, 0, 0, 0, 0, 0, " + parent +
                ", 'A message of the benchmark', 'Someone')";
            sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr);
            if (folders) {
                // The message's own folder, placed below folder_id; 1000 messages thus bring 1000
                // folders.
                const std::string folder = "INSERT INTO IndexEntry VALUES(" + parent +
                    ", 4098, 4097, 268439409, 268439401, 0, 67108864, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4098, 'Folder', '')";
                sqlite3_exec(db, folder.c_str(), nullptr, nullptr, nullptr);
            }
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The file system is shut down before its files go. Indexers and raw connections must be
    // closed by then, which holds where they are declared after the store or closed by hand. The
    // error_code overload keeps a failed removal from throwing out of a destructor.
    ~store_folder() {
        io.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Lies above the message ids, which start at 0x100000, so the two ranges stay apart for up to
    // 0x700000 messages.
    static constexpr std::int64_t first_folder = 0x800000;

    // Adds a chain of n folders below the local service, each the parent of the next and a
    // visible folder of its own.
    void add_chain(std::int64_t count) {
        sqlite3 *db = open();
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        // The top of the chain, which has to exist for a walk up from any of the folders to end at
        // a service.
        sqlite3_exec(db, "INSERT INTO IndexEntry VALUES(4097, 4096, 4097, 268439409, 268439400, 0, 67108864, 0, 0, 0, "
            "0, 0, 0, 0, 0, 0, 4096, 'Local', '')", nullptr, nullptr, nullptr);
        for (std::int64_t i = 0; i < count; i++) {
            // The first folder hangs below 4097 and each later one below its predecessor: with
            // three, 0x800002 is in 0x800001, that in 0x800000, and that in 4097.
            const std::string parent = i == 0 ? "4097" : std::to_string(first_folder + i - 1);
            const std::string row = "INSERT INTO IndexEntry VALUES(" + std::to_string(first_folder + i) + ", " +
                parent + ", 4097, 268439409, 268439401, 0, 67108864, 0, 0, 0, 0, 0, 0, 0, 0, 0, " + parent +
                ", 'Folder', '')";
            sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // The caller owns the connection and must close it before the store is destroyed.
    sqlite3 *open() {
        sqlite3 *db = nullptr;
        sqlite3_open((root / "mail" / "messaging.db").c_str(), &db);
        return db;
    }
};

// Each iteration gets a new indexer, so the listing cannot come from a cache filled earlier.
// Building and destroying it happen with the clock stopped. Only the indexer is new: the database
// file stays the same throughout.
void bm_msv_index_children_cold(benchmark::State &state) {
    store_folder store(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<sql_entry_indexer>(store.io, store.msg_folder, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->get_entries_by_parent(folder_id));
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_index_children_cold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opening the index of a store and closing it, as the server does at each start: the files beside
// the database judged, its schema checked, its counter read.
void bm_msv_index_open(benchmark::State &state) {
    store_folder store(state.range(0));
    for (auto _ : state) {
        // The temporary is destroyed at the end of this statement, so both opening and closing are
        // timed.
        benchmark::DoNotOptimize(std::make_unique<sql_entry_indexer>(store.io, store.msg_folder, 1));
    }
}
BENCHMARK(bm_msv_index_open)->Arg(1000)->Unit(benchmark::kMicrosecond);

void bm_msv_index_children_warm(benchmark::State &state) {
    store_folder store(state.range(0));
    sql_entry_indexer index(store.io, store.msg_folder, 1);
    // Fills the cache before the clock starts; without it the first iteration would include the
    // database read.
    index.get_entries_by_parent(folder_id);
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.get_entries_by_parent(folder_id));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_index_children_warm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same children query on a raw prepared statement, each row read into an entry.
void bm_msv_sqlite_children(benchmark::State &state) {
    store_folder store(state.range(0));
    sqlite3 *db = store.open();
    sqlite3_stmt *stmt = nullptr;
    // Prepared once, outside the loop, so the iterations time binding, stepping and reading rows
    // but not the compilation of the SQL.
    sqlite3_prepare_v2(db,
        "SELECT parentId, serviceId, mtmId, type, date, data, size, error, mtmData1,mtmData2, mtmData3, "
        "relatedId, bioType, pcSyncCount, reserved, visibleParent,description, details, id from IndexEntry "
        "WHERE parentId=:parent_id",
        -1, &stmt, nullptr);
    for (auto _ : state) {
        std::vector<entry> children;
        // A statement that has been stepped must be reset before it takes a new binding. On the
        // first pass this has no effect.
        sqlite3_reset(stmt);
        sqlite3_bind_int(stmt, 1, folder_id);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            entry ent;
            // Column numbers follow the SELECT list, in which the id comes last, at 18. A column
            // added in the middle shifts all that follow. The casts bring ids above 0x7FFFFFFF
            // back from the signed int SQLite returns.
            ent.parent_id = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 0));
            ent.service_id = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 1));
            ent.mtm_uid = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 2));
            ent.type_uid = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 3));
            ent.date = sqlite3_column_int64(stmt, 4);
            ent.data = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 5));
            ent.size = sqlite3_column_int(stmt, 6);
            ent.error = sqlite3_column_int(stmt, 7);
            ent.mtm_data1 = sqlite3_column_int(stmt, 8);
            ent.mtm_data2 = sqlite3_column_int(stmt, 9);
            ent.mtm_data3 = sqlite3_column_int(stmt, 10);
            ent.related_id = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 11));
            ent.bio_type = sqlite3_column_int(stmt, 12);
            ent.pc_sync_count = sqlite3_column_int(stmt, 13);
            ent.reserved = sqlite3_column_int(stmt, 14);
            ent.visible_parent = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 15));
            for (const int column : {16, 17}) {
                // A NULL column gives a null pointer and becomes an empty string. The length is in
                // bytes, hence the halving: 'Someone' is 14 bytes, 7 units. It is asked for after
                // the text, when the UTF-16 form exists. The text belongs to SQLite and is valid
                // only until the next step, so it is copied.
                const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, column));
                std::u16string value = text ? std::u16string(text, sqlite3_column_bytes16(stmt, column) / 2)
                                            : std::u16string();
                (column == 16 ? ent.description : ent.details) = std::move(value);
            }
            ent.id = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 18));
            children.push_back(std::move(ent));
        }
        benchmark::DoNotOptimize(children);
    }
    // The statement goes first: sqlite3_close() refuses to close a connection with unfinalized
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_sqlite_children)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Cached entries looked up by id, one message in each of n visible folders whose caches are
// all loaded, beside the same look-up in a hash map: the look-up costs the same whatever the
// number of caches.
void bm_msv_index_get_across_folders(benchmark::State &state) {
    store_folder store(state.range(0), true);
    sql_entry_indexer index(store.io, store.msg_folder, 1);
    // Listing each folder once loads its cache. As message i is alone in folder i, the timed loop
    // goes to a different folder's cache with every id.
    for (std::int64_t i = 0; i < state.range(0); i++) {
        index.get_entries_by_parent(static_cast<std::uint32_t>(store_folder::first_folder + i));
    }
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); i++) {
            benchmark::DoNotOptimize(index.get_entry(static_cast<std::uint32_t>(0x100000 + i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_index_get_across_folders)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void bm_msv_hash_map_get(benchmark::State &state) {
    std::unordered_map<std::uint32_t, entry> map;
    // Inserted in shuffled order but looked up by ascending id, the order the indexer benchmark
    // above uses.
    for (const entry &ent : entries_of(state.range(0))) {
        map.emplace(ent.id, ent);
    }
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); i++) {
            benchmark::DoNotOptimize(map.find(static_cast<std::uint32_t>(0x100000 + i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(bm_msv_hash_map_get)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The longest walk up the tree a request may cost: the service of the deepest folder of a chain
// whose service lies at the walk's bound, read cold (each folder from the database) and warm.
void bm_msv_index_walk_at_the_bound(benchmark::State &state) {
    store_folder store(0);
    // One less than the bound, because the service counts as a level too. Were the bound 4, there
    // would be three folders, the deepest 0x800002, and the walk would pass four entries including
    // the service. The deepest id subtracts 2 since numbering starts at zero.
    store.add_chain(max_entry_depth - 1);
    const auto deepest = static_cast<std::uint32_t>(store_folder::first_folder + max_entry_depth - 2);
    const bool cold = state.range(0) != 0;
    // The warm case keeps this one indexer for the whole run, so its first iteration still reads
    // the database and later ones find what it loaded.
    auto index = std::make_unique<sql_entry_indexer>(store.io, store.msg_folder, 1);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // The new indexer is built before the assignment destroys the old one, so two are open
            // for a moment, both with the clock stopped.
            index = std::make_unique<sql_entry_indexer>(store.io, store.msg_folder, 1);
            state.ResumeTiming();
        }
        // Cleared on every pass, so an answer left from the previous walk cannot satisfy the check
        // below.
        std::uint32_t service = 0;
        benchmark::DoNotOptimize(index->owning_service(deepest, service));
        if (service != local_service_id) {
            state.SkipWithError("the walk did not find the service");
        }
    }
}
// Argument 1 is the cold walk, 0 the warm one.
BENCHMARK(bm_msv_index_walk_at_the_bound)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
