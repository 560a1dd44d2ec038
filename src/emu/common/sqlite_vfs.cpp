#include "common/sqlite_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/log.h"

namespace ulmaro::common {

// Invariant: under this file system SQLite opens, deletes and finds only a database the system
// opened through open_confined_database, that database's rollback journal spelled exactly as the
// database with "-journal" after it, its "-wal" to delete, and nameless temporary files of its
// own; it sees a journal only while one it made in this process is open or lies as it left it,
// so it replays nothing it did not write; and no write or truncation takes a file past its limit.

namespace {

constexpr const char *vfs_name = "ulmaro-confined";
constexpr std::string_view journal_suffix = "-journal";
constexpr std::string_view wal_suffix = "-wal";
constexpr int kind_flags = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
    SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_SUPER_JOURNAL |
    SQLITE_OPEN_WAL;
constexpr int temporary_kinds =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL;

// What stat says of a file: which file it is and when and how it last changed. A journal left
// behind is still the one SQLite wrote while all of it is the same.
struct file_mark {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const file_mark &) const = default;
};

std::optional<file_mark> mark_of(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return file_mark{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
        st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

struct database_record {
    std::uint64_t limit = 0;
    // Calls of open_confined_database under way for the database.
    std::uint32_t openers = 0;
    std::uint32_t main_files = 0;
    // Handles of the database's journal this file system made or let SQLite reopen, still open.
    std::uint32_t open_journals = 0;
    // The journal as the last of those handles left it, until SQLite deletes it or makes another.
    std::optional<file_mark> left_journal;

    bool idle() const { return openers == 0 && main_files == 0 && open_journals == 0 && !left_journal; }
};

enum class file_kind { database, journal, temporary };

struct confined_file {
    sqlite3_file base{};
    sqlite3_file *real = nullptr;
    file_kind kind = file_kind::temporary;
    std::uint64_t limit = 0;
    // The database file's name, for a database or a journal.
    std::string database;
};

// The host's file sits after ours in the memory SQLite gives each file.
constexpr int real_offset = static_cast<int>((sizeof(confined_file) + 15) & ~std::size_t{15});

struct registry {
    std::mutex lock;
    std::unordered_map<std::string, database_record> databases;
    sqlite3_vfs *host = nullptr;
    sqlite3_vfs vfs{};
};

registry &the_registry() {
    static registry r;
    return r;
}

sqlite3_file *real_of(sqlite3_file *file) {
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + real_offset);
}

confined_file *confined_of(sqlite3_file *file) {
    return reinterpret_cast<confined_file *>(file);
}

// The database a companion name belongs to: the name without the suffix.
std::optional<std::string> database_of(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    return std::string(name.substr(0, name.size() - suffix.size()));
}

// The record of an open database the name is a companion of; null otherwise. Called locked.
database_record *companion_record(registry &r, std::string_view name, std::string_view suffix) {
    const std::optional<std::string> database = database_of(name, suffix);
    if (!database) {
        return nullptr;
    }
    const auto found = r.databases.find(*database);
    return found == r.databases.end() ? nullptr : &found->second;
}

bool journal_visible(const database_record &record, const std::string &journal) {
    return record.open_journals != 0 || (record.left_journal && mark_of(journal) == record.left_journal);
}

void forget_if_idle(registry &r, const std::string &database) {
    const auto found = r.databases.find(database);
    if (found != r.databases.end() && found->second.idle()) {
        r.databases.erase(found);
    }
}

int refuse(confined_file *file, const char *name, const char *why) {
    LOG_WARN(common, "SQLite is kept from opening {}: {}", name ? name : "(no name)", why);
    file->~confined_file();
    return SQLITE_CANTOPEN;
}

// ---------------------------------------------------------------------------------------------
// The files.

int file_close(sqlite3_file *file) {
    confined_file *f = confined_of(file);
    int result = SQLITE_OK;
    if (f->real->pMethods) {
        result = f->real->pMethods->xClose(f->real);
    }
    if (f->kind != file_kind::temporary) {
        registry &r = the_registry();
        const std::lock_guard guard(r.lock);
        if (const auto found = r.databases.find(f->database); found != r.databases.end()) {
            database_record &record = found->second;
            if (f->kind == file_kind::database) {
                record.main_files--;
            } else if (--record.open_journals == 0) {
                record.left_journal = mark_of(f->database + std::string(journal_suffix));
            }
            forget_if_idle(r, f->database);
        }
    }
    f->~confined_file();
    return result;
}

int file_read(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
    confined_file *f = confined_of(file);
    const int result = f->real->pMethods->xRead(f->real, buffer, amount, offset);
    if (f->kind == file_kind::database && (result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ)) {
        // Bytes 18 and 19 of the header say 2 when a write-ahead log keeps the database; this file
        // system offers SQLite no shared memory, so such a database is read as one of a rollback
        // journal, as SQLite itself turns it back when it leaves that mode.
        auto *bytes = static_cast<unsigned char *>(buffer);
        for (sqlite3_int64 at = 18; at <= 19; at++) {
            if (at >= offset && at < offset + amount && bytes[at - offset] == 2) {
                bytes[at - offset] = 1;
            }
        }
    }
    return result;
}

bool within_limit(const confined_file *f, sqlite3_int64 end) {
    return end >= 0 && static_cast<std::uint64_t>(end) <= f->limit;
}

int file_write(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
    confined_file *f = confined_of(file);
    if (offset < 0 || !within_limit(f, offset + amount)) {
        return SQLITE_FULL;
    }
    return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
}

int file_truncate(sqlite3_file *file, sqlite3_int64 size) {
    confined_file *f = confined_of(file);
    if (!within_limit(f, size)) {
        return SQLITE_FULL;
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int file_sync(sqlite3_file *file, int flags) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xSync(real, flags);
}

int file_size(sqlite3_file *file, sqlite3_int64 *size) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xFileSize(real, size);
}

int file_lock(sqlite3_file *file, int level) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xLock(real, level);
}

int file_unlock(sqlite3_file *file, int level) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xUnlock(real, level);
}

