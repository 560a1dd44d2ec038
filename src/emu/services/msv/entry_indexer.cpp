#include "services/msv/entry_indexer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include <sqlite3.h>

#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/sqlite_vfs.h"
#include "services/msv/entry_paths.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::msv {

void entry::take_stored_fields(const entry &other) {
    parent_id = other.parent_id;
    service_id = other.service_id;
    related_id = other.related_id;
    visible_parent = other.visible_parent;
    pc_sync_count = other.pc_sync_count;
    type_uid = other.type_uid;
    mtm_uid = other.mtm_uid;
    data = other.data;
    description = other.description;
    details = other.details;
    date = other.date;
    size = other.size;
    error = other.error;
    bio_type = other.bio_type;
    reserved = other.reserved;
    mtm_data1 = other.mtm_data1;
    mtm_data2 = other.mtm_data2;
    mtm_data3 = other.mtm_data3;
}

// ---------------------------------------------------------------------------------------------
// The memory side.

entry_indexer::entry_indexer(io_system &io, const common::guest_path &msg_folder, std::uint32_t language)
    : io_(io)
    , rom_drive_(find_rom_drive(io))
    , language_(language)
    , msg_folder_(msg_folder)
    , root_(make_root_entry()) {}

entry_indexer::~entry_indexer() = default;

visible_folder *entry_indexer::find_folder(std::uint32_t folder_id) {
    const auto found = folders_by_id_.find(folder_id);
    return found == folders_by_id_.end() ? nullptr : found->second;
}

visible_folder &entry_indexer::folder_for(std::uint32_t folder_id) {
    if (visible_folder *found = find_folder(folder_id)) {
        return *found;
    }
    folders_.push_back(std::make_unique<visible_folder>(folder_id));
    folders_by_id_.emplace(folder_id, folders_.back().get());
    return *folders_.back();
}

entry *entry_indexer::cache_entry(visible_folder &folder, const entry &ent) {
    entry *placed = folder.add_entry(ent);
    // A copy the folder held already answers from now on, also when another cache gave it up.
    if (placed || folder.find_entry(ent.id)) {
        holders_.try_emplace(ent.id, &folder);
    }
    return placed;
}

void entry_indexer::cache_entries(visible_folder &folder, std::vector<entry> &batch, bool mark_children_complete) {
    folder.add_entries(batch, mark_children_complete);
    for (const entry &ent : batch) {
        holders_.try_emplace(ent.id, &folder);
    }
}

void entry_indexer::uncache_entry(visible_folder &folder, std::uint32_t id) {
    if (!folder.remove_entry(id)) {
        return;
    }
    const auto held = holders_.find(id);
    if (held != holders_.end() && held->second == &folder) {
        holders_.erase(held);
    }
}

bool entry_indexer::get_children_ids(std::uint32_t folder_id, std::uint32_t parent_id,
    std::vector<std::uint32_t> &ids) {
    visible_folder *folder = find_folder(folder_id);
    if (!folder) {
        return false;
    }
    if (parent_id == folder_id) {
        const children_result listed = folder->get_children(parent_id);
        if (listed.status != children_result::listed) {
            return false;
        }
        for (const entry *child : listed.entries) {
            ids.push_back(child->id);
        }
        return true;
    }
    const entry *parent = folder->find_entry(parent_id);
    if (!parent || !(parent->flags & entry_flags::children_loaded)) {
        return false;
    }
    ids.insert(ids.begin(), parent->children_ids.begin(), parent->children_ids.end());
    return true;
}

entry *entry_indexer::add_entry(entry &ent) {
    if (visible_folder *folder = find_folder(ent.visible_parent)) {
        return cache_entry(*folder, ent);
    }
    if (ent.visible_parent == no_entry_id) {
        return nullptr;
    }
    return cache_entry(folder_for(ent.visible_parent), ent);
}

entry *entry_indexer::get_entry(std::uint32_t id) {
    if (id == root_entry_id) {
        return &root_;
    }
    const auto held = holders_.find(id);
    return held == holders_.end() ? nullptr : held->second->find_entry(id);
}

void entry_indexer::collect_cached_descendants(visible_folder &folder, const entry &parent, std::uint32_t new_folder,
    std::vector<entry> &batch) {
    // Iterative, with the ids met so far, so that a parent chain that loops ends. The order of
    // the batch does not matter: the cache sorts what it is given.
    std::unordered_set<std::uint32_t> seen{parent.id};
    std::vector<std::uint32_t> pending{parent.id};
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        const children_result listed = folder.get_children(at);
        for (const entry *child : listed.entries) {
            if (seen.insert(child->id).second) {
                batch.push_back(*child);
                batch.back().visible_parent = new_folder;
                pending.push_back(child->id);
            }
        }
    }
}

bool entry_indexer::change_entry(entry &ent) {
    const auto held = holders_.find(ent.id);
    visible_folder *holder = held == holders_.end() ? nullptr : held->second;
    entry *cached = holder ? holder->find_entry(ent.id) : nullptr;
    if (!cached) {
        return true;
    }
    const std::uint32_t old_parent = cached->parent_id;
    if (holder->folder_id == ent.visible_parent) {
        cached->take_stored_fields(ent);
        holder->reparent(ent.id, old_parent, ent.parent_id);
        return true;
    }
    std::vector<entry> batch;
    batch.push_back(*cached);
    batch.back().take_stored_fields(ent);
    collect_cached_descendants(*holder, *cached, ent.visible_parent, batch);
    for (const entry &moved : batch) {
        uncache_entry(*holder, moved.id);
    }
    holder->remove_child_id(old_parent, ent.id);
    visible_folder &target = folder_for(ent.visible_parent);
    cache_entries(target, batch, false);
    target.add_child_id(ent.parent_id, ent.id);
    return true;
}

