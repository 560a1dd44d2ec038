// The confining file system under SQLite: the files statements can name are refused, a journal
// put beside a database once it is open is never replayed while its own left by a failed write
// is, unchanged, no file grows past its limit, a database a write-ahead log kept reads in
// rollback mode, and what cannot be taken up as it lies is set aside, the copies kept within
// their bound. Databases are read back with the sqlite3 tool, on a copy of the file alone.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/sqlite_vfs.h"
#include "support/command_output.h"
#include "test_support.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

struct connection {
    sqlite3 *db = nullptr;
    connection(const std::string &path, std::uint64_t limit) {
        const common::database_opening opening = common::open_confined_database({path, limit, path + ".bad"}, &db);
        result = opening.result;
        fault = opening.fault.value_or("");
    }
    ~connection() { sqlite3_close(db); }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
    int exec(const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of the first row; empty when there is none.
    std::string value(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *column = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            text = column ? column : "";
        }
        sqlite3_finalize(stmt);
        return text;
    }
    int result = SQLITE_OK;
    std::string fault;
};

// What the sqlite3 tool prints for the statements over a copy of the database alone, so that
// nothing beside it is replayed.
std::string tool_on_copy(const test::scratch_dir &dir, const std::string &database, const std::string &statements) {
    const std::string copy = dir / "tool-copy.db";
    fs::remove(copy);
    fs::copy_file(database, copy);
    const std::string out = test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(copy) + " " +
        test::shell_quoted(statements));
    fs::remove(copy);
    return out;
}

std::string big_endian(std::uint32_t word) {
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
        static_cast<char>(word)};
}

// A hot rollback journal SQLite would replay: it sets the database to `pages` pages of 4 KiB, then
// deletes the super-journal its end names when no other journal names it.
std::string hot_journal(std::uint32_t pages, const std::string &super) {
    const std::string magic("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);
    std::string journal = magic + big_endian(0) + big_endian(0x12345678) + big_endian(pages) + big_endian(512) +
        big_endian(4096);
    journal.resize(4096, '\0');
    std::uint32_t sum = 0;
    for (const char c : super) {
        sum += static_cast<unsigned char>(c);
    }
    return journal + big_endian(0x40000000 / 4096 + 1) + super + big_endian(static_cast<std::uint32_t>(super.size())) +
        big_endian(sum) + magic;
}

constexpr std::uint64_t roomy = std::uint64_t{16} << 20;

}  // namespace

// Statements that name files (attaching another database, vacuuming into one) and opens of a
// database the system did not open reach nothing: no file is made, and the database's own
// write-ahead log is never begun.
TEST(ConfinedSqlite, OnlyTheDatabaseItOpenedIsReached) {
    test::scratch_dir dir("sqlite-vfs-names");
    connection c(dir / "store.db", roomy);
    ASSERT_EQ(c.result, SQLITE_OK);
    ASSERT_EQ(c.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"), SQLITE_OK);
    for (const std::string &statement : {"ATTACH '" + (dir / "other.db") + "' AS other;",
             "VACUUM INTO '" + (dir / "copy.db") + "';", "ATTACH '" + (dir / "store.db-journal") + "' AS j;"}) {
        SCOPED_TRACE(statement);
        EXPECT_NE(c.exec(statement), SQLITE_OK);
    }
    EXPECT_EQ(c.value("PRAGMA journal_mode=WAL;"), "delete");
    EXPECT_EQ(c.exec("INSERT INTO t VALUES (2);"), SQLITE_OK);
    sqlite3 *stranger = nullptr;
    EXPECT_NE(sqlite3_open_v2((dir / "stranger.db").c_str(), &stranger, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                  common::confined_sqlite_vfs()),
        SQLITE_OK);
    sqlite3_close(stranger);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"store.db"});
    EXPECT_EQ(tool_on_copy(dir, dir / "store.db", "SELECT group_concat(x) FROM t;"), "1,2\n");
}

