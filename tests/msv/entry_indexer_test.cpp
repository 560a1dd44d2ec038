// The SQLite entry index on temporary drives, read back with the sqlite3 tool: a new database
// with the standard entries, reopening and the id counter, visible folders through changes and
// moves, children loading, entry paths and the owning-service walk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "services/msv/entry_indexer.h"
#include "services/msv/entry_paths.h"
#include "msv_fixture.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/memory_bound.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;
using test::msv_drives;

namespace {

constexpr std::uint32_t inbox = 0x1002;
constexpr std::uint32_t outbox = 0x1003;
constexpr std::uint32_t drafts = 0x1004;
constexpr std::uint32_t sms_mtm = 0x1000102C;

entry message(std::uint32_t parent, std::uint32_t id = 0) {
    entry ent;
    ent.id = id;
    ent.parent_id = parent;
    ent.type_uid = message_entry_uid;
    ent.mtm_uid = sms_mtm;
    ent.description = u"hello";
    return ent;
}

std::vector<std::uint32_t> ids_of(const std::vector<entry *> &entries) {
    std::vector<std::uint32_t> ids;
    for (const entry *ent : entries) {
        ids.push_back(ent->id);
    }
    return ids;
}

TEST(SqlEntryIndexer, NewDatabaseHoldsSchemaRootStandardEntriesAndHiddenSmsService) {
    msv_drives drives("new");
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected());
        EXPECT_EQ(index.id_counter(), 0x100000u);
        EXPECT_EQ(index.rom_drive(), drive_z);
        // The standard entries fill the caches completely: the root's children need no query.
        std::filesystem::remove(drives.database());
        EXPECT_EQ(ids_of(index.get_entries_by_parent(root_entry_id)), (std::vector<std::uint32_t>{0x1001, 0x100000}));
        EXPECT_EQ(ids_of(index.get_entries_by_parent(0x1001)),
            (std::vector<std::uint32_t>{0x1002, 0x1003, 0x1004, 0x1005, 0x1006}));
    }
    msv_drives again("new-check");
    {
        sql_entry_indexer index(again.io, again.msg_folder, 1);
    }
    EXPECT_EQ(again.sql("SELECT sql FROM sqlite_master ORDER BY name;"),
        "CREATE TABLE IndexEntry(id INTEGER,parentId INTEGER,serviceId INTEGER,mtmId INTEGER,type INTEGER,"
        "date INTEGER,data INTEGER,size INTEGER,error INTEGER,mtmData1 INTEGER,mtmData2 INTEGER,mtmData3 INTEGER,"
        "relatedId INTEGER,bioType INTEGER,pcSyncCount INTEGER,reserved INTEGER,visibleParent INTEGER,"
        "description TEXT,details TEXT,PRIMARY KEY (id))\n"
        "CREATE INDEX IndexEntry_ParentIndex ON IndexEntry(parentId)\n"
        "CREATE TABLE VersionTable(version INTEGER PRIMARY KEY)\n");
    EXPECT_EQ(again.sql("SELECT version FROM VersionTable;"), "2\n");
    EXPECT_EQ(again.sql("SELECT id, parentId, serviceId, type, mtmId, data, visibleParent, description, details "
                        "FROM IndexEntry ORDER BY id;"),
        "4096|-1|4096|268439399|268439399|67108864|-1||\n"
        "4097|4096|4097|268439400|268439409|67108864|4096|Local|\n"
        "4098|4097|4097|268439401|268439409|67141632|4097|Inbox|In\n"
        "4099|4097|4097|268439401|268439409|67141632|4097|Outbox|Out box\n"
        "4100|4097|4097|268439401|268439409|67141632|4097|Drafts|\n"
        "4101|4097|4097|268439401|268439409|67141632|4097|Sent|S\n"
        "4102|4097|4097|268439401|268439409|512|4097|Deleted|hidden\n"
        "1048576|4096|1048576|268439400|268439596|512|4096||\n");
    EXPECT_EQ(again.sql("PRAGMA integrity_check;"), "ok\n");
}

// Which msgs.rsc a new database is made from, and what a broken one leaves.
TEST(SqlEntryIndexer, StandardEntriesSources) {
    struct source {
        const char *name;
        const char *resource;
        const char *rom_path;
        const char *rows;
        const char *logged;
    };
    const source sources[] = {
        {"fallback", "msgs.rsc", "system/data/msgs.rsc", "4096\n4097\n4098\n4099\n4100\n4101\n4102\n1048576\n", ""},
        {"language", "msgs.rsc", "resource/messaging/msgs.r01", "4096\n4097\n4098\n4099\n4100\n4101\n4102\n1048576\n",
            ""},
        {"empty", "empty.rsc", "resource/messaging/msgs.rsc", "4096\n1048576\n", ""},
        {"short", "short.rsc", "resource/messaging/msgs.rsc", "4096\n",
            "Default messages file is corrupted, unable to create standard msg entries!"},
        {"missing", "", "resource/messaging/msgs.rsc", "4096\n", "Failed to get the path to standard entries info!"},
    };
    for (const source &s : sources) {
        SCOPED_TRACE(s.name);
        test::captured_log log;
        msv_drives drives(s.name, s.resource, s.rom_path);
        {
            sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        }
        EXPECT_EQ(drives.sql("SELECT id FROM IndexEntry ORDER BY id;"), s.rows);
        if (*s.logged) {
            EXPECT_TRUE(log.has(s.logged)) << log.text();
        }
    }
}

TEST(SqlEntryIndexer, ReopeningKeepsTheCounterAboveEveryId) {
    msv_drives drives("reopen");
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        entry first = message(inbox);
        ASSERT_NE(index.add_entry(first), nullptr);
        EXPECT_EQ(first.id, 0x100001u);
    }
    test::captured_log log;
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    EXPECT_EQ(log.count("Can't add version number to version table!"), 1);
    EXPECT_EQ(index.id_counter(), 0x100001u);
    EXPECT_EQ(drives.sql("SELECT COUNT(*) FROM IndexEntry;"), "9\n") << "no standard entries the second time";

    // A given id just above the counter, then an allocated one: they must not meet.
    entry given = message(inbox, 0x100002);
    ASSERT_NE(index.add_entry(given), nullptr);
    entry allocated = message(inbox);
    ASSERT_NE(index.add_entry(allocated), nullptr) << log.text();
    EXPECT_EQ(allocated.id, 0x100003u);
    EXPECT_EQ(drives.sql("SELECT id FROM IndexEntry WHERE parentId=4098 ORDER BY id;"), "1048577\n1048578\n1048579\n");
}