bool entry_indexer::move_in_cache(entry &cached, std::uint32_t new_parent, std::uint32_t new_folder) {
    const std::uint32_t id = cached.id;
    const std::uint32_t old_parent = cached.parent_id;
    visible_folder *old_cache = find_folder(cached.visible_parent);
    if (new_folder == cached.visible_parent) {
        cached.parent_id = new_parent;
        if (old_cache) {
            old_cache->reparent(id, old_parent, new_parent);
        }
        return true;
    }
    std::vector<entry> batch;
    batch.push_back(cached);
    batch.back().parent_id = new_parent;
    batch.back().visible_parent = new_folder;
    if (old_cache) {
        collect_cached_descendants(*old_cache, cached, new_folder, batch);
        for (const entry &moved : batch) {
            uncache_entry(*old_cache, moved.id);
        }
        old_cache->remove_child_id(old_parent, id);
    }
    visible_folder &target = folder_for(new_folder);
    cache_entries(target, batch, false);
    target.add_child_id(new_parent, id);
    return true;
}

bool entry_indexer::owning_service(std::uint32_t id, std::uint32_t &service_id) {
    if (id == root_entry_id) {
        return true;
    }
    // A loop ends at the bound too: no set of the ids met is needed.
    const std::uint32_t first = id;
    for (std::uint32_t step = 0; step < max_entry_depth; step++) {
        const entry *ent = get_entry(id);
        if (!ent) {
            return false;
        }
        if (ent->type_uid == service_entry_uid) {
            service_id = ent->id;
            return true;
        }
        id = ent->parent_id;
    }
    LOG_ERROR(service_msv, "The parents of entry 0x{:X} form a loop or a chain deeper than {}: the index is corrupt",
        first, max_entry_depth);
    return false;
}