int file_check_reserved_lock(sqlite3_file *file, int *reserved) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xCheckReservedLock(real, reserved);
}

int file_control(sqlite3_file *file, int op, void *argument) {
    confined_file *f = confined_of(file);
    // A size hint may make the host's file system extend the file at once.
    if (op == SQLITE_FCNTL_SIZE_HINT && !within_limit(f, *static_cast<sqlite3_int64 *>(argument))) {
        return SQLITE_FULL;
    }
    return f->real->pMethods->xFileControl(f->real, op, argument);
}

int file_sector_size(sqlite3_file *file) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xSectorSize(real);
}

int file_device_characteristics(sqlite3_file *file) {
    sqlite3_file *real = confined_of(file)->real;
    return real->pMethods->xDeviceCharacteristics(real);
}

// The first version of the methods: no shared memory, so that SQLite never keeps a database in a
// write-ahead log, and no memory mapping, so that every read comes through file_read.
const sqlite3_io_methods file_methods = {
    1,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---------------------------------------------------------------------------------------------
// The file system.

int vfs_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
    registry &r = the_registry();
    auto *f = new (file) confined_file{};
    f->real = real_of(file);
    f->real->pMethods = nullptr;
    const int kind = flags & kind_flags;
    int open_flags = flags;
    std::unique_lock guard(r.lock, std::defer_lock);
    database_record *record = nullptr;
    if (!name || !*name) {
        if ((kind & ~temporary_kinds) != 0 || kind == 0) {
            return refuse(f, name, "only temporary files of SQLite's own go without a name");
        }
        f->kind = file_kind::temporary;
        f->limit = sqlite_temporary_file_limit;
    } else if (kind == SQLITE_OPEN_MAIN_DB) {
        guard.lock();
        const auto found = r.databases.find(name);
        if (found == r.databases.end() || (found->second.openers == 0 && found->second.main_files == 0)) {
            return refuse(f, name, "it is no database the system opened");
        }
        record = &found->second;
        f->kind = file_kind::database;
        f->limit = record->limit;
        f->database = name;
    } else if (kind == SQLITE_OPEN_MAIN_JOURNAL) {
        guard.lock();
        record = companion_record(r, name, journal_suffix);
        if (!record || record->main_files == 0) {
            return refuse(f, name, "it is no journal of an open database");
        }
        if (flags & SQLITE_OPEN_CREATE) {
            if (record->open_journals != 0) {
                return refuse(f, name, "the database's journal is open already");
            }
            // Whatever lies under the name is no journal of this process: the new one is made
            // afresh, so that nothing of the old file's end stays in it.
            r.host->xDelete(r.host, name, 0);
            record->left_journal.reset();
            open_flags |= SQLITE_OPEN_EXCLUSIVE;
        } else if (!journal_visible(*record, name)) {
            return refuse(f, name, "it is no journal SQLite wrote in this process");
        }
        f->kind = file_kind::journal;
        f->limit = journal_limit(record->limit);
        f->database = *database_of(name, journal_suffix);
    } else {
        return refuse(f, name, "SQLite keeps no file of that kind for the system");
    }
    const int result = r.host->xOpen(r.host, name, f->real, open_flags, out_flags);
    if (result != SQLITE_OK) {
        if (f->real->pMethods) {
            f->real->pMethods->xClose(f->real);
        }
        f->~confined_file();
        return result;
    }
    if (f->kind == file_kind::database) {
        record->main_files++;
    } else if (f->kind == file_kind::journal) {
        record->open_journals++;
    }
    f->base.pMethods = &file_methods;
    return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs *, const char *name, int sync_folder) {
    registry &r = the_registry();
    const std::lock_guard guard(r.lock);
    if (database_record *record = companion_record(r, name, journal_suffix)) {
        if (record->open_journals != 0) {
            return SQLITE_IOERR_DELETE;
        }
        record->left_journal.reset();
        const int result = r.host->xDelete(r.host, name, sync_folder);
        forget_if_idle(r, *database_of(name, journal_suffix));
        return result;
    }
    if (companion_record(r, name, wal_suffix)) {
        return r.host->xDelete(r.host, name, sync_folder);
    }
    LOG_WARN(common, "SQLite is kept from deleting {}: it is no file of a database the system opened", name);
    return SQLITE_IOERR_DELETE;
}