TEST(SqlEntryIndexer, AddedEntriesTakeVisibleFoldersServicesAndStoreFolders) {
    msv_drives drives("add");
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    entry folder;
    folder.parent_id = inbox;
    folder.type_uid = folder_entry_uid;
    ASSERT_NE(index.add_entry(folder), nullptr);
    EXPECT_TRUE(folder.data & entry_data::visible_folder);
    EXPECT_EQ(folder.visible_parent, inbox);
    EXPECT_EQ(folder.service_id, local_service_id);

    entry hidden = folder;
    hidden.id = 0;
    hidden.data = entry_data::invisible;
    ASSERT_NE(index.add_entry(hidden), nullptr);
    EXPECT_FALSE(hidden.data & entry_data::visible_folder);

    entry inside = message(folder.id);
    inside.data = entry_data::visible_folder;
    ASSERT_NE(index.add_entry(inside), nullptr);
    EXPECT_FALSE(inside.data & entry_data::visible_folder) << "a message is never a visible folder";
    EXPECT_EQ(inside.visible_parent, folder.id);
    const common::guest_path store_folder =
        drives.msg_folder / common::guest_path(fmt::format("00001001_S\\{:X}\\", inside.id & 0xF));
    EXPECT_TRUE(std::filesystem::is_directory(drives.host_of(store_folder)));

    // Under the hidden folder the visible folder is the hidden one's own.
    entry below_hidden = message(hidden.id);
    ASSERT_NE(index.add_entry(below_hidden), nullptr);
    EXPECT_EQ(below_hidden.visible_parent, inbox);

    entry orphan = message(0x777777);
    ASSERT_NE(index.add_entry(orphan), nullptr);
    EXPECT_EQ(orphan.visible_parent, 0x777777u) << "a parent without a row is its own visible folder";

    entry same = message(inbox, inside.id);
    EXPECT_EQ(index.add_entry(same), nullptr) << "an id that is stored already";
}

// A message with attachments (one nested) moves from the inbox to the drafts by a change: the
// descendants' visibleParent is rewritten in the database, and the cached copies agree with
// what a second index reads from the database.
TEST(SqlEntryIndexer, ChangeIntoAnotherVisibleFolderCarriesTheDescendants) {
    msv_drives drives("change");
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    entry msg = message(inbox);
    index.add_entry(msg);
    entry a1 = message(msg.id), a2 = message(msg.id);
    index.add_entry(a1);
    index.add_entry(a2);
    entry a3 = message(a1.id);
    index.add_entry(a3);
    EXPECT_EQ(ids_of(index.get_entries_by_parent(msg.id)), (std::vector<std::uint32_t>{a1.id, a2.id}));
    EXPECT_EQ(ids_of(index.get_entries_by_parent(a1.id)), (std::vector<std::uint32_t>{a3.id}));

    entry changed = *index.get_entry(msg.id);
    changed.parent_id = drafts;
    changed.description = u"moved";
    ASSERT_TRUE(index.change_entry(changed));
    EXPECT_EQ(changed.visible_parent, drafts);
    EXPECT_EQ(drives.sql(fmt::format("SELECT id, parentId, visibleParent FROM IndexEntry WHERE id>={} ORDER BY id;",
                  msg.id)),
        fmt::format("{}|{}|{}\n{}|{}|{}\n{}|{}|{}\n{}|{}|{}\n", msg.id, drafts, drafts, a1.id, msg.id, drafts, a2.id,
            msg.id, drafts, a3.id, a1.id, drafts));

    EXPECT_EQ(ids_of(index.get_entries_by_parent(inbox)), std::vector<std::uint32_t>{});
    EXPECT_EQ(ids_of(index.get_entries_by_parent(drafts)), std::vector<std::uint32_t>{msg.id});
    EXPECT_EQ(ids_of(index.get_entries_by_parent(msg.id)), (std::vector<std::uint32_t>{a1.id, a2.id}));
    sql_entry_indexer fresh(drives.io, drives.msg_folder, 1);
    for (const std::uint32_t id : {msg.id, a1.id, a2.id, a3.id}) {
        const entry *cached = index.get_entry(id);
        const entry *stored = fresh.get_entry(id);
        ASSERT_TRUE(cached && stored) << id;
        EXPECT_EQ(cached->visible_parent, stored->visible_parent) << id;
        EXPECT_EQ(cached->parent_id, stored->parent_id) << id;
        EXPECT_EQ(cached->description, stored->description) << id;
    }

    // The root changes in its row only; the memory root keeps answering.
    entry root = index.root();
    root.description = u"tree";
    ASSERT_TRUE(index.change_entry(root));
    EXPECT_EQ(drives.sql("SELECT description FROM IndexEntry WHERE id=4096;"), "tree\n");
    EXPECT_EQ(index.get_entry(root_entry_id)->description, u"");
}

TEST(SqlEntryIndexer, MoveEntry) {
    msv_drives drives("move");
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    entry msg = message(inbox);
    index.add_entry(msg);
    entry part = message(msg.id);
    index.add_entry(part);
    const std::string query = fmt::format("SELECT id, parentId, visibleParent FROM IndexEntry WHERE id>={} ORDER BY id;",
        msg.id);
    const std::string before = drives.sql(query);

    index.get_entry(msg.id)->store_readers = 1;
    EXPECT_FALSE(index.move_entry(msg.id, outbox));
    EXPECT_EQ(drives.sql(query), before);
    index.get_entry(msg.id)->store_readers = 0;
    EXPECT_TRUE(index.move_entry(msg.id, inbox)) << "to its own parent";
    EXPECT_FALSE(index.move_entry(0x5555, outbox));

    // Below itself, or below one of its own descendants, the entry would leave the tree.
    test::captured_log log;
    EXPECT_FALSE(index.move_entry(msg.id, msg.id));
    EXPECT_FALSE(index.move_entry(msg.id, part.id));
    EXPECT_EQ(log.count(fmt::format("Entry 0x{:X} cannot be moved below itself", msg.id)), 2);
    EXPECT_EQ(drives.sql(query), before);
    entry changed = *index.get_entry(msg.id);
    changed.parent_id = part.id;
    EXPECT_FALSE(index.change_entry(changed)) << "nor by a change of its parent";
    EXPECT_EQ(drives.sql(query), before);

    ASSERT_TRUE(index.move_entry(msg.id, outbox));
    EXPECT_EQ(drives.sql(query),
        fmt::format("{}|{}|{}\n{}|{}|{}\n", msg.id, outbox, outbox, part.id, msg.id, outbox));
    EXPECT_EQ(ids_of(index.get_entries_by_parent(outbox)), std::vector<std::uint32_t>{msg.id});
    EXPECT_EQ(ids_of(index.get_entries_by_parent(inbox)), std::vector<std::uint32_t>{});
    EXPECT_EQ(index.get_entry(part.id)->visible_parent, outbox);
}

