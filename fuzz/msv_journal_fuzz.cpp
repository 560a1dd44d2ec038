// The messaging store's index with files dropped beside it at any of four times: before it opens,
// once it is open, after it has been used, and after it has opened again. The input is the
// database's length (32 bits, little-endian) and its bytes, then records, each a byte for when
// (taken modulo 4), a byte for the name (modulo 8: the database's journal, write-ahead log and
// its memory index, the journal under other spellings, a super-journal's name), a 32-bit
// length and the file's bytes. Whatever the files say, the index connects both times and is
// used; under the index's file system SQLite opens, deletes or looks for no file but the
// database, its journal and its write-ahead log spelled exactly as the database (a journal may
// name a super-journal anywhere, which a replay would delete), and it reopens a journal only
// after making it or when it lay there as the index opened (the open's rule judged it), with
// nothing put under that name since; the database the index leaves is no larger than the index
// may grow (a replay sets it to the size the journal names) and holds only the index's own
// schema. Nothing of one input stays for the next.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msv_index_support.h"

using namespace ulmaro;

namespace {

constexpr const char *drop_names[] = {"messaging.db-journal", "messaging.db-wal", "messaging.db-shm",
    "Messaging.db-journal", "MESSAGING.DB-JOURNAL", "messaging.db-JOURNAL", "messaging.db-mj0A1B2C3D",
    "messaging.db-journal"};

sqlite3_vfs *host_vfs = nullptr;
// Whether SQLite may reopen the journal without making it: it made it, or the journal lay there as
// the index opened, and nothing was dropped under its name since.
bool journal_reopenable = false;

std::string folder_name(const char *leaf) {
    static const std::string folder = fuzz::the_msv_index_harness().folder_host().string() + "/";
    return folder + leaf;
}

void require_own_name(const char *name, bool reopen_of_journal) {
    // SQLite's own temporary files have no name.
    if (!name) {
        return;
    }
    const std::string text(name);
    fuzz::require(text == folder_name("messaging.db") || text == folder_name("messaging.db-journal") ||
            text == folder_name("messaging.db-wal"),
        "SQLite reaches no file but the index's database, its journal and its write-ahead log");
    if (reopen_of_journal) {
        fuzz::require(journal_reopenable,
            "SQLite reopens only a journal it made or found as the index opened, with nothing put under its name since");
    }
}

int checked_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
    const bool journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    require_own_name(name, journal && !(flags & SQLITE_OPEN_CREATE));
    if (journal && (flags & SQLITE_OPEN_CREATE)) {
        journal_reopenable = true;
    }
    return host_vfs->xOpen(host_vfs, name, file, flags, out_flags);
}

int checked_delete(sqlite3_vfs *, const char *name, int sync_folder) {
    require_own_name(name, false);
    return host_vfs->xDelete(host_vfs, name, sync_folder);
}

int checked_access(sqlite3_vfs *, const char *name, int flags, int *result) {
    require_own_name(name, false);
    return host_vfs->xAccess(host_vfs, name, flags, result);
}

// The host's file system under the index's own, every name that reaches it checked; made the
// default before the index's file system is first registered over the default.
void install_checked_vfs() {
    static sqlite3_vfs checked = [] {
        host_vfs = sqlite3_vfs_find(nullptr);
        fuzz::require(host_vfs != nullptr, "SQLite has a default file system");
        sqlite3_vfs made = *host_vfs;
        made.zName = "ulmaro-fuzz-checked";
        made.pNext = nullptr;
        made.xOpen = checked_open;
        made.xDelete = checked_delete;
        made.xAccess = checked_access;
        return made;
    }();
    static const bool registered = sqlite3_vfs_register(&checked, 1) == SQLITE_OK;
    fuzz::require(registered, "the checked file system registers");
}

struct dropped_file {
    std::uint32_t when;
    const char *name;
    const std::uint8_t *bytes;
    std::size_t size;
};

struct input_reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    std::size_t left() const { return size - at; }
    std::uint32_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        const std::size_t taken = std::min<std::size_t>(left(), sizeof(value));
        std::memcpy(&value, data + at, taken);
        at += taken;
        return value;
    }
};

void drop_at(fuzz::msv_index_harness &h, const std::vector<dropped_file> &files, std::uint32_t when) {
    for (const dropped_file &f : files) {
        if (f.when == when) {
            h.place(f.name, f.bytes, f.size);
            if (folder_name(f.name) == folder_name("messaging.db-journal")) {
                journal_reopenable = false;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    install_checked_vfs();
    fuzz::msv_index_harness &h = fuzz::the_msv_index_harness();
    h.clear();
    input_reader in{data, size};
    const std::size_t database_size = std::min<std::size_t>(in.word(), in.left());
    const std::string database = h.place("messaging.db", data + in.at, database_size);
    in.at += database_size;
    std::vector<dropped_file> files;
    while (in.left() > 0) {
        dropped_file f{};
        f.when = in.byte() % 4;
        f.name = drop_names[in.byte() % std::size(drop_names)];
        f.size = std::min<std::size_t>(in.word(), in.left());
        f.bytes = data + in.at;
        in.at += f.size;
        files.push_back(f);
    }
    drop_at(h, files, 0);
    journal_reopenable = true;
    {
        epoc::msv::sql_entry_indexer index(h.io, h.folder, 1);
        fuzz::require(index.connected(), "the index connects, to a new database at worst");
        drop_at(h, files, 1);
        fuzz::use_msv_index(index);
        drop_at(h, files, 2);
    }
    journal_reopenable = true;
    {
        epoc::msv::sql_entry_indexer index(h.io, h.folder, 1);
        fuzz::require(index.connected(), "the index connects again, to a new database at worst");
        drop_at(h, files, 3);
        fuzz::use_msv_index(index);
    }
    fuzz::require(std::filesystem::file_size(database) <= epoc::msv::max_index_bytes,
        "the database grows no larger than the index may take");
    fuzz::require_own_schema(database);
    return 0;
}