bool entry_indexer::within_subtree(std::uint32_t id, std::uint32_t candidate) {
    const std::uint32_t first = candidate;
    for (std::uint32_t step = 0; step <= max_entry_depth; step++) {
        if (candidate == id) {
            return true;
        }
        if (candidate == root_entry_id) {
            return false;
        }
        const entry *ent = get_entry(candidate);
        if (!ent) {
            return false;
        }
        candidate = ent->parent_id;
    }
    LOG_ERROR(service_msv, "The parents of entry 0x{:X} form a loop or a chain deeper than {}: the index is corrupt",
        first, max_entry_depth);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The database side.

namespace {

constexpr const char *statement_texts[] = {
    "INSERT INTO IndexEntry VALUES(:id, :parentId, :serviceId, :mtmId, :type, :date, :data, :size, :error, "
    ":mtmData1,:mtmData2, :mtmData3, :relatedId, :bioType, :pcSyncCount, :reserved, :visibleParent,:description, "
    ":details)",
    "UPDATE IndexEntry SET parentId=:parentId, serviceId=:serviceId, mtmId=:mtmId, type=:type, date=:date, "
    "data=:data,size=:size, error=:error, mtmData1=:mtmData1, mtmData2=:mtmData2, mtmData3=:mtmData3, "
    "relatedId=:relatedId,bioType=:bioType, pcSyncCount=:pcSyncCount, reserved=:reserved, "
    "visibleParent=:visibleParent, description=:description, details=:details WHERE id=:id",
    "UPDATE IndexEntry SET parentId=:parentId, visibleParent=:visibleParent WHERE id=:id",
    "SELECT data, visibleParent FROM IndexEntry WHERE id=:parentId",
    "SELECT parentId, serviceId, mtmId, type, date, data, size, error, mtmData1,mtmData2, mtmData3, relatedId, "
    "bioType, pcSyncCount, reserved, visibleParent,description, details from IndexEntry WHERE id=:id",
    "SELECT parentId, serviceId, mtmId, type, date, data, size, error, mtmData1,mtmData2, mtmData3, relatedId, "
    "bioType, pcSyncCount, reserved, visibleParent,description, details, id from IndexEntry WHERE "
    "parentId=:parent_id",
    "SELECT id FROM IndexEntry WHERE visibleParent=:visibleParent AND parentId=:parentId",
};

// The tables and the index a database of this index holds; nothing else may be in the file.
constexpr const char *schema_statements[] = {
    "CREATE TABLE IF NOT EXISTS IndexEntry(id INTEGER,parentId INTEGER,serviceId INTEGER,mtmId INTEGER,"
    "type INTEGER,date INTEGER,data INTEGER,size INTEGER,error INTEGER,mtmData1 INTEGER,mtmData2 INTEGER,"
    "mtmData3 INTEGER,relatedId INTEGER,bioType INTEGER,pcSyncCount INTEGER,reserved INTEGER,"
    "visibleParent INTEGER,description TEXT,details TEXT,PRIMARY KEY (id));",
    "CREATE INDEX IF NOT EXISTS IndexEntry_ParentIndex ON IndexEntry(parentId);",
    "CREATE TABLE IF NOT EXISTS VersionTable(version INTEGER PRIMARY KEY);",
};
constexpr const char *schema_query = "SELECT type, name, tbl_name, sql FROM sqlite_master;";
constexpr const char16_t *database_name = u"messaging.db";
// Where a database that is not the index's own goes, with the files SQLite keeps beside it.
constexpr const char16_t *set_aside_name = u"messaging.db.bad";

// SQLite asks the progress handler after this many steps of its virtual machine, and a
// statement is stopped after this many calls: 100 million steps, a few seconds of work, while
// the largest statement of an index of a million entries (moving all of them to another visible
// folder) takes 31 million.
constexpr int progress_interval = 1000;
constexpr std::uint32_t max_progress_calls = 100000;

constexpr int schema_version = 2;
constexpr int result_row = 100;
constexpr int result_done = 101;

// One row of a schema as text, told apart by every column.
std::string schema_row(sqlite3_stmt *stmt) {
    std::string row;
    for (int column = 0; column < 4; column++) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        row += text ? text : "";
        row += '\n';
    }
    return row;
}

// The schema rows of a database this index makes, as SQLite itself writes them.
const std::unordered_set<std::string> &made_schema() {
    static const std::unordered_set<std::string> rows = [] {
        std::unordered_set<std::string> made;
        sqlite3 *db = nullptr;
        if (common::open_confined_memory_database(&db) == SQLITE_OK) {
            for (const char *create : schema_statements) {
                sqlite3_exec(db, create, nullptr, nullptr, nullptr);
            }
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(db, schema_query, -1, &stmt, nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    made.insert(schema_row(stmt));
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return made;
    }();
    return rows;
}

int bind_u32(sqlite3_stmt *stmt, int index, std::uint32_t value) {
    return sqlite3_bind_int(stmt, index, static_cast<int>(value));
}

int bind_text(sqlite3_stmt *stmt, int index, const std::u16string &text) {
    // The entry outlives the step that reads the text.
    return sqlite3_bind_text16(stmt, index, text.data(), static_cast<int>(text.size() * 2), SQLITE_STATIC);
}

// Every field but the id from position `first`, in the order of the insert statement.
void bind_fields(sqlite3_stmt *stmt, int first, const entry &ent) {
    bind_u32(stmt, first + 0, ent.parent_id);
    bind_u32(stmt, first + 1, ent.service_id);
    bind_u32(stmt, first + 2, ent.mtm_uid);
    bind_u32(stmt, first + 3, ent.type_uid);
    sqlite3_bind_int64(stmt, first + 4, ent.date);
    bind_u32(stmt, first + 5, ent.data);
    sqlite3_bind_int(stmt, first + 6, ent.size);
    sqlite3_bind_int(stmt, first + 7, ent.error);
    sqlite3_bind_int(stmt, first + 8, ent.mtm_data1);
    sqlite3_bind_int(stmt, first + 9, ent.mtm_data2);
    sqlite3_bind_int(stmt, first + 10, ent.mtm_data3);
    bind_u32(stmt, first + 11, ent.related_id);
    sqlite3_bind_int(stmt, first + 12, ent.bio_type);
    sqlite3_bind_int(stmt, first + 13, ent.pc_sync_count);
    sqlite3_bind_int(stmt, first + 14, ent.reserved);
    bind_u32(stmt, first + 15, ent.visible_parent);
    bind_text(stmt, first + 16, ent.description);
    bind_text(stmt, first + 17, ent.details);
}

std::uint32_t column_u32(sqlite3_stmt *stmt, int column) {
    return static_cast<std::uint32_t>(sqlite3_column_int(stmt, column));
}

// The UTF-16 code units SQLite makes of UTF-8 bytes, counted without converting them: a
// character past 16 bits takes two, any other one (a malformed one, which becomes U+FFFD) one.
std::uint64_t utf16_units_of_utf8(const unsigned char *text, std::uint64_t size) {
    std::uint64_t units = 0;
    for (std::uint64_t at = 0; at < size;) {
        const unsigned char lead = text[at++];
        std::uint32_t value = lead;
        if (lead >= 0xC0) {
            value = lead < 0xE0 ? lead - 0xC0u
                  : lead < 0xF0 ? lead - 0xE0u
                  : lead < 0xF8 ? lead - 0xF0u
                  : lead < 0xFC ? lead - 0xF8u
                  : lead < 0xFE ? lead - 0xFCu
                                : 0u;
            while (at < size && (text[at] & 0xC0) == 0x80) {
                value = (value << 6) + (text[at++] & 0x3F);
            }
        }
        units += value > 0xFFFF ? 2 : 1;
    }
    return units;
}

// Whether a text or blob column holds at most the characters an entry's text may have, found
// without converting the value: a longer one is damage.
bool text_fits(sqlite3_stmt *stmt, int column, bool utf16_database) {
    std::uint64_t units = 0;
    const int type = sqlite3_column_type(stmt, column);
    switch (type) {
    case SQLITE_BLOB:
    case SQLITE_TEXT:
        // SQLite reads a blob as text in the database's own encoding: in a UTF-8 database each
        // byte of it can become a code unit of its own.
        if (utf16_database) {
            // Of a blob, the count of its bytes; of a text, without converting it.
            units = std::uint64_t(sqlite3_column_bytes16(stmt, column)) / 2;
        } else {
            const auto *text = type == SQLITE_BLOB ? static_cast<const unsigned char *>(sqlite3_column_blob(stmt, column))
                                                   : sqlite3_column_text(stmt, column);
            const auto bytes = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, column));
            units = text ? utf16_units_of_utf8(text, bytes) : 0;
        }
        break;
    default:
        break;
    }
    return units <= entry_text_max_length;
}

std::u16string column_text(sqlite3_stmt *stmt, int column) {
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, column));
    if (!text) {
        return {};
    }
    return std::u16string(text, static_cast<std::size_t>(sqlite3_column_bytes16(stmt, column)) / 2);
}