TEST(SqlEntryIndexer, ChildrenOfAMessageLoadOnceThenComeFromMemory) {
    msv_drives drives("children");
    entry msg = message(inbox);
    entry part = message(0);
    {
        sql_entry_indexer writer(drives.io, drives.msg_folder, 1);
        writer.add_entry(msg);
        part.parent_id = msg.id;
        writer.add_entry(part);
    }
    drives.sql(fmt::format("UPDATE IndexEntry SET description=NULL, details=NULL WHERE id={};", part.id));
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    // The message is known only to the database until its children are asked for.
    const auto children = index.get_entries_by_parent(msg.id);
    ASSERT_EQ(ids_of(children), std::vector<std::uint32_t>{part.id});
    EXPECT_EQ(children[0]->description, u"") << "a NULL text reads as empty";
    EXPECT_TRUE(index.get_entry(msg.id)->flags & entry_flags::children_loaded);

    drives.sql(fmt::format("DELETE FROM IndexEntry WHERE id={};", part.id));
    EXPECT_EQ(ids_of(index.get_entries_by_parent(msg.id)), std::vector<std::uint32_t>{part.id}) << "from memory";

    entry late = message(msg.id);
    index.add_entry(late);
    EXPECT_EQ(index.get_entry(msg.id)->children_ids, (std::vector<std::uint32_t>{part.id, late.id}));
    EXPECT_EQ(ids_of(index.get_entries_by_parent(msg.id)), (std::vector<std::uint32_t>{part.id, late.id}));

    std::vector<std::uint32_t> ids{7};
    EXPECT_TRUE(index.get_children_ids(inbox, msg.id, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{part.id, late.id, 7})) << "loaded children go in front";
    ids.clear();
    sql_entry_indexer cold(drives.io, drives.msg_folder, 1);
    EXPECT_TRUE(cold.get_children_ids(inbox, inbox, ids)) << "an incomplete folder asks the database";
    EXPECT_EQ(ids, std::vector<std::uint32_t>{msg.id});
}

TEST(SqlEntryIndexer, EntryPathsAndOwningServices) {
    msv_drives drives("paths");
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    EXPECT_EQ(make_entry_name(0x100005, entry_name_kind::store_file).text(), u"00100005");
    EXPECT_EQ(make_entry_name(0xABC, entry_name_kind::files_folder).text(), u"00000ABC_F");
    EXPECT_EQ(make_entry_name(0x1001, entry_name_kind::service_folder).text(), u"00001001_S");
    EXPECT_TRUE(make_entry_name(0, entry_name_kind::service_folder).empty());

    entry msg = message(inbox, 0x100005);
    ASSERT_NE(index.add_entry(msg), nullptr);
    const auto store = get_entry_store_path(index, index.get_entry(msg.id));
    ASSERT_TRUE(store);
    const std::u16string text = store->text();
    const std::u16string tail = u"00001001_S\\5\\00100005";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(std::filesystem::is_directory(drives.host_of(store->file_directory())));
    EXPECT_EQ(get_entry_store_path(index, index.get_entry(0x1001))->text(), drives.msg_folder.text() + u"00001001");
    EXPECT_FALSE(get_entry_store_path(index, nullptr));
    EXPECT_EQ(get_entry_folder(index, 0x1000A, message_entry_uid, 0x1001)->text(),
        drives.msg_folder.text() + u"00001001_S\\A\\");

    struct walk {
        std::uint32_t id;
        bool found;
        std::uint32_t service;
    };
    entry stray = message(root_entry_id);
    index.add_entry(stray);
    for (const walk &w : {walk{root_entry_id, true, 0}, walk{0x1001, true, 0x1001}, walk{msg.id, true, 0x1001},
             walk{0x100000, true, 0x100000}, walk{stray.id, false, 0}, walk{0x424242, false, 0}}) {
        std::uint32_t service = 0;
        EXPECT_EQ(index.owning_service(w.id, service), w.found) << w.id;
        EXPECT_EQ(service, w.service) << w.id;
    }

    // The index refuses to make a parent chain loop, but a database may hold one: the walk then
    // ends instead of hanging.
    entry a = message(inbox), b = message(inbox);
    index.add_entry(a);
    index.add_entry(b);
    entry a_under_b = *index.get_entry(a.id);
    a_under_b.parent_id = b.id;
    ASSERT_TRUE(index.change_entry(a_under_b));
    entry b_under_a = *index.get_entry(b.id);
    b_under_a.parent_id = a.id;
    EXPECT_FALSE(index.change_entry(b_under_a));
    drives.sql(fmt::format("UPDATE IndexEntry SET parentId={} WHERE id={};", a.id, b.id));
    sql_entry_indexer looped(drives.io, drives.msg_folder, 1);
    std::uint32_t service = 0;
    EXPECT_FALSE(looped.owning_service(a.id, service));
}

// The entries cached in all the index's visible-folder caches.
std::size_t cached_entries(const entry_indexer &index) {
    std::size_t count = 0;
    for (const auto &folder : index.folders()) {
        for (const auto &block : folder->blocks) {
            count += block->entries.size();
        }
    }
    return count;
}