int vfs_access(sqlite3_vfs *, const char *name, int flags, int *result) {
    registry &r = the_registry();
    const std::lock_guard guard(r.lock);
    *result = 0;
    if (const database_record *record = companion_record(r, name, journal_suffix)) {
        *result = journal_visible(*record, name) ? 1 : 0;
        return SQLITE_OK;
    }
    if (companion_record(r, name, wal_suffix)) {
        return SQLITE_OK;
    }
    if (r.databases.count(name) != 0) {
        return r.host->xAccess(r.host, name, flags, result);
    }
    return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs *, const char *name, int size, char *out) {
    // The name as the system gave it: no link is followed and nothing is respelled, so that the
    // journal's name is the database's own.
    const std::size_t length = std::strlen(name);
    if (name[0] != '/' || length + 1 > static_cast<std::size_t>(size)) {
        return SQLITE_CANTOPEN_FULLPATH;
    }
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

void *vfs_dl_open(sqlite3_vfs *, const char *) {
    return nullptr;
}

void vfs_dl_error(sqlite3_vfs *, int size, char *out) {
    if (size > 0) {
        std::snprintf(out, static_cast<std::size_t>(size), "no extensions are loaded");
    }
}

void (*vfs_dl_sym(sqlite3_vfs *, void *, const char *))() {
    return nullptr;
}

void vfs_dl_close(sqlite3_vfs *, void *) {}

int vfs_randomness(sqlite3_vfs *, int size, char *out) {
    sqlite3_vfs *host = the_registry().host;
    return host->xRandomness(host, size, out);
}

int vfs_sleep(sqlite3_vfs *, int microseconds) {
    sqlite3_vfs *host = the_registry().host;
    return host->xSleep(host, microseconds);
}

int vfs_current_time(sqlite3_vfs *, double *now) {
    sqlite3_vfs *host = the_registry().host;
    return host->xCurrentTime(host, now);
}

int vfs_last_error(sqlite3_vfs *, int size, char *out) {
    sqlite3_vfs *host = the_registry().host;
    return host->xGetLastError ? host->xGetLastError(host, size, out) : 0;
}

int vfs_current_time_int64(sqlite3_vfs *, sqlite3_int64 *now) {
    sqlite3_vfs *host = the_registry().host;
    if (host->iVersion >= 2 && host->xCurrentTimeInt64) {
        return host->xCurrentTimeInt64(host, now);
    }
    double days = 0;
    const int result = host->xCurrentTime(host, &days);
    *now = static_cast<sqlite3_int64>(days * 86400000.0);
    return result;
}

sqlite3_vfs *registered_vfs() {
    static sqlite3_vfs *vfs = [] {
        registry &r = the_registry();
        r.host = sqlite3_vfs_find(nullptr);
        sqlite3_vfs &v = r.vfs;
        v.iVersion = 2;
        v.szOsFile = real_offset + r.host->szOsFile;
        v.mxPathname = r.host->mxPathname;
        v.zName = vfs_name;
        v.xOpen = vfs_open;
        v.xDelete = vfs_delete;
        v.xAccess = vfs_access;
        v.xFullPathname = vfs_full_pathname;
        v.xDlOpen = vfs_dl_open;
        v.xDlError = vfs_dl_error;
        v.xDlSym = vfs_dl_sym;
        v.xDlClose = vfs_dl_close;
        v.xRandomness = vfs_randomness;
        v.xSleep = vfs_sleep;
        v.xCurrentTime = vfs_current_time;
        v.xGetLastError = vfs_last_error;
        v.xCurrentTimeInt64 = vfs_current_time_int64;
        if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
            LOG_ERROR(common, "SQLite's confining file system cannot be registered");
        }
        return &v;
    }();
    return vfs;
}

}  // namespace

const char *confined_sqlite_vfs() {
    return registered_vfs()->zName;
}

std::uint64_t journal_limit(std::uint64_t max_bytes) {
    return max_bytes + max_bytes / 16 + (std::uint64_t{1} << 20);
}

int open_confined_database(const std::string &path, std::uint64_t max_bytes, sqlite3 **db) {
    const char *vfs = confined_sqlite_vfs();
    registry &r = the_registry();
    {
        const std::lock_guard guard(r.lock);
        database_record &record = r.databases[path];
        record.limit = max_bytes;
        record.openers++;
    }
    const int result = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    const std::lock_guard guard(r.lock);
    r.databases[path].openers--;
    forget_if_idle(r, path);
    return result;
}

int open_confined_memory_database(sqlite3 **db) {
    return sqlite3_open_v2(":memory:", db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, confined_sqlite_vfs());
}

bool confined_journal_is_own(const std::string &path) {
    registry &r = the_registry();
    const std::lock_guard guard(r.lock);
    const auto found = r.databases.find(path);
    return found != r.databases.end() && journal_visible(found->second, path + std::string(journal_suffix));
}

}  // namespace ulmaro::common