// Columns 0 to 17 of the find entry and query children statements; false, with a log line, when
// a text is longer than an entry may hold, and the entry is then not read.
bool read_fields(sqlite3_stmt *stmt, std::uint32_t id, entry &ent, bool utf16_database) {
    for (const int column : {16, 17}) {
        if (!text_fits(stmt, column, utf16_database)) {
            LOG_ERROR(service_msv,
                "Entry 0x{:X} of the messaging index is corrupt: its {} text holds more than {} characters", id,
                column == 16 ? "description" : "details", entry_text_max_length);
            return false;
        }
    }
    ent.parent_id = column_u32(stmt, 0);
    ent.service_id = column_u32(stmt, 1);
    ent.mtm_uid = column_u32(stmt, 2);
    ent.type_uid = column_u32(stmt, 3);
    ent.date = sqlite3_column_int64(stmt, 4);
    ent.data = column_u32(stmt, 5);
    ent.size = sqlite3_column_int(stmt, 6);
    ent.error = sqlite3_column_int(stmt, 7);
    ent.mtm_data1 = sqlite3_column_int(stmt, 8);
    ent.mtm_data2 = sqlite3_column_int(stmt, 9);
    ent.mtm_data3 = sqlite3_column_int(stmt, 10);
    ent.related_id = column_u32(stmt, 11);
    ent.bio_type = sqlite3_column_int(stmt, 12);
    ent.pc_sync_count = sqlite3_column_int(stmt, 13);
    ent.reserved = sqlite3_column_int(stmt, 14);
    ent.visible_parent = column_u32(stmt, 15);
    ent.description = column_text(stmt, 16);
    ent.details = column_text(stmt, 17);
    return true;
}

// Resets a statement when its use ends: a statement left on a row keeps the database's read
// lock, which would shut out every other connection's writes.
struct reset_on_exit {
    sqlite3_stmt *stmt;
    ~reset_on_exit() {
        if (stmt) {
            sqlite3_reset(stmt);
        }
    }
};

} // namespace

sql_entry_indexer::sql_entry_indexer(io_system &io, const common::guest_path &msg_folder, std::uint32_t language)
    : entry_indexer(io, msg_folder, language) {
    bool newly_created = false;
    if (open_database(newly_created) && newly_created) {
        // A copy: the memory root keeps the fields it was made with.
        entry root_row = root_;
        add_entry(root_row);
        create_standard_entries();
        // The tables and the standard entries are one transaction, begun as the tables were
        // made: a start cut short leaves no index, and the next start makes it whole.
        if (exec("COMMIT;") != SQLITE_OK) {
            // Left open, the transaction would take every later write with it, never stored: the
            // index is given up for this run, and the next start makes it again.
            LOG_ERROR(service_msv, "The new messaging index cannot be stored: {}", sqlite3_errmsg(database_));
            exec("ROLLBACK;");
            close_database();
        }
    }
}

sql_entry_indexer::~sql_entry_indexer() {
    close_database();
}

int sql_entry_indexer::on_progress(void *self) {
    auto *index = static_cast<sql_entry_indexer *>(self);
    if (++index->progress_calls_ <= max_progress_calls) {
        return 0;
    }
    LOG_ERROR(service_msv, "A statement of the messaging index ran past {} steps and was stopped",
        std::uint64_t{max_progress_calls} * progress_interval);
    return 1;
}

int sql_entry_indexer::exec(const char *sql) {
    progress_calls_ = 0;
    return sqlite3_exec(database_, sql, nullptr, nullptr, nullptr);
}

common::kept_database sql_entry_indexer::kept(const std::string &host) const {
    const std::optional<std::string> aside = io_.host_path_of(msg_folder_ / common::guest_path(set_aside_name));
    return {host, max_index_bytes, aside ? *aside : host + ".bad"};
}