// A chain of 5,000 folders below the local service, each the parent of the next and a visible
// folder of its own, as a damaged or crafted index may hold them: a walk up from the deepest
// stops at the bound, having read no more entries than that, and the chain counts as corrupt
// for the service it belongs to and for what may be put below it. Within the bound the walk
// finds the service.
TEST(SqlEntryIndexer, AChainOfParentsDeeperThanTheBoundIsCorrupt) {
    msv_drives drives("deep-chain");
    {
        sql_entry_indexer made(drives.io, drives.msg_folder, 1);
    }
    constexpr std::uint32_t first = 0x200000;
    constexpr std::uint32_t length = 5000;
    drives.sql(fmt::format("WITH RECURSIVE chain(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM chain WHERE k < {}) "
                           "INSERT INTO IndexEntry (id, parentId, serviceId, type, mtmId, data, visibleParent, "
                           "description, details) SELECT {} + k, CASE k WHEN 0 THEN {} ELSE {} + k END, {}, {}, {}, "
                           "{}, CASE k WHEN 0 THEN {} ELSE {} + k END, 'deep', '' FROM chain;",
        length - 1, first, local_service_id, first - 1, local_service_id, folder_entry_uid, sms_mtm,
        entry_data::visible_folder, local_service_id, first - 1));
    // The walk from the k-th folder reads k + 1 folders and the service.
    const std::uint32_t edge = first + max_entry_depth - 2;
    const struct {
        std::uint32_t id;
        bool found;
    } walks[] = {{edge, true}, {edge + 1, false}, {first + length - 1, false}};
    for (const auto &w : walks) {
        SCOPED_TRACE(w.id);
        test::captured_log log;
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        const std::size_t before = cached_entries(index);
        std::uint32_t service = 0;
        EXPECT_EQ(index.owning_service(w.id, service), w.found);
        EXPECT_EQ(service, w.found ? local_service_id : 0);
        EXPECT_LE(cached_entries(index) - before, max_entry_depth);
        EXPECT_EQ(log.count("or a chain deeper than 256: the index is corrupt"), w.found ? 0 : 1) << log.text();
    }
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    EXPECT_TRUE(index.move_entry(outbox, edge));
    EXPECT_FALSE(index.move_entry(inbox, first + length - 1)) << "nothing goes below a chain that deep";
    EXPECT_EQ(drives.sql(fmt::format("SELECT parentId FROM IndexEntry WHERE id IN ({}, {}) ORDER BY id;", inbox,
                  outbox)),
        fmt::format("{}\n{}\n", local_service_id, edge));
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string index_fixture(const std::string &name) {
    return std::string(ULMARO_TEST_MSV_INDEX_DIR) + "/" + name;
}

// Index files found in the store, written with SQLite itself: the index's own is kept; one whose
// schema holds anything else, or another form of the index's tables, or that is no database, or
// one whose pages are found damaged as the index makes its tables, or one of a format SQLite
// would only read (nothing could be stored in it), is kept aside as
// "messaging.db.bad" with one line said, and the index starts afresh with the standard entries,
// without running anything the file defines (a view or a trigger that runs without end would
// stop the index's first statements).
TEST(SqlEntryIndexer, AnIndexFileItDoesNotMakeIsKeptAsideForANewOne) {
    static constexpr const char *read_only_format = "a format SQLite only reads";
    const struct {
        const char *name;
        const char *file;        // a file of make_indexes.py, or null for bytes that are no database
        const char *statements;  // run on it with the sqlite3 tool first, when not null
        const char *fault;       // null: the file is kept
    } cases[] = {
        {"sound", "sound.db", nullptr, nullptr},
        {"endless view", "endless_view.db", nullptr, "it holds the view IndexEntry"},
        {"endless trigger", "endless_trigger.db", nullptr, "it holds the trigger endless"},
        {"a table of its own", "sound.db", "CREATE TABLE other(x);", "it holds the table other"},
        {"an index of its own", "sound.db", "CREATE INDEX by_text ON IndexEntry(description);",
            "it holds the index by_text"},
        {"another form of a table", "sound.db",
            "DROP TABLE VersionTable; CREATE TABLE VersionTable(version INTEGER PRIMARY KEY, note TEXT);",
            "it holds the table VersionTable"},
        {"no database", nullptr, nullptr, "its schema cannot be read"},
        {"a damaged first page", "damaged_page.db", nullptr, "its tables cannot be made"},
        // The header's write version set to 3 below: SQLite would open it only to read.
        {read_only_format, "sound.db", nullptr, "its file format is one SQLite only reads (write version 3)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        msv_drives drives(std::string("aside-") + c.name);
        if (c.file) {
            std::filesystem::copy_file(index_fixture(std::string("corpus/") + c.file), drives.database());
        } else {
            std::ofstream(drives.database(), std::ios::binary) << std::string(8192, 'x');
        }
        if (c.statements) {
            drives.sql(c.statements);
        }
        if (c.name == read_only_format) {
            std::fstream(drives.database(), std::ios::binary | std::ios::in | std::ios::out).seekp(18).put('\x03');
        }
        const std::string placed = file_bytes(drives.database());
        const std::string aside = drives.host_of(drives.msg_folder / common::guest_path(u"messaging.db.bad"));
        test::captured_log log;
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected()) << log.text();
        if (!c.fault) {
            EXPECT_EQ(log.count("is not one this server makes"), 0) << log.text();
            EXPECT_FALSE(std::filesystem::exists(aside));
            EXPECT_EQ(ids_of(index.get_entries_by_parent(0x1001)), (std::vector<std::uint32_t>{inbox, outbox}));
            continue;
        }
        EXPECT_EQ(log.count("The messaging index is not one this server makes (" + std::string(c.fault)), 1)
            << log.text();
        EXPECT_EQ(log.count("it is kept as messaging.db.bad and a new one is made"), 1) << log.text();
        EXPECT_EQ(file_bytes(aside), placed);
        EXPECT_EQ(ids_of(index.get_entries_by_parent(root_entry_id)), (std::vector<std::uint32_t>{0x1001, 0x100000}));
        EXPECT_EQ(drives.sql("SELECT type, name FROM sqlite_master ORDER BY name;"),
            "table|IndexEntry\nindex|IndexEntry_ParentIndex\ntable|VersionTable\n");
    }
}

std::string big_endian(std::uint32_t word) {
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
        static_cast<char>(word)};
}

// A rollback journal's header as SQLite writes it: the database had `pages` pages of 4 KiB.
std::string journal_header(std::uint32_t pages) {
    return std::string("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8) + big_endian(0) + big_endian(0x12345678) +
        big_endian(pages) + big_endian(512) + big_endian(4096);
}

// What SQLite appends to a journal of a transaction over several databases, naming its
// super-journal, which a replay deletes when no other journal names it.
std::string super_journal_record(const std::string &name) {
    std::uint32_t sum = 0;
    for (const char c : name) {
        sum += static_cast<unsigned char>(c);
    }
    return big_endian(0x40000000 / 4096 + 1) + name + big_endian(static_cast<std::uint32_t>(name.size())) +
        big_endian(sum) + journal_header(0).substr(0, 8);
}

// What the sqlite3 tool reads from a copy of the database, alone or with the journal beside it
// (which the tool then replays on the copy, as SQLite recovers a database).
std::string sql_on_copy(msv_drives &drives, const std::string &database, const std::string &statements,
    const std::string *journal = nullptr) {
    const std::filesystem::path copy = drives.root() / "tool-copy.db";
    std::filesystem::remove(copy);
    std::filesystem::copy_file(database, copy);
    if (journal) {
        std::ofstream(copy.string() + "-journal", std::ios::binary) << *journal;
    }
    const std::string out = test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(copy.string()) +
        " " + test::shell_quoted(statements));
    std::filesystem::remove(copy);
    std::filesystem::remove(copy.string() + "-journal");
    return out;
}

