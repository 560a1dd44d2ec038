#pragma once

// The file system every SQLite database of the system is opened through: a layer over the host's
// that keeps SQLite to the files of the databases the system opens itself. A database file holds
// outside bytes, and so does anything a guest or a user can put beside it; nothing in them (a
// journal's super-journal name, a hot journal, a write-ahead log, a page count) may take SQLite to
// another file, make it replay what is not SQLite's own journal of that database, or grow a file
// without end.

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace ulmaro::common {

// The name the file system is registered under, registered on the first call.
const char *confined_sqlite_vfs();

// A database the system keeps.
struct kept_database {
    // The database's absolute host path.
    std::string path;
    // The most the database file may grow to; its rollback journal may take journal_limit of it.
    std::uint64_t max_bytes = 0;
    // The host path the newest copy set aside takes (see set_aside_database).
    std::string aside;
};

// What open_confined_database did.
struct database_opening {
    // SQLite's result code; the handle is set either way and is closed with sqlite3_close.
    int result = 0;
    // The database holds nothing yet: no file lay there, an empty one did (a first transaction
    // cut short leaves one), or what lay there was set aside.
    bool created = false;
    // Why what lay there could not be taken up as it lies; it was set aside, unless result
    // tells the open failed.
    std::optional<std::string> fault;
};

// Opens a database the system keeps, making it when missing, through the confining file system,
// by the one rule every database of the system follows for the files beside it:
// - a rollback journal SQLite left there (this process's, or an earlier run's cut short: hot,
//   its header one SQLite writes for the database's page size, naming no super-journal, its
//   replay keeping the file within max_bytes, itself no larger than journal_limit) is replayed
//   by SQLite before the open returns, as SQLite alone would recover the database: at worst
//   the replay reads journal_limit(max_bytes) of journal and writes max_bytes of database;
// - a journal SQLite would not replay (empty, or its first byte 0) is removed;
// - anything else at the journal's name, a write-ahead log (the system never keeps one) or a
//   database of a format SQLite only reads sets the database aside with its files, and a new
//   one is made.
database_opening open_confined_database(const kept_database &database, sqlite3 **db);
// An in-memory database through the same file system (its temporary files go through it too).
int open_confined_memory_database(sqlite3 **db);

// Moves the database (closed) and the files SQLite keeps beside it to the aside path, first
// moving the copies set aside before one place on (aside.1 to aside.3, each with its own
// journal and log), so that a copy is never replaced by a later one: the oldest of four goes
// when a fifth comes, and copies before the newest go, oldest first, while all of them take
// more than aside_bytes_limit of the host's disk (allocated blocks). At worst the copies take
// the larger of the newest and that limit: the newest is kept whatever it takes, being only the
// files that lay there, renamed. False, with a log line, when it fails.
bool set_aside_database(const kept_database &database);
// The copies of a database kept aside, the newest among them.
inline constexpr int kept_aside_copies = 4;
// The most the copies of a database kept aside take together, unless the newest alone takes
// more: room for four databases at their largest.
std::uint64_t aside_bytes_limit(std::uint64_t max_bytes);

// The most a database's rollback journal may take: each page of the database once with its
// 8 bytes of record, and room for the journal's headers.
std::uint64_t journal_limit(std::uint64_t max_bytes);
// The most one of SQLite's nameless temporary files (statement journals, sorts) may take.
inline constexpr std::uint64_t sqlite_temporary_file_limit = std::uint64_t{512} << 20;

// Whether the rollback journal beside the database at path is one SQLite may replay: one this
// process's SQLite wrote and left (a transaction that failed on a write), or one the open found
// to be SQLite's own, unchanged since.
bool confined_journal_is_own(const std::string &path);

}  // namespace ulmaro::common