// A hot journal put beside the database between statements, whatever its name says of a
// super-journal or of the size to set, is not one SQLite wrote for it: no statement replays it,
// the file it names stays, the database keeps its size and rows, and the next write makes its own
// journal over it. The same journal there as the database opens is set aside with it.
TEST(ConfinedSqlite, AJournalPutBesideAnOpenDatabaseIsNeverReplayed) {
    test::scratch_dir dir("sqlite-vfs-foreign");
    const std::string database = dir / "store.db";
    const std::string decoy = dir / "decoy.txt";
    test::write_file(decoy, "kept");
    {
        connection c(database, roomy);
        ASSERT_EQ(c.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('first');"), SQLITE_OK);
        const std::uintmax_t size = fs::file_size(database);
        test::write_file(database + "-journal", hot_journal(0x80000000u, decoy));
        EXPECT_EQ(c.value("SELECT count(*) FROM t;"), "1");
        EXPECT_TRUE(fs::exists(decoy));
        EXPECT_EQ(fs::file_size(database), size);
        EXPECT_EQ(c.exec("INSERT INTO t VALUES ('second');"), SQLITE_OK);
        EXPECT_FALSE(fs::exists(database + "-journal"));
        EXPECT_TRUE(fs::exists(decoy));
        EXPECT_EQ(tool_on_copy(dir, database, "PRAGMA integrity_check; SELECT group_concat(x) FROM t;"),
            "ok\nfirst,second\n");
        test::write_file(database + "-journal", hot_journal(0x80000000u, decoy));
    }
    const std::string placed = test::read_file(database);
    connection c(database, roomy);
    EXPECT_EQ(c.result, SQLITE_OK);
    EXPECT_NE(c.fault.find("its replay would set the database to"), std::string::npos) << c.fault;
    EXPECT_EQ(c.value("SELECT count(*) FROM sqlite_master;"), "0");
    EXPECT_TRUE(fs::exists(decoy));
    EXPECT_TRUE(test::read_file(database + ".bad") == placed);
    EXPECT_TRUE(test::read_file(database + ".bad-journal") == hot_journal(0x80000000u, decoy));
}

// A transaction whose write passes the database's limit fails there and leaves its own journal
// hot: the next statement replays it, and the database is what it was before the transaction,
// never larger than the limit. The same journal changed after SQLite left it is no longer the
// one it wrote: nothing replays it, and it stays as it was changed.
TEST(ConfinedSqlite, ItsOwnJournalLeftByAFailedWriteIsReplayedOnlyUnchanged) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "as left");
        test::scratch_dir dir("sqlite-vfs-own");
        const std::string database = dir / "store.db";
        constexpr std::uint64_t limit = 64 << 10;
        connection c(database, limit);
        ASSERT_EQ(c.exec("PRAGMA page_size=4096; PRAGMA cache_size=2; CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(20000));"),
            SQLITE_OK);
        const std::string before = tool_on_copy(dir, database, "SELECT count(*), sum(length(x)) FROM t;");
        EXPECT_EQ(before, "1|20000\n");
        EXPECT_EQ(c.exec("BEGIN; UPDATE t SET x = zeroblob(19000); INSERT INTO t VALUES (zeroblob(60000)); COMMIT;"),
            SQLITE_FULL);
        c.exec("ROLLBACK;");
        EXPECT_LE(fs::file_size(database), limit);
        ASSERT_TRUE(fs::exists(database + "-journal"));
        EXPECT_TRUE(common::confined_journal_is_own(database));
        std::string journal;
        if (changed) {
            std::ofstream(database + "-journal", std::ios::binary | std::ios::app) << "x";
            journal = test::read_file(database + "-journal");
            EXPECT_FALSE(common::confined_journal_is_own(database));
        }
        c.value("SELECT count(*) FROM t;");
        if (changed) {
            EXPECT_TRUE(test::read_file(database + "-journal") == journal);
            continue;
        }
        EXPECT_FALSE(fs::exists(database + "-journal"));
        EXPECT_EQ(c.value("SELECT sum(length(x)) FROM t;"), "20000");
        EXPECT_EQ(tool_on_copy(dir, database, "PRAGMA integrity_check; SELECT count(*), sum(length(x)) FROM t;"),
            "ok\n" + before);
    }
}

