#pragma once

// The file system every SQLite database of the system is opened through: a layer over the host's
// that keeps SQLite to the files of the databases the system opens itself. A database file holds
// outside bytes, and so does anything a guest or a user can put beside it; nothing in them (a
// journal's super-journal name, a hot journal, a write-ahead log, a page count) may take SQLite to
// another file, make it replay what the system did not write, or grow a file without end.

#include <cstdint>
#include <string>

struct sqlite3;

namespace ulmaro::common {

// The name the file system is registered under, registered on the first call.
const char *confined_sqlite_vfs();

// Opens (making it when missing) the database at an absolute host path through the confining
// file system: the database file may then grow to max_bytes, its rollback journal to
// journal_limit(max_bytes). SQLite's result code; *db is set either way and is closed with
// sqlite3_close.
int open_confined_database(const std::string &path, std::uint64_t max_bytes, sqlite3 **db);
// An in-memory database through the same file system (its temporary files go through it too).
int open_confined_memory_database(sqlite3 **db);

// The most a database's rollback journal may take: each page of the database once with its
// 8 bytes of record, and room for the journal's headers.
std::uint64_t journal_limit(std::uint64_t max_bytes);
// The most one of SQLite's nameless temporary files (statement journals, sorts) may take.
inline constexpr std::uint64_t sqlite_temporary_file_limit = std::uint64_t{512} << 20;

// Whether the rollback journal beside the database at path is one this process's SQLite wrote
// and left (a transaction that failed on a write), unchanged since: SQLite may replay it.
bool confined_journal_is_own(const std::string &path);

}  // namespace ulmaro::common