bool sql_entry_indexer::connect(const std::string &host, bool &created) {
    // Through the confining file system, by the rule every database of the system follows for
    // what lies beside it: SQLite reaches only the database and its own journal, replays that
    // journal as it would alone, and neither file grows past what the index may take.
    const common::database_opening opening = common::open_confined_database(kept(host), &database_);
    if (opening.fault && opening.result == SQLITE_OK) {
        LOG_ERROR(service_msv, "The messaging index is not one this server makes ({}): it is kept as {} and a new one "
            "is made", *opening.fault, common::guest_path(set_aside_name).string());
    } else if (opening.fault) {
        LOG_ERROR(service_msv, "The messaging index is not one this server makes ({}), and it cannot be set aside",
            *opening.fault);
    }
    if (opening.result != SQLITE_OK) {
        LOG_ERROR(service_msv, "Fail to establish messaging database!");
        close_database();
        return false;
    }
    created = opening.created;
    // The file is outside input: nothing in it may change how SQLite reads it, and no statement
    // runs without end, whatever the file defines.
    int defensive = 0;
    if (sqlite3_db_config(database_, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1) {
        LOG_ERROR(service_msv, "Fail to establish messaging database!");
        close_database();
        return false;
    }
    sqlite3_progress_handler(database_, progress_interval, &sql_entry_indexer::on_progress, this);
    // A new database keeps its texts as UTF-16, the form the index reads them in; an existing
    // one keeps the encoding its header names.
    exec("PRAGMA encoding = 'UTF-16';");
    sqlite3_stmt *encoding = nullptr;
    progress_calls_ = 0;
    if (sqlite3_prepare_v2(database_, "PRAGMA encoding;", -1, &encoding, nullptr) == SQLITE_OK &&
        sqlite3_step(encoding) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(encoding, 0));
        utf16_database_ = name && std::string_view(name).starts_with("UTF-16");
    }
    sqlite3_finalize(encoding);
    return true;
}

void sql_entry_indexer::bound_size() {
    // SQLite keeps a file that is larger already as large as it is.
    sqlite3_stmt *page_size = nullptr;
    progress_calls_ = 0;
    if (sqlite3_prepare_v2(database_, "PRAGMA page_size;", -1, &page_size, nullptr) == SQLITE_OK &&
        sqlite3_step(page_size) == SQLITE_ROW && sqlite3_column_int(page_size, 0) > 0) {
        const std::uint64_t pages = max_index_bytes / static_cast<std::uint64_t>(sqlite3_column_int(page_size, 0));
        if (exec(fmt::format("PRAGMA max_page_count={};", pages).c_str()) != SQLITE_OK) {
            LOG_WARN(service_msv, "The messaging index's size can't be bounded: {}", sqlite3_errmsg(database_));
        }
    }
    sqlite3_finalize(page_size);
}

void sql_entry_indexer::close_database() {
    // Statements first: a connection with statements left is not closed.
    for (sqlite3_stmt *&stmt : statements_) {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    sqlite3_close(database_);
    database_ = nullptr;
}

std::optional<std::string> sql_entry_indexer::schema_fault(bool &readable) {
    readable = true;
    const std::unordered_set<std::string> &made = made_schema();
    sqlite3_stmt *rows = nullptr;
    progress_calls_ = 0;
    int result = sqlite3_prepare_v2(database_, schema_query, -1, &rows, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(rows);
    }
    std::optional<std::string> fault;
    while (!fault && result == SQLITE_ROW) {
        if (!made.contains(schema_row(rows))) {
            const auto *type = reinterpret_cast<const char *>(sqlite3_column_text(rows, 0));
            const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(rows, 1));
            fault = fmt::format("it holds the {} {} in a form this server does not make", type ? type : "",
                name ? name : "");
        } else {
            result = sqlite3_step(rows);
        }
    }
    if (!fault && result != SQLITE_DONE) {
        // A file that is no database, or one whose pages or schema are damaged, is set aside as
        // one of another schema is; one that cannot be read for now (locked, unreadable) is not.
        const int primary = result & 0xFF;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_INTERRUPT ||
            primary == SQLITE_ERROR) {
            fault = fmt::format("its schema cannot be read: {}", sqlite3_errmsg(database_));
        } else {
            readable = false;
            LOG_ERROR(service_msv, "The messaging index cannot be read: {}", sqlite3_errmsg(database_));
        }
    }
    sqlite3_finalize(rows);
    return fault;
}

bool sql_entry_indexer::start_afresh(const std::string &host, const std::string &fault) {
    // What the file defines never runs: it is kept aside, and the index starts afresh.
    close_database();
    if (!common::set_aside_database(kept(host))) {
        LOG_ERROR(service_msv, "The messaging index is not one this server makes ({}), and it cannot be set aside",
            fault);
        return false;
    }
    LOG_ERROR(service_msv, "The messaging index is not one this server makes ({}): it is kept as {} and a new one is "
        "made", fault, common::guest_path(set_aside_name).string());
    bool created = false;
    return connect(host, created);
}

