#include "common/sqlite_vfs.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/host_fs.h"
#include "common/log.h"

namespace ulmaro::common {

// Invariant: under this file system SQLite opens, deletes and finds only a database the system
// opened through open_confined_database, that database's rollback journal spelled exactly as the
// database with "-journal" after it, its "-wal" to delete, and nameless temporary files of its
// own; it sees a journal only while one it made in this process is open or lies as it left it,
// or one the open found to be SQLite's own for the database lies as it was found, so it replays
// no other; and no write or truncation takes a file past its limit.

namespace {

constexpr const char *vfs_name = "ulmaro-confined";
constexpr std::string_view journal_suffix = "-journal";
constexpr std::string_view wal_suffix = "-wal";
constexpr std::string_view wal_index_suffix = "-shm";
// The files of a database: itself, its rollback journal and its write-ahead log.
constexpr std::string_view database_files[] = {"", journal_suffix, wal_suffix};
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

file_mark mark_of(const struct stat &st) {
    return file_mark{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
        st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

std::optional<file_mark> mark_of(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return mark_of(st);
}

struct database_record {
    std::uint64_t limit = 0;
    // Calls of open_confined_database under way for the database.
    std::uint32_t openers = 0;
    std::uint32_t main_files = 0;
    // Handles of the database's journal this file system made or let SQLite reopen, still open.
    std::uint32_t open_journals = 0;
    // The journal as the last of those handles left it, or as the open found it to be SQLite's
    // own, until SQLite deletes it or makes another.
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

// The confining file system is in SQLite's list exactly while the code that serves it is loaded:
// SQLite is a shared library that may outlive this code (a frontend that keeps SQLite loaded
// unloads the core and loads it again), and an entry left in the list would lead its next open
// into unmapped memory. So the registry, destroyed as this code unloads, takes it out.
struct registry {
    std::mutex lock;
    std::unordered_map<std::string, database_record> databases;
    sqlite3_vfs *host = nullptr;
    sqlite3_vfs vfs{};
    bool registered = false;

    registry() = default;
    registry(const registry &) = delete;
    registry &operator=(const registry &) = delete;
    ~registry() {
        if (registered) {
            sqlite3_vfs_unregister(&vfs);
        }
    }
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
        r.registered = sqlite3_vfs_register(&v, 0) == SQLITE_OK;
        if (!r.registered) {
            LOG_ERROR(common, "SQLite's confining file system cannot be registered");
        }
        return &v;
    }();
    return vfs;
}

// ---------------------------------------------------------------------------------------------
// What lies beside a database as it opens.

constexpr std::uint8_t journal_magic[8] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
constexpr char database_magic[16] = "SQLite format 3";
// A journal header: the magic, the record count, the checksum's start, the database's pages
// before the transaction, the sector size and the page size, big-endian words after the magic.
constexpr std::size_t journal_header_bytes = 28;
// A super-journal's record at a journal's end: its name, then the name's length, its checksum
// and the magic.
constexpr std::size_t super_record_tail = 16;

std::uint32_t big_endian_at(const std::uint8_t *bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
        bytes[3];
}

bool power_of_two_within(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

bool read_at(int fd, void *out, std::size_t size, std::uint64_t offset) {
    auto *bytes = static_cast<char *>(out);
    while (size != 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool present(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the journal's end names a super-journal, read as SQLite reads it: a length of 1 to the
// longest name the file system takes, a checksum that the name's bytes (as the host's char, as
// SQLite sums them) bring to zero, the magic, and a name that does not start with a zero byte.
// SQLite's replay deletes the file so named.
bool names_super_journal(int fd, std::uint64_t size) {
    std::uint8_t tail[super_record_tail] = {};
    if (size < sizeof(tail) || !read_at(fd, tail, sizeof(tail), size - sizeof(tail)) ||
        std::memcmp(tail + 8, journal_magic, sizeof(journal_magic)) != 0) {
        return false;
    }
    const std::uint32_t length = big_endian_at(tail);
    const auto longest = static_cast<std::uint32_t>(registered_vfs()->mxPathname);
    if (length == 0 || length > longest || length > size - sizeof(tail)) {
        return false;
    }
    std::string name(length, '\0');
    if (!read_at(fd, name.data(), length, size - sizeof(tail) - length)) {
        return false;
    }
    std::uint32_t sum = big_endian_at(tail + 4);
    for (const char c : name) {
        sum -= static_cast<std::uint32_t>(static_cast<int>(c));
    }
    return sum == 0 && name[0] != '\0';
}

struct journal_finding {
    enum { absent, cold, replayable, refused } kind = absent;
    // Why a refused one is not SQLite's own journal for the database.
    std::string why;
    // A replayable one as it was read.
    file_mark mark;
    std::uint64_t size = 0;
};

// The database's page size from its header; none for a file that is no SQLite database.
std::optional<std::uint32_t> page_size_of(const std::uint8_t *header, std::size_t size) {
    if (size < 20 || std::memcmp(header, database_magic, sizeof(database_magic)) != 0) {
        return std::nullopt;
    }
    const std::uint32_t field = (std::uint32_t{header[16]} << 8) | header[17];
    return field == 1 ? 65536 : field;
}

// What SQLite would make of the journal beside the database, judged before SQLite sees it: one it
// would replay is replayable only when it is the journal SQLite writes for this database and its
// replay stays inside the file's limit; every other hot journal is refused.
journal_finding examine_journal(const kept_database &database, const std::uint8_t *head, std::size_t head_size,
    std::uint64_t database_size) {
    const std::string path = database.path + std::string(journal_suffix);
    journal_finding found;
    if (!present(path)) {
        return found;
    }
    found.kind = journal_finding::refused;
    const regular_file file = open_regular_file(host_path(path), false);
    if (!file) {
        found.why = file.refusal() == file_refusal::not_regular ? "something that is no file lies at its name"
                                                                : "it cannot be read";
        return found;
    }
    found.size = file.size();
    std::uint8_t first = 0;
    if (found.size != 0 && !read_at(file.fd(), &first, 1, 0)) {
        found.why = "it cannot be read";
        return found;
    }
    // SQLite replays no journal that is empty or starts with a zero byte, nor one beside a
    // database of no pages: it deletes it.
    if (first == 0 || database_size == 0) {
        found.kind = journal_finding::cold;
        return found;
    }
    if (found.size > journal_limit(database.max_bytes)) {
        found.why = fmt::format("it takes {} bytes, more than any journal of the database can", found.size);
        return found;
    }
    std::uint8_t header[journal_header_bytes] = {};
    const bool whole_header = read_at(file.fd(), header, sizeof(header), 0);
    const std::uint32_t sector_size = big_endian_at(header + 20);
    const std::uint32_t page_size = big_endian_at(header + 24);
    // SQLite writes the header whole, padded to the sector size it names.
    if (!whole_header || std::memcmp(header, journal_magic, sizeof(journal_magic)) != 0 ||
        !power_of_two_within(sector_size, 32, 0x10000) || !power_of_two_within(page_size, 512, 0x10000) ||
        found.size < sector_size) {
        found.why = "its header is not one SQLite writes";
        return found;
    }
    const std::optional<std::uint32_t> database_page_size = page_size_of(head, head_size);
    if (!database_page_size) {
        found.why = "the file it lies beside is no SQLite database";
        return found;
    }
    if (*database_page_size != page_size) {
        found.why = fmt::format("its pages are of {} bytes, the database's of {}", page_size, *database_page_size);
        return found;
    }
    const std::uint64_t replayed = std::uint64_t{big_endian_at(header + 16)} * page_size;
    if (replayed > database.max_bytes) {
        found.why = fmt::format("its replay would set the database to {} bytes, more than the {} it may take",
            replayed, database.max_bytes);
        return found;
    }
    if (names_super_journal(file.fd(), found.size)) {
        found.why = "it names a super-journal, which its replay would delete";
        return found;
    }
    // The file read is the one at the name, unchanged while it was read.
    struct stat read {};
    const std::optional<file_mark> now = mark_of(path);
    if (::fstat(file.fd(), &read) != 0 || !now || mark_of(read) != *now) {
        found.why = "it changed while it was read";
        return found;
    }
    found.kind = journal_finding::replayable;
    found.mark = *now;
    return found;
}

// Why the files of a database not in use keep it from being taken up as they lie; none when
// SQLite may open it, with the journal SQLite is to replay, if any, in *replay. A journal SQLite
// would not replay is removed.
std::optional<std::string> files_fault(const kept_database &database, std::optional<file_mark> *replay) {
    if (present(database.path + std::string(wal_suffix))) {
        return std::string("a write-ahead log lies beside it, which the system never keeps");
    }
    std::uint8_t head[100] = {};
    const std::int64_t database_size = file_size(host_path(database.path));
    const std::size_t head_size = database_size > 0 ? read_file_head(host_path(database.path), head, sizeof(head)) : 0;
    // Byte 18 of the header is the write version: 1 for a rollback journal, 2 for a write-ahead
    // log; SQLite opens a file of a later one read-only.
    if (page_size_of(head, head_size) && head_size > 18 && head[18] > 2) {
        return fmt::format("its file format is one SQLite only reads (write version {})", head[18]);
    }
    const journal_finding journal =
        examine_journal(database, head, head_size, database_size > 0 ? static_cast<std::uint64_t>(database_size) : 0);
    switch (journal.kind) {
    case journal_finding::absent:
        break;
    case journal_finding::cold:
        if (!remove(host_path(database.path + std::string(journal_suffix)))) {
            return std::string("its rollback journal, which SQLite would not replay, cannot be removed");
        }
        LOG_WARN(common, "A rollback journal of {} bytes that SQLite would not replay lay beside {}: it is removed",
            journal.size, database.path);
        break;
    case journal_finding::replayable:
        *replay = journal.mark;
        break;
    case journal_finding::refused:
        return "its rollback journal is not SQLite's own for it: " + journal.why;
    }
    return std::nullopt;
}

std::string aside_copy(const kept_database &database, int copy) {
    return copy == 0 ? database.aside : database.aside + "." + std::to_string(copy);
}

bool remove_aside_copy(const kept_database &database, int copy) {
    for (const std::string_view suffix : database_files) {
        const std::string file = aside_copy(database, copy) + std::string(suffix);
        if (present(file) && !remove(host_path(file))) {
            return false;
        }
    }
    return true;
}

std::uint64_t aside_copy_bytes(const kept_database &database, int copy) {
    std::uint64_t bytes = 0;
    for (const std::string_view suffix : database_files) {
        bytes += allocated_bytes(host_path(aside_copy(database, copy) + std::string(suffix)));
    }
    return bytes;
}

// The files of the database, none of them open, moved to the newest copy aside, the earlier
// copies each one place on.
// Invariant: a copy set aside only moves one place older, or goes when it is the fifth or the
// copies pass their bound, oldest first; nothing else replaces or removes it.
bool move_aside(const kept_database &database) {
    if (!remove_aside_copy(database, kept_aside_copies - 1)) {
        return false;
    }
    for (int copy = kept_aside_copies - 2; copy >= 0; copy--) {
        for (const std::string_view suffix : database_files) {
            const std::string from = aside_copy(database, copy) + std::string(suffix);
            const std::string to = aside_copy(database, copy + 1) + std::string(suffix);
            if (present(from) && !move_file(host_path(from), host_path(to))) {
                return false;
            }
        }
    }
    for (const std::string_view suffix : database_files) {
        const std::string from = database.path + std::string(suffix);
        if (present(from) && !move_file(host_path(from), host_path(database.aside + std::string(suffix)))) {
            return false;
        }
    }
    const std::string wal_index = database.path + std::string(wal_index_suffix);
    if (present(wal_index) && !remove(host_path(wal_index))) {
        return false;
    }
    std::uint64_t total = 0;
    for (int copy = 0; copy < kept_aside_copies; copy++) {
        total += aside_copy_bytes(database, copy);
    }
    for (int copy = kept_aside_copies - 1; copy > 0 && total > aside_bytes_limit(database.max_bytes); copy--) {
        total -= aside_copy_bytes(database, copy);
        if (!remove_aside_copy(database, copy)) {
            LOG_WARN(common, "An old copy of {} set aside, {}, cannot be removed", database.path,
                aside_copy(database, copy));
        }
    }
    return true;
}

// Has SQLite read the database now, so that it replays the journal it is to replay before the
// open returns.
void replay_now(sqlite3 *db, const std::string &path, const file_mark &journal) {
    LOG_WARN(common, "A rollback journal that a transaction cut short left beside {} is replayed, as SQLite "
        "recovers the database", path);
    sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (mark_of(path + std::string(journal_suffix)) == journal) {
        LOG_ERROR(common, "The rollback journal beside {} could not be replayed: {}", path, sqlite3_errmsg(db));
    }
}

}  // namespace

const char *confined_sqlite_vfs() {
    return registered_vfs()->zName;
}

std::uint64_t journal_limit(std::uint64_t max_bytes) {
    return max_bytes + max_bytes / 16 + (std::uint64_t{1} << 20);
}

std::uint64_t aside_bytes_limit(std::uint64_t max_bytes) {
    return std::uint64_t{kept_aside_copies} * max_bytes;
}

database_opening open_confined_database(const kept_database &database, sqlite3 **db) {
    const char *vfs = confined_sqlite_vfs();
    registry &r = the_registry();
    bool judged = false;
    {
        const std::lock_guard guard(r.lock);
        database_record &record = r.databases[database.path];
        record.limit = database.max_bytes;
        record.openers++;
        // What lies beside a database this process has open, or beside the journal it left, was
        // judged when it opened, or is its own.
        judged = record.main_files != 0 || journal_visible(record, database.path + std::string(journal_suffix));
    }
    database_opening opening;
    std::optional<file_mark> replay;
    if (!judged) {
        opening.fault = files_fault(database, &replay);
    }
    const auto done = [&] {
        const std::lock_guard guard(r.lock);
        r.databases[database.path].openers--;
        forget_if_idle(r, database.path);
        return opening;
    };
    *db = nullptr;
    if (opening.fault) {
        if (!move_aside(database)) {
            opening.result = SQLITE_CANTOPEN;
            return done();
        }
    } else if (replay) {
        const std::lock_guard guard(r.lock);
        r.databases[database.path].left_journal = replay;
    }
    opening.result = sqlite3_open_v2(database.path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    if (opening.result == SQLITE_OK && replay) {
        replay_now(*db, database.path, *replay);
    }
    opening.created = opening.fault || file_size(host_path(database.path)) == 0;
    return done();
}

int open_confined_memory_database(sqlite3 **db) {
    return sqlite3_open_v2(":memory:", db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, confined_sqlite_vfs());
}

bool set_aside_database(const kept_database &database) {
    registry &r = the_registry();
    {
        const std::lock_guard guard(r.lock);
        const auto found = r.databases.find(database.path);
        if (found != r.databases.end()) {
            if (found->second.openers != 0 || found->second.main_files != 0 || found->second.open_journals != 0) {
                LOG_ERROR(common, "{} cannot be set aside while it is open", database.path);
                return false;
            }
            r.databases.erase(found);
        }
    }
    if (!move_aside(database)) {
        LOG_ERROR(common, "{} cannot be set aside as {}", database.path, database.aside);
        return false;
    }
    return true;
}

bool confined_journal_is_own(const std::string &path) {
    registry &r = the_registry();
    const std::lock_guard guard(r.lock);
    const auto found = r.databases.find(path);
    return found != r.databases.end() && journal_visible(found->second, path + std::string(journal_suffix));
}

}  // namespace ulmaro::common