// The ids and descriptions of an indexer's children of a parent, one "id|description" a line, as
// the sqlite3 tool prints them.
std::string rows_of(const std::vector<entry *> &entries) {
    std::string rows;
    for (const entry *ent : entries) {
        rows += fmt::format("{}|{}\n", ent->id, std::string(ent->description.begin(), ent->description.end()));
    }
    return rows;
}

// A rollback journal or a write-ahead log found beside the index when it opens is looked at before
// SQLite reads the database. One SQLite would not replay (empty, or its first byte 0) is removed,
// and the database is read as it is. SQLite's own journal of a transaction cut short (written by
// make_indexes.py while a transaction was open), also one that sets the file to the most the
// index may take, is replayed: the index reads what the sqlite3 tool reads from a copy of the
// pair. Every other journal (one whose replay would grow the index past its bound, one naming
// a super-journal, which a replay would delete wherever it is, one of another header or page size,
// a folder) and any write-ahead log, which the index never keeps, is set aside with the database
// before anything of them is read, and a new index is made; the super-journal is still there.
TEST(SqlEntryIndexer, AJournalBesideTheIndexIsReplayedOnlyWhenItIsSQLitesOwn) {
    const std::string own = file_bytes(index_fixture("journal/own.db-journal"));
    const std::string bound_pages = big_endian(static_cast<std::uint32_t>(max_index_bytes / 4096));
    const std::string past_bound = big_endian(static_cast<std::uint32_t>(max_index_bytes / 4096 + 1));
    constexpr const char *kept = "kept";
    constexpr const char *replayed = "replayed";
    constexpr const char *not_own = "its rollback journal is not SQLite's own for it: ";
    const struct {
        const char *name;
        const char *suffix;   // of the file beside the database
        std::string content;  // what it holds; "super" names the test's own file, "folder" makes one
        std::string outcome;  // kept, replayed, or the fault the index is set aside for
    } cases[] = {
        {"empty", "-journal", "", kept},
        {"not hot", "-journal", std::string(4096, '\0'), kept},
        {"not hot, naming a super-journal", "-journal", "stale super", kept},
        {"own", "-journal", own, replayed},
        {"at the bound", "-journal", own.substr(0, 16) + bound_pages + own.substr(20), replayed},
        {"growing", "-journal", file_bytes(index_fixture("journal/grow.db-journal")),
            std::string(not_own) + "its replay would set the database to 8796093022208 bytes"},
        {"past the bound", "-journal", own.substr(0, 16) + past_bound + own.substr(20),
            std::string(not_own) + "its replay would set the database to 268439552 bytes"},
        {"super-journal", "-journal", "super", std::string(not_own) + "it names a super-journal"},
        {"other magic", "-journal", "\x01" + own.substr(1),
            std::string(not_own) + "its header is not one SQLite writes"},
        {"no page size", "-journal", own.substr(0, 24) + big_endian(1000) + own.substr(28),
            std::string(not_own) + "its header is not one SQLite writes"},
        {"another page size", "-journal", own.substr(0, 24) + big_endian(8192) + own.substr(28),
            std::string(not_own) + "its pages are of 8192 bytes, the database's of 4096"},
        {"short", "-journal", own.substr(0, 20), std::string(not_own) + "its header is not one SQLite writes"},
        {"a folder", "-journal", "folder", std::string(not_own) + "something that is no file lies at its name"},
        {"write-ahead log", "-wal", std::string(32, 'w'), "a write-ahead log lies beside it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        msv_drives drives(std::string("journal-") + c.name);
        std::filesystem::copy_file(index_fixture("journal/own.db"), drives.database());
        const std::filesystem::path precious = drives.root() / "precious.txt";
        std::ofstream(precious) << "kept";
        const std::string beside = c.content == "super" ? own + super_journal_record(precious.string())
            : c.content == "stale super" ? std::string(4096, '\0') + super_journal_record(precious.string())
                                         : c.content;
        if (c.content == "folder") {
            std::filesystem::create_directories(drives.database() + c.suffix + "/inside");
        } else {
            std::ofstream(drives.database() + c.suffix, std::ios::binary) << beside;
        }
        const std::string placed = file_bytes(drives.database());
        const std::string aside = drives.host_of(drives.msg_folder / common::guest_path(u"messaging.db.bad"));
        const std::string children = fmt::format("SELECT id, description FROM IndexEntry WHERE parentId = {} "
                                                 "ORDER BY id;", local_service_id);
        const std::string recovered =
            c.outcome == replayed ? sql_on_copy(drives, drives.database(), children, &beside) : std::string();
        test::captured_log log;
        {
            sql_entry_indexer index(drives.io, drives.msg_folder, 1);
            ASSERT_TRUE(index.connected()) << log.text();
            EXPECT_TRUE(std::filesystem::exists(precious));
            if (c.outcome != kept && c.outcome != replayed) {
                EXPECT_EQ(log.count(c.outcome), 1) << log.text();
                EXPECT_EQ(log.count("it is kept as messaging.db.bad and a new one is made"), 1) << log.text();
                EXPECT_EQ(file_bytes(aside), placed);
                if (c.content == "folder") {
                    EXPECT_TRUE(std::filesystem::is_directory(aside + c.suffix + "/inside"));
                } else {
                    EXPECT_EQ(file_bytes(aside + c.suffix), beside);
                }
                EXPECT_EQ(ids_of(index.get_entries_by_parent(0x1001)),
                    (std::vector<std::uint32_t>{inbox, outbox, drafts, 0x1005, 0x1006}));
                EXPECT_LT(std::filesystem::file_size(drives.database()), 1u << 20);
                continue;
            }
            EXPECT_EQ(log.count("is not one this server makes"), 0) << log.text();
            EXPECT_FALSE(std::filesystem::exists(aside));
            EXPECT_FALSE(std::filesystem::exists(drives.database() + c.suffix));
            if (c.outcome == replayed) {
                EXPECT_EQ(log.count("is replayed, as SQLite recovers the database"), 1) << log.text();
                EXPECT_EQ(rows_of(index.get_entries_by_parent(local_service_id)), recovered);
                EXPECT_EQ(recovered, "4098|Inbox\n4099|Outbox\n");
            } else {
                EXPECT_EQ(ids_of(index.get_entries_by_parent(0x1001)), (std::vector<std::uint32_t>{inbox, outbox}));
                // What the transaction wrote into the file stays: nothing is replayed.
                EXPECT_EQ(index.get_entry(inbox)->description, u"rewritten 4098");
            }
        }
        EXPECT_LE(std::filesystem::file_size(drives.database()), max_index_bytes);
        EXPECT_EQ(drives.sql("PRAGMA integrity_check;"), "ok\n");
    }
}

// An index set aside again and again keeps the copies set aside before: each start beside a
// write-ahead log sets the index aside, and a message added after it tells the copies apart. The
// newest copy is "messaging.db.bad", the three before it follow at ".1" to ".3", and only the
// fifth copy back is gone.
TEST(SqlEntryIndexer, ACopySetAsideIsNotReplacedByALaterOne) {
    msv_drives drives("aside-rounds");
    const std::string aside = drives.host_of(drives.msg_folder / common::guest_path(u"messaging.db.bad"));
    for (int round = 0; round <= 5; round++) {
        if (round > 0) {
            std::ofstream(drives.database() + "-wal", std::ios::binary) << std::string(32, 'w');
        }
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected());
        entry added = message(drafts);
        const std::string text = fmt::format("round {}", round);
        added.description.assign(text.begin(), text.end());
        ASSERT_NE(index.add_entry(added), nullptr);
    }
    const std::string drafted = fmt::format("SELECT description FROM IndexEntry WHERE parentId = {};", drafts);
    EXPECT_EQ(drives.sql(drafted), "round 5\n");
    for (int copy = 0; copy < 4; copy++) {
        SCOPED_TRACE(copy);
        const std::string path = copy == 0 ? aside : aside + "." + std::to_string(copy);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(sql_on_copy(drives, path, drafted), fmt::format("round {}\n", 4 - copy));
        EXPECT_EQ(file_bytes(path + "-wal"), std::string(32, 'w'));
    }
    EXPECT_FALSE(std::filesystem::exists(aside + ".4"));
}