bool sql_entry_indexer::open_database(bool &newly_created) {
    newly_created = false;
    const common::guest_path path = msg_folder_ / common::guest_path(database_name);
    const std::optional<std::string> host = io_.host_path_of(path);
    if (!host) {
        LOG_ERROR(service_msv, "Can't retrieve messaging database path!");
        return false;
    }
    if (!connect(*host, newly_created)) {
        return false;
    }
    if (!newly_created) {
        bool readable = true;
        const std::optional<std::string> fault = schema_fault(readable);
        if (!readable) {
            close_database();
            return false;
        }
        if (fault) {
            newly_created = true;
            if (!start_afresh(*host, *fault)) {
                return false;
            }
        }
    }
    // A new index is made in one transaction with its standard entries (the constructor ends it).
    if (newly_created && exec("BEGIN;") != SQLITE_OK) {
        LOG_ERROR(service_msv, "The new messaging index cannot be begun: {}", sqlite3_errmsg(database_));
        close_database();
        return false;
    }
    int created = exec(schema_statements[0]);
    if (created != 0 && !newly_created && ((created & 0xFF) == SQLITE_CORRUPT || (created & 0xFF) == SQLITE_NOTADB)) {
        // A file whose schema reads as none, but whose pages are damaged, shows it only once
        // the tables are written into it: it is set aside as one of a damaged schema is.
        const std::string fault = fmt::format("its tables cannot be made: {}", sqlite3_errmsg(database_));
        newly_created = true;
        if (!start_afresh(*host, fault)) {
            return false;
        }
        created = exec("BEGIN;");
        if (created == SQLITE_OK) {
            created = exec(schema_statements[0]);
        }
    }
    if (created != 0) {
        LOG_ERROR(service_msv, "Fail to create index entry table!");
        close_database();
        return false;
    }
    bound_size();
    if (exec(schema_statements[1]) != 0) {
        LOG_WARN(service_msv, "Fail to create index entry's parent indexing!");
    }
    if (exec(schema_statements[2]) != 0) {
        LOG_WARN(service_msv, "Fail to create version table!");
    } else {
        const std::string insert = fmt::format("INSERT INTO VersionTable Values ({});", schema_version);
        // An existing database has the row already: this fails on every open but the first.
        if (exec(insert.c_str()) != 0) {
            LOG_WARN(service_msv, "Can't add version number to version table!");
        }
    }
    sqlite3_stmt *max_id = nullptr;
    progress_calls_ = 0;
    if (sqlite3_prepare_v2(database_, "SELECT MAX(id) FROM IndexEntry;", -1, &max_id, nullptr) != 0) {
        LOG_WARN(service_msv, "Can't get max ID for ID counter!");
        return true;
    }
    const int result = sqlite3_step(max_id);
    if (result == result_row) {
        id_counter_ = std::max(id_counter_, column_u32(max_id, 0));
    }
    sqlite3_finalize(max_id);
    return true;
}

sqlite3_stmt *sql_entry_indexer::statement(statement_kind kind) {
    sqlite3_stmt *&stmt = statements_[kind];
    if (!stmt) {
        if (!database_ || sqlite3_prepare_v2(database_, statement_texts[kind], -1, &stmt, nullptr) != 0) {
            stmt = nullptr;
            return nullptr;
        }
    }
    sqlite3_reset(stmt);
    progress_calls_ = 0;
    return stmt;
}

entry *sql_entry_indexer::get_entry(std::uint32_t id) {
    if (entry *cached = entry_indexer::get_entry(id)) {
        return cached;
    }
    sqlite3_stmt *stmt = statement(find_entry_statement);
    if (!stmt) {
        LOG_ERROR(service_msv, "Unable to prepare find entry statement!");
        return nullptr;
    }
    const reset_on_exit done{stmt};
    if (bind_u32(stmt, 1, id) != 0) {
        LOG_ERROR(service_msv, "Unable to bind id to find entry in database!");
        return nullptr;
    }
    if (sqlite3_step(stmt) != result_row) {
        return nullptr;
    }
    entry found;
    found.id = id;
    if (!read_fields(stmt, id, found, utf16_database_)) {
        return nullptr;
    }
    if (entry *added = entry_indexer::add_entry(found)) {
        return added;
    }
    // The cache of its folder held a copy already (its rows disagree about visible folders).
    return entry_indexer::get_entry(id);
}

std::uint32_t sql_entry_indexer::find_visible_folder(std::uint32_t parent_id) {
    if (const entry *parent = entry_indexer::get_entry(parent_id)) {
        return (parent->data & entry_data::visible_folder) ? parent_id : parent->visible_parent;
    }
    sqlite3_stmt *stmt = statement(find_visible_folder_statement);
    if (!stmt) {
        LOG_ERROR(service_msv, "Unable to prepare find visible folder statement!");
        return 0;
    }
    const reset_on_exit done{stmt};
    if (bind_u32(stmt, 1, parent_id) != 0) {
        LOG_ERROR(service_msv, "Fail to bind parent id to visible folder find statement");
        return 0;
    }
    const int result = sqlite3_step(stmt);
    if (result != result_row && result != result_done) {
        return 0;
    }
    if (result == result_done) {
        // No row: a parent nobody stored is its own visible folder.
        return parent_id;
    }
    // The same bit as for a cached parent: a stored message or hidden folder is no visible
    // folder, whatever its invisible bit says.
    const std::uint32_t data = column_u32(stmt, 0);
    return (data & entry_data::visible_folder) ? parent_id : column_u32(stmt, 1);
}

