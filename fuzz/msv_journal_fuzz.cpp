// The messaging store's index over a database with a rollback journal beside it: the input is
// the database's length (32 bits, little-endian), the database's bytes and the journal's. Before
// SQLite may replay the journal the index checks it, and a journal it did not leave is set aside
// with the database. Whatever the journal says, the index connects; SQLite opens, reads or
// deletes no file outside the messaging folder (a journal may name a super-journal anywhere,
// which a replay would delete); the database the index leaves is no larger than the index may
// grow (a replay sets it to the size the journal names); and it holds only the index's own
// schema. Nothing of one input stays for the next.

#include <cstring>
#include <filesystem>

#include "msv_index_support.h"

using namespace ulmaro;

namespace {

sqlite3_vfs *host_vfs = nullptr;

bool inside_messaging_folder(const char *name) {
    static const std::string folder =
        std::filesystem::weakly_canonical(fuzz::the_msv_index_harness().folder_host()).string() + "/";
    std::error_code error;
    const std::string path = std::filesystem::weakly_canonical(name, error).string();
    return !error && path.compare(0, folder.size(), folder) == 0;
}

void require_inside(const char *name) {
    // SQLite's own temporary files have no name.
    if (name) {
        fuzz::require(inside_messaging_folder(name), "SQLite reaches no file outside the messaging folder");
    }
}

int checked_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
    require_inside(name);
    return host_vfs->xOpen(host_vfs, name, file, flags, out_flags);
}

int checked_delete(sqlite3_vfs *, const char *name, int sync_folder) {
    require_inside(name);
    return host_vfs->xDelete(host_vfs, name, sync_folder);
}

int checked_access(sqlite3_vfs *, const char *name, int flags, int *result) {
    require_inside(name);
    return host_vfs->xAccess(host_vfs, name, flags, result);
}

// The host's file system under SQLite, every name it opens, deletes or looks for checked; made
// the default, so that the index's connections use it.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    install_checked_vfs();
    fuzz::msv_index_harness &h = fuzz::the_msv_index_harness();
    h.clear();
    std::uint32_t length = 0;
    std::memcpy(&length, data, std::min<std::size_t>(size, sizeof(length)));
    const std::size_t rest = size > sizeof(length) ? size - sizeof(length) : 0;
    const std::size_t database_size = std::min<std::size_t>(length, rest);
    const std::uint8_t *database_bytes = data + (size - rest);
    const std::string database = h.place("messaging.db", database_bytes, database_size);
    h.place("messaging.db-journal", database_bytes + database_size, rest - database_size);
    {
        epoc::msv::sql_entry_indexer index(h.io, h.folder, 1);
        fuzz::require(index.connected(), "the index connects, to a new database at worst");
        fuzz::use_msv_index(index);
    }
    fuzz::require(std::filesystem::file_size(database) <= epoc::msv::max_index_bytes,
        "the database grows no larger than the index may take");
    fuzz::require_own_schema(database);
    return 0;
}