// A journal SQLite would not replay (its first byte 0) is no journal this server leaves, and it
// goes before SQLite opens the database: SQLite would write the next transaction's journal over
// the start of it, and a rollback of that transaction reads the file's end as the name of a
// super-journal, which SQLite deletes. Here the first page's free space is damaged, so that
// making the tables fails after SQLite has begun its journal; the file the stale end names is
// kept, and the index is made afresh.
TEST(SqlEntryIndexer, AJournalSQLiteWouldNotReplayIsRemovedBeforeItCanNameAFile) {
    msv_drives drives("stale-journal");
    drives.sql("PRAGMA user_version = 1;");
    std::string page = file_bytes(drives.database());
    ASSERT_EQ(page.size(), 4096u);
    // The b-tree header's first free block: one near the page's end that claims 2,000 bytes.
    page[101] = static_cast<char>(4000 >> 8);
    page[102] = static_cast<char>(4000 & 0xFF);
    page.replace(4000, 4, std::string("\x00\x00\x07\xD0", 4));
    std::ofstream(drives.database(), std::ios::binary) << page;
    const std::filesystem::path precious = drives.root() / "precious.txt";
    std::ofstream(precious) << "kept";
    std::ofstream(drives.database() + "-journal", std::ios::binary)
        << std::string(65536, '\0') + super_journal_record(precious.string());
    test::captured_log log;
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected()) << log.text();
        EXPECT_EQ(log.count("that SQLite would not replay lay beside " + drives.database() + ": it is removed"), 1)
            << log.text();
        EXPECT_EQ(log.count("its tables cannot be made"), 1) << log.text();
    }
    EXPECT_TRUE(std::filesystem::exists(precious));
    EXPECT_EQ(drives.sql("PRAGMA integrity_check;"), "ok\n");
}

// The index grows no larger than it may take: entries of the longest descriptions are added
// until the next no longer fits, and the file stays within the bound. Each index is closed
// after its entry, so that the test holds one entry's text at a time.
TEST(SqlEntryIndexer, TheIndexGrowsNoLargerThanItMayTake) {
    msv_drives drives("growth");
    test::captured_log log;
    entry longest = message(inbox);
    longest.description.assign(entry_text_max_length, u'x');
    std::uint32_t added = 0;
    for (; added < 16; added++) {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        if (!index.add_entry(longest)) {
            break;
        }
        longest.id = 0;
    }
    // Each takes 32 MiB as UTF-16.
    EXPECT_GE(added, 6u);
    EXPECT_LT(added, 8u);
    EXPECT_TRUE(log.has("Failed to add entry to database!")) << log.text();
    EXPECT_LE(std::filesystem::file_size(drives.database()), max_index_bytes);
}