entry *sql_entry_indexer::add_or_change(entry &ent, bool create) {
    sqlite3_stmt *stmt = statement(create ? insert_statement : update_statement);
    if (!stmt) {
        if (create) {
            LOG_ERROR(service_msv, "Unable to prepare index entry insert statement!");
        } else {
            LOG_ERROR(service_msv, "Unable to prepare index entry modify statement!");
        }
        return nullptr;
    }
    if (!create) {
        const entry *current = get_entry(ent.id);
        if (current && current->parent_id != ent.parent_id && within_subtree(ent.id, ent.parent_id)) {
            LOG_ERROR(service_msv, "Entry 0x{:X} cannot be put below itself at 0x{:X}", ent.id, ent.parent_id);
            return nullptr;
        }
    }
    const std::uint32_t new_folder = find_visible_folder(ent.parent_id);
    if (new_folder == 0 && ent.type_uid != root_entry_uid) {
        return nullptr;
    }
    const bool given_id = ent.id != 0;
    if (create && !given_id) {
        ent.id = ++id_counter_;
    }
    if (ent.service_id == 0) {
        ent.service_id = ent.type_uid == service_entry_uid ? ent.id : local_service_id;
    }
    const entry *previous = get_entry(ent.id);
    const std::uint32_t old_folder = previous ? previous->visible_parent : 0;
    ent.visible_parent = new_folder;

    if (create) {
        const bool folder_kind = ent.type_uid == service_entry_uid || ent.type_uid == folder_entry_uid;
        if (ent.type_uid == root_entry_uid ||
            (ent.parent_id == new_folder && !(ent.data & entry_data::invisible) && folder_kind)) {
            ent.data |= entry_data::visible_folder;
        } else {
            ent.data &= ~entry_data::visible_folder;
            if (ent.type_uid == message_entry_uid) {
                std::uint32_t service = 0;
                if (owning_service(ent.parent_id, service) && service != 0) {
                    get_entry_folder(*this, ent.id, ent.type_uid, service);
                }
            }
        }
    }

    // The look-ups above may have used other statements; this one is bound only now.
    sqlite3_reset(stmt);
    progress_calls_ = 0;
    if (create) {
        bind_u32(stmt, 1, ent.id);
        bind_fields(stmt, 2, ent);
    } else {
        bind_fields(stmt, 1, ent);
        bind_u32(stmt, 19, ent.id);
    }
    const int result = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (create) {
        if (result != result_done) {
            LOG_ERROR(service_msv, "Failed to add entry to database!");
            return nullptr;
        }
        // A given id moves the counter too, so that a later allocated id never meets it.
        if (given_id) {
            id_counter_ = std::max(id_counter_, ent.id);
        }
        return entry_indexer::add_entry(ent);
    }
    if (result != result_done) {
        LOG_ERROR(service_msv, "Failed to apply entry change to database");
        return nullptr;
    }
    if (old_folder != new_folder) {
        update_visible_folder(old_folder, ent.id, new_folder);
    }
    entry_indexer::change_entry(ent);
    // Any non-null value: the change was written.
    return &ent;
}

entry *sql_entry_indexer::add_entry(entry &ent) {
    return add_or_change(ent, true);
}

bool sql_entry_indexer::change_entry(entry &ent) {
    return add_or_change(ent, false) != nullptr;
}

bool sql_entry_indexer::get_children_ids(std::uint32_t folder_id, std::uint32_t parent_id,
    std::vector<std::uint32_t> &ids) {
    if (entry_indexer::get_children_ids(folder_id, parent_id, ids)) {
        return true;
    }
    sqlite3_stmt *stmt = statement(children_ids_statement);
    if (!stmt) {
        LOG_ERROR(service_msv, "unable to prepare children ID query statement!");
        return false;
    }
    const reset_on_exit done{stmt};
    bind_u32(stmt, 1, folder_id);
    bind_u32(stmt, 2, parent_id);
    int result = 0;
    while ((result = sqlite3_step(stmt)) == result_row) {
        ids.push_back(column_u32(stmt, 0));
    }
    if (result != result_done) {
        LOG_ERROR(service_msv, "Error {} while querying children IDs from SQL database", result);
        return false;
    }
    return true;
}

void sql_entry_indexer::collect_descendant_ids(std::uint32_t folder_id, std::uint32_t parent_id,
    std::vector<std::uint32_t> &ids) {
    // Breadth first, with the ids met so far, so that a parent chain that loops ends.
    std::unordered_set<std::uint32_t> seen{parent_id};
    std::vector<std::uint32_t> level{parent_id};
    while (!level.empty()) {
        std::vector<std::uint32_t> next;
        for (const std::uint32_t parent : level) {
            std::vector<std::uint32_t> children;
            get_children_ids(folder_id, parent, children);
            for (const std::uint32_t child : children) {
                if (seen.insert(child).second) {
                    ids.push_back(child);
                    next.push_back(child);
                }
            }
        }
        level = std::move(next);
    }
}

void sql_entry_indexer::update_visible_folder(std::uint32_t old_folder, std::uint32_t id, std::uint32_t new_folder) {
    std::vector<std::uint32_t> ids;
    collect_descendant_ids(old_folder, id, ids);
    if (ids.empty()) {
        return;
    }
    std::string text = fmt::format("UPDATE IndexEntry SET visibleParent={} WHERE id IN (", new_folder);
    for (std::size_t i = 0; i < ids.size(); i++) {
        text += (i ? "," : "") + std::to_string(ids[i]);
    }
    text += ")";
    const int result = exec(text.c_str());
    if (result != 0 && result != result_done) {
        LOG_ERROR(service_msv, "Failed to update new visible folder ID!");
        return;
    }
    // Cached copies below entries whose children were never loaded follow their rows too: a
    // copy left with the old folder would give its own new children the wrong folder.
    visible_folder *old_cache = find_folder(old_folder);
    if (!old_cache) {
        return;
    }
    std::vector<entry> batch;
    for (const std::uint32_t moved : ids) {
        if (const entry *cached = old_cache->find_entry(moved)) {
            batch.push_back(*cached);
            batch.back().visible_parent = new_folder;
        }
    }
    if (batch.empty()) {
        return;
    }
    for (const entry &moved : batch) {
        uncache_entry(*old_cache, moved.id);
    }
    cache_entries(folder_for(new_folder), batch, false);
}