// A database a write-ahead log kept (its header says so) opens and reads in rollback mode once the
// log is gone (the sqlite3 tool folds it in as it closes), and the first write turns the header
// back. While a log lies beside it, holding commits the file lacks, the database is set aside with
// it: SQLite here keeps no log, and the tool reads both rows from the copy.
TEST(ConfinedSqlite, ADatabaseAWriteAheadLogKeptReadsInRollbackMode) {
    for (const bool log_left : {false, true}) {
        SCOPED_TRACE(log_left ? "log left" : "log folded in");
        test::scratch_dir dir("sqlite-vfs-wal");
        const std::string database = dir / "store.db";
        // With the option, the log's last commit stays in the log: the tool's connection neither
        // checkpoints it nor deletes the log on closing.
        test::command_output(std::string(ULMARO_SQLITE3) +
            (log_left ? " -cmd " + test::shell_quoted(".dbconfig no_ckpt_on_close on") : std::string()) + " " +
            test::shell_quoted(database) + " " +
            test::shell_quoted("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES ('in the file');"
                               "PRAGMA wal_checkpoint; PRAGMA wal_autocheckpoint=0;"
                               "INSERT INTO t VALUES ('in the log');"));
        ASSERT_EQ(test::read_file(database).substr(18, 2), std::string("\x02\x02", 2));
        ASSERT_EQ(fs::exists(database + "-wal"), log_left);
        connection c(database, roomy);
        EXPECT_EQ(c.value("PRAGMA journal_mode;"), "delete");
        if (log_left) {
            EXPECT_EQ(c.fault, "a write-ahead log lies beside it, which the system never keeps");
            EXPECT_EQ(c.value("SELECT count(*) FROM sqlite_master;"), "0");
            EXPECT_EQ(test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(database + ".bad") +
                          " " + test::shell_quoted("SELECT group_concat(x) FROM t;")),
                "in the file,in the log\n");
            continue;
        }
        EXPECT_EQ(c.value("SELECT group_concat(x) FROM t;"), "in the file,in the log");
        EXPECT_EQ(c.exec("INSERT INTO t VALUES ('written');"), SQLITE_OK);
        EXPECT_EQ(test::read_file(database).substr(18, 2), std::string("\x01\x01", 2));
        EXPECT_EQ(c.value("SELECT group_concat(x) FROM t;"), "in the file,in the log,written");
    }
}

// Databases set aside one after another keep their copies: the newest at the aside name, the one
// before at ".1", and so on, none replaced by a later one. Older copies go first once the copies
// take more than aside_bytes_limit; the newest stays whatever it takes.
TEST(ConfinedSqlite, CopiesSetAsideAreKeptWithinTheirBound) {
    test::scratch_dir dir("sqlite-vfs-aside");
    const std::string database = dir / "store.db";
    constexpr std::uint64_t limit = 256 << 10;
    // Each database holds a row of its own and about 300 KiB of bytes that take their room, more
    // than the 256 KiB it may take, as a file that lay there before may.
    const auto set_aside_one = [&](int n) {
        {
            connection c(database, std::uint64_t{1} << 20);
            ASSERT_EQ(c.exec("CREATE TABLE t(x); INSERT INTO t VALUES (" + std::to_string(n) +
                          "); INSERT INTO t VALUES (randomblob(300000));"),
                SQLITE_OK);
        }
        ASSERT_TRUE(common::set_aside_database({database, limit, database + ".bad"}));
    };
    const auto first_row = [&](const std::string &copy) {
        return test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(copy) + " " +
            test::shell_quoted("SELECT x FROM t WHERE rowid = 1;"));
    };
    for (int n = 1; n <= 3; n++) {
        set_aside_one(n);
    }
    // Three copies of about 300 KiB pass the 1 MiB of four databases of 256 KiB only once a
    // fourth comes: all three stay.
    EXPECT_EQ(first_row(database + ".bad"), "3\n");
    EXPECT_EQ(first_row(database + ".bad.1"), "2\n");
    EXPECT_EQ(first_row(database + ".bad.2"), "1\n");
    set_aside_one(4);
    EXPECT_EQ(first_row(database + ".bad"), "4\n");
    EXPECT_EQ(first_row(database + ".bad.1"), "3\n");
    EXPECT_EQ(first_row(database + ".bad.2"), "2\n");
    EXPECT_FALSE(fs::exists(database + ".bad.3"));
    EXPECT_FALSE(fs::exists(database));
}