// Entries whose description or details hold more than an entry's 16,777,215 characters are
// damage: each is refused on its own, as text or as blob, without the index keeping its text,
// and the others read; a text of just that length reads whole.
TEST(SqlEntryIndexer, TextsLongerThanAnEntryHoldsRefuseTheirEntry) {
    constexpr const char *refused = "is corrupt: its description text holds more than 16777215 characters";
    {
        // Four children of the root with 16,777,216 characters each, and one sound child.
        msv_drives drives("long-texts");
        std::filesystem::copy_file(index_fixture("long_texts.db"), drives.database());
        const std::uint64_t size = std::filesystem::file_size(drives.database());
        const test::bounded_run run = test::run_bounded(1024 << 20, [&] {
            test::captured_log log;
            sql_entry_indexer index(drives.io, drives.msg_folder, 1);
            const std::vector<std::uint32_t> children = ids_of(index.get_entries_by_parent(root_entry_id));
            const bool listed = children == std::vector<std::uint32_t>{0x1001, 0x200004} && log.count(refused) == 4;
            return listed && index.get_entry(0x200000) == nullptr && log.count(refused) == 5;
        });
        EXPECT_TRUE(run.completed);
        // A text at a time, as SQLite reads it; the address sanitizer's quarantine keeps each
        // one SQLite frees. Reading every text took 273 MB.
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(run.peak_growth, 2 * size + (16 << 20));
#else
        EXPECT_LT(run.peak_growth, size + (16 << 20));
#endif
    }
    {
        // In a UTF-8 database each byte of a blob reads as a character of its own.
        msv_drives drives("long-blobs");
        std::filesystem::copy_file(index_fixture("corpus/long_text.db"), drives.database());
        drives.sql("UPDATE IndexEntry SET description = CAST(substr(hex(zeroblob(8388608)), 1, 16777216) AS BLOB)"
                   " WHERE id = 4099;"
                   "UPDATE IndexEntry SET details = CAST(substr(hex(zeroblob(8388608)), 1, 16777215) AS BLOB)"
                   " WHERE id = 4098;");
        test::captured_log log;
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        EXPECT_EQ(index.get_entry(outbox), nullptr);
        EXPECT_EQ(log.count("Entry 0x1003 of the messaging index " + std::string(refused)), 1) << log.text();
        const entry *whole = index.get_entry(inbox);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->details, std::u16string(16777215, u'0'));
    }
    msv_drives drives("long-texts-own");
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    }
    drives.sql("UPDATE IndexEntry SET details = substr(hex(zeroblob(8388608)), 1, 16777215) WHERE id = 4098;"
               "UPDATE IndexEntry SET details = zeroblob(33554432) WHERE id = 4099;"
               // In this UTF-8 database each byte of a blob reads as a character.
               "UPDATE IndexEntry SET description = CAST(substr(hex(zeroblob(8388608)), 1, 16777216) AS BLOB)"
               " WHERE id = 4100;");
    test::captured_log log;
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    const entry *whole = index.get_entry(inbox);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->details.size(), 16777215u);
    EXPECT_EQ(index.get_entry(outbox), nullptr);
    EXPECT_EQ(log.count("Entry 0x1003 of the messaging index is corrupt: its details text holds more than 16777215"), 1)
        << log.text();
    EXPECT_EQ(index.get_entry(drafts), nullptr);
    EXPECT_EQ(log.count("Entry 0x1004 of the messaging index is corrupt: its description text holds more than"), 1)
        << log.text();
}

// A hot journal whose replay would grow the index to 8 TiB and then delete the file its end names
// as a super-journal, a file outside the store.
std::string hostile_journal(const std::filesystem::path &super) {
    std::string journal = file_bytes(index_fixture("journal/grow.db-journal"));
    return journal + super_journal_record(super.string());
}

// The journal SQLite would use is the one spelled as the database's host file, not the one the
// guest's name of the database spells: beside "Messaging.db", a one-byte "messaging.db-journal"
// SQLite never reads, and a hot "Messaging.db-journal". The hot one is set aside with the
// database before SQLite opens it; the file it names outside the store stays, the index stays
// small, and the other spelling is left as it was.
TEST(SqlEntryIndexer, TheJournalLookedAtIsTheOneSQLiteWouldReplay) {
    msv_drives drives("journal-spelling");
    const std::filesystem::path folder = std::filesystem::path(drives.database()).parent_path();
    const std::filesystem::path database = folder / "Messaging.db";
    std::filesystem::copy_file(index_fixture("journal/own.db"), database);
    const std::filesystem::path precious = drives.root() / "precious.txt";
    std::ofstream(precious) << "kept";
    std::ofstream(folder / "messaging.db-journal", std::ios::binary) << std::string(1, '\0');
    const std::string hostile = hostile_journal(precious);
    std::ofstream(folder / "Messaging.db-journal", std::ios::binary) << hostile;
    ASSERT_EQ(drives.database(), database.string());
    test::captured_log log;
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected()) << log.text();
        EXPECT_EQ(ids_of(index.get_entries_by_parent(0x1001)),
            (std::vector<std::uint32_t>{inbox, outbox, drafts, 0x1005, 0x1006}));
    }
    EXPECT_TRUE(std::filesystem::exists(precious));
    EXPECT_LT(std::filesystem::file_size(database), 1u << 20);
    EXPECT_EQ(log.count("its rollback journal is not SQLite's own for it: its replay would set the database to"), 1)
        << log.text();
    EXPECT_TRUE(file_bytes(drives.host_of(drives.msg_folder / common::guest_path(u"messaging.db.bad-journal"))) ==
        hostile);
    EXPECT_EQ(file_bytes((folder / "messaging.db-journal").string()), std::string(1, '\0'));
}

// A journal put beside the index after it opened (a guest holding AllFiles can write the store's
// folder at any time) is never replayed: asking for an entry no cache holds reads the database
// as it is, the file the journal names outside stays, and the index does not grow. The next
// write makes its own journal afresh over it and leaves a whole database.
TEST(SqlEntryIndexer, AJournalWrittenWhileTheIndexIsOpenIsNeverReplayed) {
    msv_drives drives("journal-later");
    std::filesystem::copy_file(index_fixture("journal/own.db"), drives.database());
    const std::filesystem::path precious = drives.root() / "precious.txt";
    std::ofstream(precious) << "kept";
    test::captured_log log;
    {
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected()) << log.text();
        std::ofstream(drives.database() + "-journal", std::ios::binary) << hostile_journal(precious);
        const entry *found = index.get_entry(inbox);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->description, u"rewritten 4098");
        EXPECT_TRUE(std::filesystem::exists(precious));
        EXPECT_LT(std::filesystem::file_size(drives.database()), 1u << 20);
        entry added = message(drafts);
        ASSERT_NE(index.add_entry(added), nullptr);
        EXPECT_FALSE(std::filesystem::exists(drives.database() + "-journal"));
    }
    EXPECT_TRUE(std::filesystem::exists(precious));
    EXPECT_LT(std::filesystem::file_size(drives.database()), 1u << 20);
    EXPECT_EQ(drives.sql("PRAGMA integrity_check;"), "ok\n");
}