bool sql_entry_indexer::move_entry(std::uint32_t id, std::uint32_t new_parent) {
    entry *ent = get_entry(id);
    if (!ent) {
        LOG_ERROR(service_msv, "Entry to move with id {} does not exist!", id);
        return false;
    }
    if (new_parent == ent->parent_id) {
        return true;
    }
    if (ent->store_readers != 0) {
        LOG_ERROR(service_msv, "The entry store is still being read and can't be moved!");
        return false;
    }
    if (within_subtree(id, new_parent)) {
        LOG_ERROR(service_msv, "Entry 0x{:X} cannot be moved below itself to 0x{:X}", id, new_parent);
        return false;
    }
    const std::uint32_t new_folder = find_visible_folder(new_parent);
    // The walks above may have cached other entries, and caching can move the entry in its
    // block: found again.
    ent = get_entry(id);
    if (!ent) {
        return false;
    }
    const std::uint32_t old_folder = ent->visible_parent;
    sqlite3_stmt *stmt = statement(relocate_statement);
    if (!stmt) {
        LOG_ERROR(service_msv, "Error while preparing relocate entry SQL statement!");
        return false;
    }
    bind_u32(stmt, 1, new_parent);
    bind_u32(stmt, 2, new_folder);
    bind_u32(stmt, 3, id);
    const int result = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (result != result_done) {
        LOG_ERROR(service_msv, "Error {} while relocating entry in the database!", result);
        return false;
    }
    if (!move_in_cache(*ent, new_parent, new_folder)) {
        return false;
    }
    if (new_folder != old_folder) {
        update_visible_folder(old_folder, id, new_folder);
    }
    return true;
}

bool sql_entry_indexer::query_children(std::uint32_t parent_id, std::vector<entry> &children) {
    sqlite3_stmt *stmt = statement(query_children_statement);
    if (!stmt) {
        LOG_ERROR(service_msv, "Can't prepare collect children IDs statement!");
        return false;
    }
    const reset_on_exit done{stmt};
    if (bind_u32(stmt, 1, parent_id) != 0) {
        LOG_ERROR(service_msv, "Can't bind parent id to query children ids statement!");
        return false;
    }
    while (true) {
        const int result = sqlite3_step(stmt);
        if (result == result_done) {
            return true;
        }
        if (result != result_row) {
            return false;
        }
        if (sqlite3_column_count(stmt) != 19) {
            LOG_ERROR(service_msv, "Query children entries statement is corrupted!");
            return false;
        }
        entry child;
        child.id = column_u32(stmt, 18);
        if (read_fields(stmt, child.id, child, utf16_database_)) {
            children.push_back(std::move(child));
        }
    }
}

bool sql_entry_indexer::load_children(visible_folder &folder, std::uint32_t parent_id) {
    std::vector<entry> children;
    if (!query_children(parent_id, children)) {
        LOG_ERROR(service_msv, "Unable to query visible folder children entries from database!");
        return false;
    }
    entry *parent = folder.find_entry(parent_id);
    if (!parent) {
        // A parent known only to the database is read into its cache first.
        get_entry(parent_id);
        parent = folder.find_entry(parent_id);
    }
    if (!parent) {
        LOG_ERROR(service_msv, "Parent entry still doesn't exist!");
        return false;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(children.size());
    for (const entry &child : children) {
        ids.push_back(child.id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    parent->children_ids = std::move(ids);
    parent->flags |= entry_flags::children_loaded;
    cache_entries(folder, children, false);
    return true;
}

std::vector<entry *> sql_entry_indexer::get_entries_by_parent(std::uint32_t parent_id) {
    const std::uint32_t folder_id = find_visible_folder(parent_id);
    visible_folder *folder = find_folder(folder_id);
    children_result listed;
    if (folder) {
        listed = folder->get_children(parent_id);
        if (listed.status == children_result::listed) {
            return std::move(listed.entries);
        }
        if (listed.status == children_result::folder_incomplete) {
            std::vector<entry> children;
            if (query_children(folder_id, children)) {
                cache_entries(*folder, children, true);
            } else {
                LOG_ERROR(service_msv, "Unable to query visible folder children entries from database!");
            }
        }
        if (parent_id != folder_id) {
            load_children(*folder, parent_id);
        }
    } else {
        // Appended before it is filled, so that reading the parent on the way finds it.
        folder = &folder_for(folder_id);
        std::vector<entry> children;
        if (query_children(folder_id, children)) {
            cache_entries(*folder, children, true);
        } else {
            LOG_ERROR(service_msv, "Unable to query visible folder children entries from database!");
        }
        if (parent_id != folder_id) {
            load_children(*folder, parent_id);
        }
    }
    listed = folder->get_children(parent_id);
    if (listed.status != children_result::listed) {
        LOG_ERROR(service_msv, "An error occured that made it unable to retrieve children entries");
    }
    return std::move(listed.entries);
}

} // namespace ulmaro::epoc::msv