// Seeded runs of the index with files dropped into its folder at random times, as a guest holding
// AllFiles can drop them: journals (SQLite's own set to sizes past the index's bound, growing
// ones, ones naming super-journals inside and outside the store, ones SQLite would not replay),
// write-ahead logs, their memory indexes, super-journal names and copies of the database, each
// under the database's own spelling or another. Whatever lies there, the files outside the store
// stay as they were, so do the files in it under any name but the database's own companions, the
// index stays small, and its rows are the ones added and changed since it last started afresh,
// which it does only when it opens beside a hot journal or a write-ahead log, both spelled as the
// database (no hot journal dropped here is SQLite's own for it).
TEST(SqlEntryIndexer, FilesDroppedBesideTheIndexNeverTakeSQLiteElsewhere) {
    namespace fs = std::filesystem;
    const std::string own = file_bytes(index_fixture("journal/own.db-journal"));
    const std::string grow = file_bytes(index_fixture("journal/grow.db-journal"));
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&rng](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
        msv_drives drives("drops-" + std::to_string(seed));
        const fs::path folder = fs::path(drives.database()).parent_path();
        const std::string spellings[] = {"messaging.db", "Messaging.db", "MESSAGING.DB", "Messaging.Db"};
        // A new index is spelled as the guest names it; one found in the store keeps its own.
        const std::string own_spelling = spellings[pick(3)];
        const std::string database = (folder / own_spelling).string();
        if (own_spelling != spellings[0] || pick(2) == 0) {
            fs::copy_file(index_fixture("journal/own.db"), database);
        }
        // Files whose bytes must stay: outside the store and inside it under names SQLite never
        // uses for this database.
        std::map<std::string, std::string> kept;
        std::vector<std::string> decoys;
        for (int i = 0; i < 3; i++) {
            decoys.push_back((drives.root() / ("outside-" + std::to_string(i) + ".txt")).string());
            decoys.push_back((folder / (own_spelling + "-mj0A1B2C3" + std::to_string(i))).string());
        }
        for (const std::string &decoy : decoys) {
            kept[decoy] = "decoy " + decoy;
            std::ofstream(decoy, std::ios::binary) << kept[decoy];
        }
        const auto companion = [&database](const std::string &path) {
            return path == database + "-journal" || path == database + "-wal" || path == database + "-shm";
        };
        const auto content = [&]() -> std::string {
            const std::string super = pick(4) == 0 ? std::string() : decoys[pick(decoys.size())];
            const auto named = [&](std::string bytes) {
                return super.empty() ? bytes : bytes + super_journal_record(super);
            };
            switch (pick(7)) {
            case 0: return named(own.substr(0, 16) + big_endian(static_cast<std::uint32_t>(rng())) + own.substr(20));
            case 1: return named(grow);
            case 2: return named(std::string(4096, '\0'));
            case 3: return {};
            case 4: {
                std::string bytes(1 + pick(6000), '\0');
                for (char &c : bytes) {
                    c = static_cast<char>(rng());
                }
                return bytes;
            }
            case 5: return std::string("\x37\x7f\x06\x82\x00\x2d\xe2\x18", 8) + std::string(4096, 'w');
            default: return fs::exists(database) ? file_bytes(database) : std::string();
            }
        };
        std::map<std::uint32_t, std::u16string> rows;
        std::uint32_t writes = 0;
        auto index = std::make_unique<sql_entry_indexer>(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index->connected());
        for (int step = 0; step < 80; step++) {
            SCOPED_TRACE(step);
            const std::size_t op = pick(10);
            if (op < 4) {
                const std::string name = spellings[pick(4)] +
                    std::vector<std::string>{"-journal", "-wal", "-shm", "-JOURNAL", "-mj0A1B2C30"}[pick(5)];
                const std::string path = (folder / name).string();
                const std::string bytes = content();
                std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
                if (companion(path)) {
                    kept.erase(path);
                } else {
                    kept[path] = bytes;
                }
            } else if (op < 6) {
                entry added = message(drafts);
                const std::string text = fmt::format("d{}-{}", seed, writes++);
                added.description.assign(text.begin(), text.end());
                const entry *made = index->add_entry(added);
                ASSERT_NE(made, nullptr);
                rows[made->id] = added.description;
            } else if (op == 6 && !rows.empty()) {
                auto row = std::next(rows.begin(), static_cast<std::ptrdiff_t>(pick(rows.size())));
                const entry *found = index->get_entry(row->first);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->description, row->second);
                entry changed = *found;
                const std::string text = fmt::format("c{}-{}", seed, writes++);
                changed.description.assign(text.begin(), text.end());
                ASSERT_TRUE(index->change_entry(changed));
                row->second = changed.description;
            } else if (op == 7) {
                EXPECT_EQ(index->get_entries_by_parent(drafts).size(), rows.size());
            } else {
                index.reset();
                std::string journal;
                const bool hot = fs::exists(database + "-journal") &&
                    !(journal = file_bytes(database + "-journal")).empty() && journal[0] != '\0';
                const bool afresh = hot || fs::exists(database + "-wal");
                index = std::make_unique<sql_entry_indexer>(drives.io, drives.msg_folder, 1);
                ASSERT_TRUE(index->connected());
                if (afresh) {
                    rows.clear();
                }
                for (const auto &[id, description] : rows) {
                    const entry *found = index->get_entry(id);
                    ASSERT_NE(found, nullptr) << id;
                    EXPECT_EQ(found->description, description);
                }
            }
            for (const auto &[path, bytes] : kept) {
                EXPECT_TRUE(fs::exists(path) && file_bytes(path) == bytes) << path;
            }
            ASSERT_TRUE(fs::exists(database));
            EXPECT_LT(fs::file_size(database), 4u << 20);
            if (step % 10 == 9) {
                std::string expected = "ok\n";
                for (const auto &[id, description] : rows) {
                    expected += fmt::format("{}|{}\n", id, std::string(description.begin(), description.end()));
                }
                EXPECT_EQ(sql_on_copy(drives, database,
                              fmt::format("PRAGMA integrity_check; SELECT id, description FROM IndexEntry "
                                          "WHERE parentId = {} ORDER BY id;", drafts)),
                    expected);
            }
        }
    }
}

TEST(SqlEntryIndexer, WithoutADatabaseOnlyTheRootAnswers) {
    msv_drives drives("nodb");
    test::captured_log log;
    sql_entry_indexer index(drives.io, common::guest_path(u"Q:\\nowhere\\"), 1);
    EXPECT_TRUE(log.has("Can't retrieve messaging database path!"));
    EXPECT_FALSE(index.connected());
    EXPECT_NE(index.get_entry(root_entry_id), nullptr);
    entry msg = message(inbox);
    EXPECT_EQ(index.add_entry(msg), nullptr);
    EXPECT_TRUE(log.has("Unable to prepare index entry insert statement!"));
    EXPECT_EQ(index.get_entry(0x1001), nullptr);
    EXPECT_TRUE(index.get_entries_by_parent(inbox).empty());
}

} // namespace
